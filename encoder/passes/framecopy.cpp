#include "encoder/passes/framecopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/fmtfield.h"
#include "encoder/control/report.h"
#include "encoder/control/settings.h"
#include "encoder/control/units.h"

namespace {

// Per source frame of the run: the record is there (pass 1 wrote it or the source did not
// deliver the frame), the source's result, its damage flag.
struct copyframe {
  int32_t result = 0;
  bool there = false;
  bool damaged = false;
};

enum copymode { copynone, copywriting, copyreading };

// The pictures timed before the copy is judged (after the first, whose fetch includes the
// source's own start).
constexpr int probeframes = 24;
// Kept free beside the copy and the stream in the copy's folder.
constexpr int64_t sparebytes = int64_t(1) << 30;

struct copyrec {
  int fd = -1;
  copymode mode = copynone;
  std::string folder;  // where the copy lies (its folder; the file has no name)
  int first = 0;       // source frame of record 0
  int frames = 0;
  int64_t recordbytes = 0;
  std::unique_ptr<copyframe[]> table;
  int want = -1;  // OSTREL_FRAMECOPY: -1 judged by the timing, 0 never, 1 always
  // The first pass's timing: the probe's source, write and read seconds (per picture once the
  // probe is done).
  int timed = 0;
  double probesource = 0.0, probewrite = 0.0, proberead = 0.0;
  uint8_t* probeplanes[3] = {nullptr, nullptr, nullptr};  // the planes of the picture judged
  // Test hooks: the failwrite-th write, the failread-th read fails (0: none).
  long writes = 0, reads = 0, failwrite = 0, failread = 0;
  // Why the second pass decodes the source (said when it begins); loud: on stderr too.
  std::string why;
  bool whyloud = false;
};
copyrec copy;
// What ended the copy during the second pass (on the thread that reads the frames), said by
// framecopyreport on the pass worker.
std::mutex pendinglock;
std::string pending;

void setpending(const std::string& text) {
  std::lock_guard<std::mutex> g(pendinglock);
  pending = text;
}

std::string quoted(const std::string& p) { return "\"" + p + "\""; }

std::string megabytes(int64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

std::string milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", seconds * 1000.0);
  return text;
}

// Lack of room: the run is slower than it could be, so the user hears of it.
bool noroom(int error) { return error == ENOSPC || error == EFBIG || error == EDQUOT; }

void say(const std::string& text, bool loud) {
  if (settings.logfileon) logline(" *** INFO, " + text);
  if (loud) errorout("*** INFO, " + text);
}

void closecopy() {
  if (copy.fd >= 0) ::close(copy.fd);
  copy.fd = -1;
  copy.mode = copynone;
  copy.table.reset();
}

// Ends the copy in the first pass: the second pass decodes the source and says why.
void dropcopy(const std::string& why, bool loud) {
  closecopy();
  copy.why = why;
  copy.whyloud = loud;
}

std::string folderof(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The three runs of bytes of one record, in the planes given.
void planeruns(const uint8_t* y, const uint8_t* u, const uint8_t* v, iovec (&runs)[3]) {
  const settingsrec& st = settings;
  const int lines = std::clamp(st.displayheight, 0, st.height);
  runs[0] = {const_cast<uint8_t*>(y), std::size_t(st.width) * std::size_t(lines)};
  runs[1] = {const_cast<uint8_t*>(u), std::size_t(st.chromawidth) * std::size_t(lines / 2)};
  runs[2] = {const_cast<uint8_t*>(v), runs[1].iov_len};
}

// Writes or reads a whole record at offset `at`; false with errno set when it could not.
bool wholerecord(bool write, iovec (&runs)[3], off_t at) {
  int first = 0;
  while (first < 3) {
    const ssize_t n = write ? ::pwritev(copy.fd, runs + first, 3 - first, at)
                            : ::preadv(copy.fd, runs + first, 3 - first, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {  // a read past the end: the record is not there whole
      errno = write ? ENOSPC : ENODATA;
      return false;
    }
    at += n;
    for (std::size_t left = std::size_t(n); left > 0 && first < 3;) {
      const std::size_t take = std::min(left, runs[first].iov_len);
      runs[first].iov_base = static_cast<uint8_t*>(runs[first].iov_base) + take;
      runs[first].iov_len -= take;
      left -= take;
      if (runs[first].iov_len == 0) ++first;
    }
    while (first < 3 && runs[first].iov_len == 0) ++first;
  }
  return true;
}

// Record k from or into the planes, counted for the test hooks (the failwrite-th write fails
// with ENOSPC, the failread-th read with EIO); false with errno set when it could not be moved.
bool moverecord(bool write, const uint8_t* y, const uint8_t* u, const uint8_t* v, int k) {
  iovec runs[3];
  planeruns(y, u, v, runs);
  const long n = write ? ++copy.writes : ++copy.reads;
  if (n == (write ? copy.failwrite : copy.failread)) {
    errno = write ? ENOSPC : EIO;
    return false;
  }
  return wholerecord(write, runs, off_t(k) * copy.recordbytes);
}

// The test hook: "wN" or "rN".
void readfailhook() {
  copy.failwrite = copy.failread = 0;
  const char* e = std::getenv("OSTREL_FRAMECOPYFAIL");
  if (!e || (e[0] != 'w' && e[0] != 'r')) return;
  const long n = std::strtol(e + 1, nullptr, 10);
  if (n <= 0) return;
  (e[0] == 'w' ? copy.failwrite : copy.failread) = n;
}

// Seconds since t0.
double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The figures of the judgement, per picture.
std::string figures(double source, double write, double read) {
  return "the source delivers a picture in " + milliseconds(source) + ", the copy takes " + milliseconds(write) +
         " to write one and " + milliseconds(read) + " to read it";
}

// The first pass's judgement of the copy after each of the probe's pictures (k its record,
// written in `write` seconds). The copy pays when the source takes longer for a picture than
// the copy takes to write it and to read it back. A write into the system's cache is fast until
// the disk falls behind, so the probe's writes are timed with their way to the disk (one sync
// of the probe's records at its end).
void judge(int k, double source, double write) {
  if (copy.want == 1) return;
  if (copy.timed < probeframes) {
    copy.timed += 1;
    copy.probesource += source;
    copy.probewrite += write;
    // Read back into the planes it came from (the same bytes): what the second pass pays.
    iovec runs[3];
    planeruns(copy.probeplanes[0], copy.probeplanes[1], copy.probeplanes[2], runs);
    const auto t0 = std::chrono::steady_clock::now();
    if (!wholerecord(false, runs, off_t(k) * copy.recordbytes)) {
      dropcopy(std::string("reading the copy of the pictures back failed (") + std::strerror(errno) + ")", false);
      return;
    }
    copy.proberead += since(t0);
    if (copy.timed < probeframes) return;
    const auto t1 = std::chrono::steady_clock::now();
    if (::fdatasync(copy.fd) != 0) {
      const int error = errno;
      dropcopy(std::string("the copy of the pictures does not reach the disk (") + std::strerror(error) + ")",
               noroom(error));
      return;
    }
    copy.probewrite += since(t1);
    copy.probesource /= probeframes;
    copy.probewrite /= probeframes;
    copy.proberead /= probeframes;
    if (copy.probesource < copy.probewrite + copy.proberead)
      dropcopy(figures(copy.probesource, copy.probewrite, copy.proberead), false);
  }
}

}  // namespace

int64_t framecopyrecordbytes() {
  iovec runs[3];
  planeruns(nullptr, nullptr, nullptr, runs);
  return int64_t(runs[0].iov_len + runs[1].iov_len + runs[2].iov_len);
}

void framecopystart() {
  const settingsrec& st = settings;
  closecopy();
  copy = copyrec{};
  readfailhook();
  if (const char* e = std::getenv("OSTREL_FRAMECOPY"); e && (e[0] == '0' || e[0] == '1') && e[1] == '\0')
    copy.want = e[0] - '0';
  if (st.passmode != 2 || st.framecount <= 0 || st.lastframe < st.firstframe) return;
  if (copy.want == 0) {
    copy.why = "OSTREL_FRAMECOPY=0";
    return;
  }
  copy.first = st.firstframe;
  copy.frames = st.lastframe - st.firstframe + 1;
  copy.recordbytes = framecopyrecordbytes();
  const int64_t copybytes = copy.recordbytes * copy.frames;
  const double seconds = st.framerate > 0.0 ? copy.frames / st.framerate : 0.0;
  const int64_t need = copybytes + int64_t(double(st.bitrate) / 8.0 * seconds) + sparebytes;

  // The scratch file's folder (the program folder, where the run may write), then the output's.
  std::vector<std::string> folders;
  auto add = [&](const std::string& f) {
    struct stat a, b;
    if (::stat(f.c_str(), &a) == 0)
      for (const std::string& k : folders)
        if (::stat(k.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) return;
    folders.push_back(f);
  };
  if (!st.dbspath.empty()) add(folderof(st.dbspath));
  add(folderof(trimright(st.outpath)));
  std::string why;
  bool roomless = true;
  for (const std::string& f : folders) {
    struct statvfs fs;
    if (::statvfs(f.c_str(), &fs) != 0) {
      why += (why.empty() ? "" : "; ") + quoted(f) + ": " + std::strerror(errno);
      roomless = false;
      continue;
    }
    const int64_t free = int64_t(fs.f_bavail) * int64_t(fs.f_frsize);
    if (free < need) {
      why += (why.empty() ? "" : "; ") + quoted(f) + ": " + megabytes(free) + " free";
      continue;
    }
    const int fd = ::open(f.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      why += (why.empty() ? "" : "; ") + quoted(f) + ": no file without a name (" + std::strerror(errno) + ")";
      roomless = false;
      continue;
    }
    copy.table.reset(new (std::nothrow) copyframe[std::size_t(copy.frames)]);
    if (!copy.table) {
      ::close(fd);
      copy.why = "not enough memory for the table of the copy of the pictures";
      return;
    }
    copy.fd = fd;
    copy.folder = f;
    copy.mode = copywriting;
    return;
  }
  copy.why = "no folder takes the copy of the pictures (" + megabytes(copybytes) + ", with " +
             megabytes(need - copybytes) + " kept free beside it): " + why;
  copy.whyloud = roomless;
}

void framecopykeep(int frame, const uint8_t* y, const uint8_t* u, const uint8_t* v, int result, bool damaged,
                   double seconds) {
  if (copy.mode != copywriting) return;
  const int k = frame - copy.first;
  if (k < 0 || k >= copy.frames) return;
  double written = 0.0;
  if (result == 0) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!moverecord(true, y, u, v, k)) {
      const int error = errno;
      dropcopy("writing the copy of the pictures failed at frame " + std::to_string(frame) + " (" +
                   std::strerror(error) + ")",
               noroom(error));
      return;
    }
    written = since(t0);
  }
  copy.table[k] = {result, true, damaged};
  if (k > 0 && result == 0) {
    copy.probeplanes[0] = const_cast<uint8_t*>(y);
    copy.probeplanes[1] = const_cast<uint8_t*>(u);
    copy.probeplanes[2] = const_cast<uint8_t*>(v);
    judge(k, seconds, written);
  }
}

void framecopypass2() {
  if (copy.mode == copywriting) {
    copy.mode = copyreading;
    copy.reads = 0;
    std::string why;
    if (copy.want == 1) why = "OSTREL_FRAMECOPY=1";
    else if (copy.timed >= probeframes) why = figures(copy.probesource, copy.probewrite, copy.proberead);
    say("pass 2 reads the pictures of pass 1 from their copy, a file without a name in " + quoted(copy.folder) +
            " (" + megabytes(copy.recordbytes * copy.frames) + ", gone when the run ends)" +
            (why.empty() ? std::string() : ": " + why),
        false);
    return;
  }
  closecopy();
  if (!copy.why.empty()) say("pass 2 decodes the source again: " + copy.why, copy.whyloud);
}

bool framecopyfetch(int frame, uint8_t* y, uint8_t* u, uint8_t* v, int& result, bool& damaged) {
  if (copy.mode != copyreading) return false;
  const int k = frame - copy.first;
  if (k < 0 || k >= copy.frames || !copy.table[k].there) {
    setpending("pass 2 decodes the source from frame " + std::to_string(frame) +
               " on: the copy of the pictures does not hold it");
    closecopy();
    return false;
  }
  const copyframe& c = copy.table[k];
  if (c.result == 0 && !moverecord(false, y, u, v, k)) {
    setpending("pass 2 decodes the source from frame " + std::to_string(frame) +
               " on: reading the copy of the pictures failed (" + std::strerror(errno) + ")");
    closecopy();
    return false;
  }
  result = c.result;
  damaged = c.damaged;
  return true;
}

void framecopyreport() {
  std::string text;
  {
    std::lock_guard<std::mutex> g(pendinglock);
    text.swap(pending);
  }
  if (!text.empty()) say(text, false);
}

void framecopyend() {
  closecopy();
  setpending(std::string());
}
