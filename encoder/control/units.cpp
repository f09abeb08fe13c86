#include "encoder/control/units.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio_ext.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "encoder/control/settings.h"

namespace {
std::mutex unitlock;
std::map<int, std::FILE*> openunits;
std::map<int, long> origins;  // bytes before record 1, by unit (none: 0)
std::atomic<bool> logbroken{false};    // a write to the open log failed: it takes no more lines
std::atomic<void (*)(int)> logfailhook{nullptr};
std::atomic<bool (*)(int)> roomhook{nullptr};
std::mutex loglock;  // a line of the log is written whole, one at a time
bool scratchknown = false;  // the scratch file the run made: its device and inode
dev_t scratchdev = 0;
ino_t scratchino = 0;

std::FILE* find(int unit) {
  auto it = openunits.find(unit);
  return it == openunits.end() ? nullptr : it->second;
}

// Where record recno of recsize bytes begins in the unit's file.
long recordoffset(int unit, long recno, std::size_t recsize) {
  std::lock_guard<std::mutex> g(unitlock);
  auto it = origins.find(unit);
  return (it == origins.end() ? 0 : it->second) + (recno - 1) * (long)recsize;
}

// Drops what the unit had (its file already closed); the caller holds the lock.
void forget(int unit) {
  openunits.erase(unit);
  origins.erase(unit);
  if (unit == unitlog) logbroken = false;
}

// Closes a unit still open before it is opened again; the caller holds the lock.
void drop(int unit) {
  if (std::FILE* f = find(unit)) {
    std::fclose(f);
    forget(unit);
  }
}

// Makes fd the unit's file (the caller holds the lock): a regular file is locked for the run.
// 0; 1 (fd closed) it cannot be made a stream; 2 (fd closed) another process holds the lock.
int adopt(int unit, int fd, bool append) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return 1;
  }
  // Devices such as /dev/null are shared by nature; only a real file is held.
  if (S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return 2;
  }
  std::FILE* f = ::fdopen(fd, append ? "ab" : "r+b");
  if (!f) {
    ::close(fd);
    return 1;
  }
  openunits[unit] = f;
  return 0;
}
}  // namespace

bool unitopen(int unit, const std::string& path, int mode) {
  std::lock_guard<std::mutex> g(unitlock);
  drop(unit);
  const char* how = mode == unitread ? "rb" : mode == unitnew ? "w+b" : mode == unitappend ? "ab" : "r+b";
  std::FILE* f = std::fopen(path.c_str(), how);
  if (!f) return false;
  openunits[unit] = f;
  return true;
}

int unitadopt(int unit, int fd, bool append) {
  std::lock_guard<std::mutex> g(unitlock);
  drop(unit);
  if (fd < 0) return 1;
  return adopt(unit, fd, append);
}

bool unitisopen(int unit) {
  std::lock_guard<std::mutex> g(unitlock);
  return find(unit) != nullptr;
}

std::FILE* unitfile(int unit) {
  std::lock_guard<std::mutex> g(unitlock);
  return find(unit);
}

bool unitwrite(int unit, const void* data, std::size_t size) {
  std::FILE* f = unitfile(unit);
  if (!f) return false;
  return std::fwrite(data, 1, size, f) == size;
}

bool unitwriterecord(int unit, long recno, const void* data, std::size_t recsize) {
  std::FILE* f = unitfile(unit);
  if (!f || recno < 1) return false;
  if (std::fseek(f, recordoffset(unit, recno, recsize), SEEK_SET) != 0) return false;
  return std::fwrite(data, 1, recsize, f) == recsize;
}

