#include "encoder/control/units.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "encoder/control/settings.h"

namespace {
std::mutex unitlock;
std::map<int, std::FILE*> openunits;
std::map<int, long> origins;  // bytes before record 1, by unit (none: 0)
std::atomic<bool> logbroken{false};    // a write to the open log failed: it takes no more lines
std::atomic<void (*)(int)> logfailhook{nullptr};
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

bool logline(const std::string& text) {
  std::FILE* f = unitfile(unitlog);
  if (!f || logbroken) return false;
  size_t n = text.find_last_not_of(' ');
  std::string line = n == std::string::npos ? std::string() : text.substr(0, n + 1);
  line += '\n';
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), f) == line.size() && std::fflush(f) == 0) return true;
  const int error = errno;
  if (!logbroken.exchange(true))
    if (void (*hook)(int) = logfailhook.load()) hook(error);
  errno = error;
  return false;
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
  const std::string name = p.substr(0, n + 1);
  struct stat st;
  // The name may lead to another file by now (a folder others write to): that one stays.
  if (scratchknown && (::lstat(name.c_str(), &st) != 0 || st.st_dev != scratchdev || st.st_ino != scratchino)) return;
  std::remove(name.c_str());
}
