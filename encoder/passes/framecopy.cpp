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
// Kept free beside the copy and the stream in the copy's folder (OSTREL_FRAMECOPYSPARE, in MB,
// for tests).
constexpr int64_t sparebytes = int64_t(1) << 30;
// Records written or read between two looks at the free room of the copy's disk (a look is one
// statvfs call: about a microsecond beside a record's half millisecond).
constexpr int roomevery = 8;
// Records pass 2 reads between two returns of their room to the disk.
constexpr int releaseevery = 32;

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
  // The room the copy keeps free: the spare bytes, and, while it is written, the stream's
  // expected bytes (as when it was made).
  int64_t spare = sparebytes;
  int64_t streambytes = 0;
  int sincelook = 0;  // records moved since the free room was looked at
  int released = 0;   // pass 2: the records before it have given their room back
  // Second pass: why the copy was given up by a writer of the run (said with the frame the
  // source takes over at); loud: on stderr too.
  std::string yielded;
  bool yieldloud = false;
  int takeover = -1;  // second pass: the frame the source took over at from the copy (-1: none)
};
copyrec copy;
// The copy's file and mode are touched by the thread that reads the source and by every writer
// of the run that finds no room (which closes the copy); nothing is said while it is held (a
// line of the log may be such a write).
std::mutex copylock;
// What ended the copy during the second pass (on the thread that reads the frames), said by
// framecopyreport on the pass worker.
std::mutex pendinglock;
std::string pending;
bool pendingloud = false;

void setpending(const std::string& text, bool loud = false) {
  std::lock_guard<std::mutex> g(pendinglock);
  pending = text;
  pendingloud = loud;
}

std::string quoted(const std::string& p) { return "\"" + p + "\""; }

std::string megabytes(int64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }
// Free room, never rounded up.
std::string freemegabytes(int64_t bytes) { return std::to_string(std::max<int64_t>(bytes, 0) >> 20) + " MB free"; }

std::string milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", seconds * 1000.0);
  return text;
}

// Lack of room: the run is slower than it could be, so the user hears of it.
bool noroom(int error) { return error == ENOSPC || error == EFBIG || error == EDQUOT; }

// The free room of the copy's disk, bytes (-1 when it cannot be looked at).
int64_t freeroom() {
  struct statvfs fs;
  if (::fstatvfs(copy.fd, &fs) != 0) return -1;
  return int64_t(fs.f_bavail) * int64_t(fs.f_frsize);
}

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
  std::lock_guard<std::mutex> g(copylock);
  setroomhook(framecopygiveroom);
  closecopy();
  copy = copyrec{};
  readfailhook();
  if (const char* e = std::getenv("OSTREL_FRAMECOPY"); e && (e[0] == '0' || e[0] == '1') && e[1] == '\0')
    copy.want = e[0] - '0';
  if (const char* e = std::getenv("OSTREL_FRAMECOPYSPARE"); e && *e) {
    char* end = nullptr;
    const long long mb = std::strtoll(e, &end, 10);
    if (end && *end == '\0' && mb >= 0 && mb <= (int64_t(1) << 40)) copy.spare = int64_t(mb) << 20;
  }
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
  copy.streambytes = int64_t(double(st.bitrate) / 8.0 * seconds);
  const int64_t need = copybytes + copy.streambytes + copy.spare;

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
  std::lock_guard<std::mutex> g(copylock);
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
    // The rest of the copy, the stream and the spare room must still fit: another program
    // that fills the disk gets the room back before it runs out.
    if (++copy.sincelook >= roomevery) {
      copy.sincelook = 0;
      const int64_t left = copy.recordbytes * (copy.frames - 1 - k) + copy.streambytes + copy.spare;
      if (const int64_t free = freeroom(); free >= 0 && free < left) {
        dropcopy("the disk of the copy of the pictures has " + freemegabytes(free) + " at frame " +
                     std::to_string(frame) + ", less than the rest of the copy, the stream and the " +
                     megabytes(copy.spare) + " kept free beside them need (" + megabytes(left) +
                     "): the copy gave its room back",
                 true);
        return;
      }
    }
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
  std::string text;
  bool loud = false;
  {
    std::lock_guard<std::mutex> g(copylock);
    if (copy.mode == copywriting) {
      copy.mode = copyreading;
      copy.reads = 0;
      copy.sincelook = 0;
      copy.released = 0;
      std::string why;
      if (copy.want == 1) why = "OSTREL_FRAMECOPY=1";
      else if (copy.timed >= probeframes) why = figures(copy.probesource, copy.probewrite, copy.proberead);
      text = "pass 2 reads the pictures of pass 1 from their copy, a file without a name in " + quoted(copy.folder) +
             " (" + megabytes(copy.recordbytes * copy.frames) + ", gone when the run ends)" +
             (why.empty() ? std::string() : ": " + why);
    } else {
      closecopy();
      if (!copy.why.empty()) text = "pass 2 decodes the source again: " + copy.why;
      loud = copy.whyloud;
    }
  }
  if (!text.empty()) say(text, loud);
}