namespace {
// Writes size bytes at `at` (-1: the file is opened to append, its end is where they go) and
// flushes them; after a write that found no room and a hook that gave room back, once more.
bool putflushed(std::FILE* f, off_t at, const void* data, std::size_t size) {
  if (!f) return false;
  const int fd = ::fileno(f);
  struct stat st;
  off_t from = at;
  if (at < 0) {
    if (::fstat(fd, &st) != 0) return false;
    from = st.st_size;
  }
  for (int attempt = 0;; ++attempt) {
    errno = 0;
    if ((at < 0 || ::fseeko(f, at, SEEK_SET) == 0) && std::fwrite(data, 1, size, f) == size && std::fflush(f) == 0)
      return true;
    const int error = errno;
    bool (*hook)(int) = roomhook.load();
    if (attempt > 0 || (error != ENOSPC && error != EDQUOT) || !hook || !hook(fd)) {
      errno = error;
      return false;
    }
    // Nothing of the failed write stays in the file's buffer; what reached the file is written
    // over (a record) or cut off (appended text).
    ::clearerr(f);
    ::__fpurge(f);
    if (at < 0 && ::ftruncate(fd, from) != 0) {
      errno = error;
      return false;
    }
  }
}

// Text at the file's current place (at its end for a file opened to append), then flushed.
bool puttext(std::FILE* f, const char* text, std::size_t size) {
  if (!f) return false;
  // (A pipe or a device has no place: the text goes where it goes.)
  const int flags = ::fcntl(::fileno(f), F_GETFL);
  const off_t at = flags >= 0 && !(flags & O_APPEND) ? ::ftello(f) : -1;
  return putflushed(f, at < 0 ? -1 : at, text, size);
}
}  // namespace

bool unitputrecord(int unit, long recno, const void* data, std::size_t size, std::size_t recsize) {
  std::FILE* f = unitfile(unit);
  if (!f || recno < 1) return false;
  return putflushed(f, recordoffset(unit, recno, recsize), data, size);
}

bool unitputtext(int unit, const std::string& text) { return puttext(unitfile(unit), text.data(), text.size()); }

void setroomhook(bool (*hook)(int fd)) { roomhook = hook; }

bool unitreadrecord(int unit, long recno, void* data, std::size_t recsize) {
  std::FILE* f = unitfile(unit);
  if (!f || recno < 1) return false;
  if (std::fseek(f, recordoffset(unit, recno, recsize), SEEK_SET) != 0) return false;
  return std::fread(data, 1, recsize, f) == recsize;
}

bool unitclose(int unit) {
  std::lock_guard<std::mutex> g(unitlock);
  std::FILE* f = find(unit);
  if (!f) return true;
  forget(unit);
  return std::fclose(f) == 0;
}

void unitsetorigin(int unit, long bytes) {
  std::lock_guard<std::mutex> g(unitlock);
  origins[unit] = bytes;
}

void closerununits() {
  for (int u : {unitstream, unitstats, unitlog, unitscd}) unitclose(u);
}

namespace {
// A line of size bytes (its line end included) into the log; see logline.
bool putlogline(const char* line, std::size_t size) {
  int error = 0;
  {
    std::lock_guard<std::mutex> g(loglock);
    std::FILE* f = unitfile(unitlog);
    if (!f || logbroken) return false;
    if (puttext(f, line, size)) return true;
    error = errno;
    if (logbroken.exchange(true)) {
      errno = error;
      return false;
    }
  }
  if (void (*hook)(int) = logfailhook.load()) hook(error);
  errno = error;
  return false;
}
}  // namespace

bool logline(const std::string& text) {
  size_t n = text.find_last_not_of(' ');
  std::string line = n == std::string::npos ? std::string() : text.substr(0, n + 1);
  line += '\n';
  return putlogline(line.data(), line.size());
}

bool loglineready(const char* text) {
  char line[1024];
  std::size_t n = std::min(std::strlen(text), sizeof line - 1);
  std::memcpy(line, text, n);
  while (n > 0 && line[n - 1] == ' ') --n;
  line[n++] = '\n';
  return putlogline(line, n);
}

void setlogfailure(void (*hook)(int error)) { logfailhook = hook; }

void scratchmade(int fd) {
  struct stat st;
  scratchknown = fd >= 0 && ::fstat(fd, &st) == 0;
  if (scratchknown) {
    scratchdev = st.st_dev;
    scratchino = st.st_ino;
  }
}

void deletescratch() {
  const std::string& p = settings.dbspath;
  size_t n = p.find_last_not_of(' ');
  if (n == std::string::npos) return;
  // (The name without its trailing blanks, without the heap: a run short of memory ends here.)
  char name[4096];
  if (n + 1 >= sizeof name) return;
  p.copy(name, n + 1);
  name[n + 1] = '\0';
  struct stat st;
  // The name may lead to another file by now (a folder others write to): that one stays.
  if (scratchknown && (::lstat(name, &st) != 0 || st.st_dev != scratchdev || st.st_ino != scratchino)) return;
  std::remove(name);
}