bool framecopyheld() {
  std::lock_guard<std::mutex> g(copylock);
  return copy.mode == copywriting;
}

bool framecopygiveroom(int fd) {
  std::lock_guard<std::mutex> g(copylock);
  struct stat written, held;
  if (copy.fd < 0 || ::fstat(fd, &written) != 0 || ::fstat(copy.fd, &held) != 0 || written.st_dev != held.st_dev)
    return false;
  const std::string why = "a write of the run found no room on the disk of the copy of the pictures (" +
                          std::string(std::strerror(ENOSPC)) + "): the copy gave its room back";
  if (copy.mode == copyreading) {
    closecopy();
    copy.yielded = why;
    copy.yieldloud = true;
  } else {
    dropcopy(why, true);
  }
  return true;
}

bool framecopyfetch(int frame, uint8_t* y, uint8_t* u, uint8_t* v, int& result, bool& damaged) {
  std::lock_guard<std::mutex> g(copylock);
  // The source takes over at this frame: the text that says why begins with it. (Made only
  // then: every other frame of pass 2 comes through here.)
  const auto from = [frame] {
    copy.takeover = frame;
    return "pass 2 decodes the source from frame " + std::to_string(frame) + " on: ";
  };
  if (copy.mode != copyreading) {
    if (!copy.yielded.empty()) setpending(from() + copy.yielded, copy.yieldloud);
    copy.yielded.clear();
    return false;
  }
  const int k = frame - copy.first;
  if (k < copy.released || k >= copy.frames || !copy.table[k].there) {
    setpending(from() + "the copy of the pictures does not hold it");
    closecopy();
    return false;
  }
  // Another program that fills the copy's disk gets its room back: below the spare room the
  // copy keeps free, the source takes over.
  if (++copy.sincelook >= roomevery) {
    copy.sincelook = 0;
    if (const int64_t free = freeroom(); free >= 0 && free < copy.spare) {
      setpending(from() + "the disk of the copy of the pictures has " + freemegabytes(free) + ", less than the " +
                     megabytes(copy.spare) + " the copy keeps free: the copy gave its room back",
                 true);
      closecopy();
      return false;
    }
  }
  const copyframe& c = copy.table[k];
  if (c.result == 0 && !moverecord(false, y, u, v, k)) {
    setpending(from() + "reading the copy of the pictures failed (" + std::strerror(errno) + ")");
    closecopy();
    return false;
  }
  result = c.result;
  damaged = c.damaged;
  // Pass 2 reads the records in frame order, each once: the room of those before this one goes
  // back to the disk as the pass goes, while the coding threads work, instead of all at once
  // when the run ends. (A return that fails leaves the room where it was.)
  if (k - copy.released >= releaseevery) {
    ::fallocate(copy.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(copy.released) * copy.recordbytes,
                off_t(k - copy.released) * copy.recordbytes);
    copy.released = k;
  }
  return true;
}

int framecopytakeover() {
  std::lock_guard<std::mutex> g(copylock);
  return copy.takeover;
}

void framecopyreport() {
  std::string text;
  bool loud = false;
  {
    std::lock_guard<std::mutex> g(pendinglock);
    text.swap(pending);
    loud = pendingloud;
  }
  if (!text.empty()) say(text, loud);
}

void framecopyend() {
  {
    std::lock_guard<std::mutex> g(copylock);
    closecopy();
    copy.yielded.clear();
  }
  setpending(std::string());
}
