#include "encoder/control/outfile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <random>

#include "common/fmtfield.h"
#include "encoder/control/settings.h"
#include "encoder/control/startup.h"
#include "encoder/control/units.h"
#include "platform/system.h"

std::function<void(int step)> outputmovehook;
std::function<void(int step)> outputstephook;

namespace {
constexpr char partialsuffix[] = ".partial";
constexpr char earliersuffix[] = ".earlier";  // an earlier scene-change list while the pair moves
constexpr char keptsuffix[] = ".kept";        // a new file kept when its temporary name was taken
constexpr int maxlinks = 40;                  // links followed for one name, as the system's limit
// The run's mark on the temporary files it makes (an extended attribute). Its value is the name
// the file was made under; while the file takes part in the moves at the end of a run a second
// line follows (see markinfo). It survives a kill, leaves the stream's bytes as they are, and a
// file renamed by its user no longer passes for a leftover, the name being part of the mark.
constexpr char markattr[] = "user.ostrel.temporary";
// The states of the mark's second line.
constexpr char markmove[] = "move";    // a new stream or list being moved into place
constexpr char markaside[] = "aside";  // an earlier list set aside for the new one
constexpr char noearlier[] = "-";      // the move replaces no earlier stream

// One file written this way, by its unit.
struct heldoutput {
  std::string target;          // the file the new one is moved to (a link's file), absolute
  std::string temporary;       // the file written, when it is not the target itself, absolute
  std::string leaf, templeaf;  // their names in the folder
  std::string settledat;       // where the new file lies once settled ("" dropped, lost, in place)
  int dirfd = -1;              // the folder of both
  int heldfd = -1;             // our lock on an existing target
  int tempfd = -1;             // the temporary file (and its lock) until it is settled
  bool earlier = false;        // the target held a file when the run began
  dev_t earlierdev = 0;        // that file, and its size and last change of its bytes then
  ino_t earlierino = 0;
  off_t earliersize = 0;
  struct timespec earliermtime {};
  std::string noun = "file";   // in messages: "stream", "scene-change list"
};
std::map<int, heldoutput> outputs;

namespace fs = std::filesystem;

std::string inquotes(const std::string& p) { return "\"" + p + "\""; }

void closefd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The file a name stands for, as one absolute name: links followed, also a link to a file that
// does not exist yet, so that every name of one output gives one temporary name.
std::string resolved(const std::string& name) {
  std::error_code ec;
  fs::path p = name;
  for (int i = 0; i < maxlinks && fs::is_symlink(fs::symlink_status(p, ec)); ++i) {
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) break;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  const fs::path full = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec || full.empty() ? name : full.string();
}

// Where a name's file lies: its folder, opened (links on the way followed), and its name there.
struct place {
  int dirfd = -1;
  std::string folder;  // the folder's absolute name without links ("" for the root)
  std::string leaf;    // the file's name in it; it may not exist
  bool link = false;   // leaf is a symbolic link (only when the last link is not followed)
  std::string linkto;  // what that link holds
  struct stat linkstat {};  // and the link itself
  std::string path() const { return folder + "/" + leaf; }
};

// A user by name and number ("nobody, uid 65534"; the number alone when it has no name).
std::string username(uid_t uid) {
  struct passwd pw, *found = nullptr;
  char buffer[4096];
  const std::string number = "uid " + std::to_string(uid);
  if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) != 0 || !found || !found->pw_name) return number;
  return std::string(found->pw_name) + ", " + number;
}

// Why a link may not be followed ("" when it may). In a folder that others than its owner may
// write to (group- or world-writable), another user's link could lead the run to any file this
// user may write: only this user's links are followed there, and in a sticky folder (as /tmp,
// where nobody renames another's files) also the folder owner's. A folder only its owner may
// write to is that owner's to arrange.
std::string untrusted(int dirfd, const struct stat& link, const std::string& at, const std::string& folder) {
  struct stat f;
  if (::fstat(dirfd, &f) != 0) return std::strerror(errno);
  const bool shared = f.st_mode & (S_IWGRP | S_IWOTH);
  const bool sticky = f.st_mode & S_ISVTX;
  if (!shared || link.st_uid == ::geteuid() || (sticky && link.st_uid == f.st_uid)) return "";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", unsigned(f.st_mode & 07777));
  return "the symbolic link " + inquotes(at) + " belongs to another user (" + username(link.st_uid) +
         ") in the folder " + inquotes(folder.empty() ? "/" : folder) + ", which other users may write to (mode " +
         mode + "); the run follows no such link";
}

// Finds the place of name, following every link on the way that may be trusted (the last one
// only with followlast), one folder at a time, so that what is checked is what is used. False,
// with why, when a folder on the way is missing or no folder, or a link may not be followed.
bool findplace(const std::string& name, bool followlast, place& p, std::string& why) {
  closefd(p.dirfd);
  p = place{};
  std::deque<std::string> rest;
  auto pushpath = [&rest](const std::string& text) {
    std::deque<std::string> parts;
    size_t a = 0;
    while (a <= text.size()) {
      size_t b = text.find('/', a);
      if (b == std::string::npos) b = text.size();
      parts.push_back(text.substr(a, b - a));
      a = b + 1;
    }
    rest.insert(rest.begin(), parts.begin(), parts.end());
  };
  auto startat = [&p](bool root) {
    closefd(p.dirfd);
    p.dirfd = ::open(root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    p.folder.clear();
    if (!root) {
      std::error_code ec;
      p.folder = fs::current_path(ec).string();
      if (p.folder == "/") p.folder.clear();
    }
    return p.dirfd >= 0;
  };
  auto fail = [&](const std::string& text) {
    closefd(p.dirfd);
    why = text;
    return false;
  };
  if (name.empty()) return fail(std::strerror(ENOENT));
  if (!startat(name[0] == '/')) return fail(std::strerror(errno));
  pushpath(name);
  int links = 0;
  while (!rest.empty()) {
    const std::string c = rest.front();
    rest.pop_front();
    const bool last = rest.empty();
    if (c.empty() || c == "." || c == "..") {
      // A name that ends in "/", "." or ".." names a folder, never a file of the run.
      if (last) return fail(std::strerror(EISDIR));
      if (c != "..") continue;
      const int up = ::openat(p.dirfd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (up < 0) return fail(std::strerror(errno));
      closefd(p.dirfd);
      p.dirfd = up;
      p.folder = p.folder.substr(0, p.folder.find_last_of('/') == std::string::npos ? 0 : p.folder.find_last_of('/'));
      continue;
    }
    struct stat st;
    if (::fstatat(p.dirfd, c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && last) {
        p.leaf = c;
        return true;
      }
      return fail(std::strerror(errno) + std::string(": ") + inquotes(p.folder + "/" + c));
    }
    if (S_ISLNK(st.st_mode)) {
      // The link whose owner is looked at is the link read: both from one descriptor of it (a
      // link swapped for another in between is not followed).
      const int held = ::openat(p.dirfd, c.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (held < 0 || ::fstat(held, &st) != 0 || !S_ISLNK(st.st_mode)) {
        const int error = held < 0 ? errno : EAGAIN;
        if (held >= 0) ::close(held);
        return fail(std::strerror(error) + std::string(": ") + inquotes(p.folder + "/" + c));
      }
      char to[4096];
      const ssize_t n = ::readlinkat(held, "", to, sizeof to - 1);
      const int error = errno;
      ::close(held);
      if (n < 0) return fail(std::strerror(error));
      if (last && !followlast) {
        p.leaf = c;
        p.link = true;
        p.linkto.assign(to, size_t(n));
        p.linkstat = st;
        return true;
      }
      if (const std::string no = untrusted(p.dirfd, st, p.folder + "/" + c, p.folder); !no.empty()) return fail(no);
      if (++links > maxlinks || n == 0) return fail(std::strerror(ELOOP));
      const std::string target(to, size_t(n));
      if (target[0] == '/' && !startat(true)) return fail(std::strerror(errno));
      pushpath(target);
      continue;
    }
    if (last) {
      p.leaf = c;
      return true;
    }
    if (!S_ISDIR(st.st_mode)) return fail(std::strerror(ENOTDIR) + std::string(": ") + inquotes(p.folder + "/" + c));
    // O_NOFOLLOW: a folder swapped for a link since it was looked at is not entered.
    const int down = ::openat(p.dirfd, c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (down < 0) return fail(std::strerror(errno));
    closefd(p.dirfd);
    p.dirfd = down;
    p.folder += "/" + c;
  }
  return fail(std::strerror(EISDIR));
}

// What a file found at a run's temporary name is, when it cannot be a leftover of an earlier run
// of this user (a regular file of this user with one name): "" for such a file.
std::string notleftover(const struct stat& st, const std::string& linkto) {
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (S_ISLNK(st.st_mode))
    return "it is a symbolic link (to " + inquotes(linkto) + "), and the run writes through no link: remove it";
  if (S_ISFIFO(st.st_mode)) return "it is a named pipe (FIFO), no file of an earlier run: remove it";
  if (S_ISSOCK(st.st_mode)) return "it is a socket, no file of an earlier run: remove it";
  if (!S_ISREG(st.st_mode)) return "it is a device, no file of an earlier run: remove it";
  if (st.st_nlink > 1)
    return "it is one of " + std::to_string(st.st_nlink) +
           " names of one file (a hard link), and the run writes through no link: remove this name";
  if (st.st_uid != ::geteuid())
    return "it belongs to another user (uid " + std::to_string(st.st_uid) +
           "), no file of an earlier run of this user: remove it or move it away";
  return "";
}

// The name still leads to the file fd (another encoder may have moved its own temporary file
// away between our open and our lock).
bool stillnamed(int dirfd, const std::string& leaf, int fd) {
  struct stat held, named;
  return ::fstat(fd, &held) == 0 && ::fstatat(dirfd, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_ino == named.st_ino && held.st_dev == named.st_dev;
}

// What a run's mark says. madeas: the name the file was made under. While the file takes part
// in the moves at the end of a run, state says how ("" a temporary file being written or kept,
// markmove, markaside), token ties a new stream and its list (one token a run) and earlier
// names the earlier stream the move replaces (its device and inode, "dev:ino"; noearlier).
struct markinfo {
  std::string madeas, state, token, earlier;
};
std::string marktext(const std::string& madeas, const std::string& state = "", const std::string& token = "",
                     const std::string& earlier = "") {
  if (state.empty()) return madeas;
  return madeas + "\n" + state + " " + token + (earlier.empty() ? "" : " " + earlier);
}
// Reads the mark of fd; false with errno when it has none (ENOTSUP: its file system keeps none).
bool readmark(int fd, markinfo& m) {
  m = markinfo{};
  std::string text;
  if (!gettag(fd, markattr, text)) return false;
  const size_t line = text.find('\n');
  m.madeas = text.substr(0, line);
  if (line == std::string::npos) return true;
  std::string rest = text.substr(line + 1);
  std::string* fields[] = {&m.state, &m.token, &m.earlier};
  for (std::string* f : fields) {
    const size_t blank = rest.find(' ');
    *f = rest.substr(0, blank);
    rest = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
  }
  return true;
}
// A file's identity as a mark holds it.
std::string identity(dev_t dev, ino_t ino) { return std::to_string(dev) + ":" + std::to_string(ino); }
std::string identity(const struct stat& st) { return identity(st.st_dev, st.st_ino); }
// The identity of the file at leaf ("" when there is none).
std::string identityat(int dirfd, const std::string& leaf) {
  struct stat st;
  return ::fstatat(dirfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? identity(st) : std::string();
}

// The run's mark on a file it made (see markattr); false when the file system keeps none.
bool putmark(int fd, const std::string& text) { return settag(fd, markattr, text); }
void takemark(int fd) { droptag(fd, markattr); }
// Why the regular file fd is no file the run made under the name madeas ("" when it carries the
// mark of that name, which m then holds).
std::string unmarked(int fd, const std::string& madeas, markinfo* m = nullptr) {
  markinfo found;
  const bool read = readmark(fd, found);
  if (read && found.madeas == madeas) {
    if (m) *m = found;
    return "";
  }
  if (!read && errno == ENOTSUP)
    return "the run can't tell it from a file of yours, as the file system of its folder keeps no marks of a "
           "run's temporary files: move it away, or remove it if a run that was killed left it";
  return "it is no file the run made (it lacks the mark the run puts on its temporary files): move it away or "
         "remove it";
}

// What is found at a temporary name (lookat).
enum foundkinds : int {
  foundnone,     // no file
  foundours,     // a leftover of an earlier run of this user: fd holds it, locked
  foundheld,     // a file an encoder holds (a run still going)
  foundforeign,  // anything else, never the run's to remove (why says what it is)
  foundchanged,  // the name changed while it was looked at: look again
};
// Looks at the file at leaf in dirfd. A leftover is a regular file of this user with one name
// that carries the run's mark of the name it was made under (madeas, else leaf itself) and
// that no encoder holds; m (when given) receives its mark.
int lookat(int dirfd, const std::string& leaf, int& fd, std::string& why, const std::string& madeas = "",
           markinfo* m = nullptr) {
  fd = -1;
  why.clear();
  struct stat st;
  if (::fstatat(dirfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return foundnone;
    why = std::strerror(errno);
    return foundforeign;
  }
  std::string linkto;
  if (S_ISLNK(st.st_mode)) {
    char to[4096];
    const ssize_t n = ::readlinkat(dirfd, leaf.c_str(), to, sizeof to - 1);
    linkto.assign(to, n > 0 ? size_t(n) : 0);
  }
  if (!(why = notleftover(st, linkto)).empty()) return foundforeign;
  fd = ::openat(dirfd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return foundchanged;
    why = std::strerror(errno);
    return foundforeign;
  }
  const auto give = [&fd](int kind) {
    closefd(fd);
    return kind;
  };
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return give(foundheld);
  if (!stillnamed(dirfd, leaf, fd)) return give(foundchanged);
  // What was opened is what was looked at.
  if (::fstat(fd, &st) != 0 || !(why = notleftover(st, "")).empty()) return give(foundchanged);
  if (!(why = unmarked(fd, madeas.empty() ? leaf : madeas, m)).empty()) return give(foundforeign);
  return foundours;
}

// Removes the leftover that lookat found (fd, which is closed) by its name. 0 removed; 1 the name
// no longer leads to it; -1 with errno.
int removeleftover(int dirfd, const std::string& leaf, int& fd) {
  int r = 1;
  if (stillnamed(dirfd, leaf, fd)) r = ::unlinkat(dirfd, leaf.c_str(), 0) == 0 ? 0 : -1;
  const int error = errno;
  closefd(fd);
  errno = error;
  return r;
}

// Makes a new file at leaf in dirfd that no other process sees under that name before it has
// its permissions, its mark (mark, when not empty), its bytes (fill, when given) and, with lock,
// the run's lock: made without a name where the system allows and linked in once it is ready,
// else made by name, open to its owner alone until it is ready. mode: the permissions to give
// it (-1: 0666 less the umask). The descriptor (reading and writing), or -1 with errno (EEXIST:
// the name was taken). marked: the file carries the mark. (Made by name, the lock is the
// caller's to check.)
int makefile(int dirfd, const std::string& leaf, int mode, const std::string& mark, bool lock,
             const std::function<bool(int fd)>& fill, bool& marked) {
  marked = false;
  int fd = unnamedfile(dirfd, 0666);
  if (fd >= 0) {
    bool ready = mode < 0 || ::fchmod(fd, mode_t(mode)) == 0;
    marked = !mark.empty() && putmark(fd, mark);
    ready = ready && (!lock || ::flock(fd, LOCK_EX | LOCK_NB) == 0) && (!fill || fill(fd));
    if (ready && nameunnamed(fd, dirfd, leaf) == 0) return fd;
    const int error = errno;
    ::close(fd);
    marked = false;
    errno = error;
    if (!ready || error == EEXIST) return -1;
    // (No /proc, or a file system that links no file without a name: made by name.)
  }
  fd = ::openat(dirfd, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode < 0 ? 0666 : 0600);
  if (fd < 0) return -1;
  marked = !mark.empty() && putmark(fd, mark);
  if ((fill && !fill(fd)) || (mode >= 0 && ::fchmod(fd, mode_t(mode)) != 0)) {
    const int error = errno;
    if (stillnamed(dirfd, leaf, fd)) ::unlinkat(dirfd, leaf.c_str(), 0);
    ::close(fd);
    marked = false;
    errno = error;
    return -1;
  }
  return fd;
}

void releaseheld(heldoutput& o) {
  closefd(o.heldfd);
  closefd(o.tempfd);
  closefd(o.dirfd);
}

// Removes the temporary file by name when it is still the one the run made.
void droptemporary(heldoutput& o) {
  if (o.tempfd >= 0 && stillnamed(o.dirfd, o.templeaf, o.tempfd)) ::unlinkat(o.dirfd, o.templeaf.c_str(), 0);
}

// Puts the unit's file on the disk before it moves (a file written in place is only flushed).
// False, with errno, when it does not get there whole.
bool ondisk(int unit, const heldoutput& o) {
  std::FILE* f = unitfile(unit);
  if (!f) return true;
  errno = 0;
  if (std::fflush(f) != 0) return false;
  return o.temporary.empty() || ::fsync(fileno(f)) == 0;
}

// The unit's file in messages ("the new stream").
std::string nounof(int unit) {
  return unit == unitstream ? "stream" : unit == unitscd ? "scene-change list" : "file";
}

// The name leaf in the folder of o still leads to the file the output held when the run began,
// its bytes as they were then (the same size and time of their last change).
bool earlierat(const heldoutput& o, const std::string& leaf) {
  struct stat named;
  return o.earlier && ::fstatat(o.dirfd, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == o.earlierdev && named.st_ino == o.earlierino && named.st_size == o.earliersize &&
         named.st_mtim.tv_sec == o.earliermtime.tv_sec && named.st_mtim.tv_nsec == o.earliermtime.tv_nsec;
}

// What became of the file the run wrote under its temporary name ("" while the name leads to it).
std::string whatbecame(const heldoutput& o) {
  struct stat held, named;
  if (::fstat(o.tempfd, &held) != 0) return std::strerror(errno);
  if (::fstatat(o.dirfd, o.templeaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0)
    return named.st_ino == held.st_ino && named.st_dev == held.st_dev
               ? ""
               : "was replaced by another file during the run (that file is left as it is)";
  return held.st_nlink == 0 ? "was removed during the run" : "was moved away during the run";
}

// What holds the output's name that the run did not find there when it began ("" when the name
// is free or still leads to the earlier file as it was): nothing is moved onto it.
std::string whatcame(const heldoutput& o) {
  struct stat named;
  if (::fstatat(o.dirfd, o.leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || earlierat(o, o.leaf)) return "";
  if (o.earlier && named.st_dev == o.earlierdev && named.st_ino == o.earlierino)
    return inquotes(o.target) + " was written to during the run (it is left as it is)";
  return (o.earlier ? inquotes(o.target) + " was replaced by another file during the run"
                    : "a file came to " + inquotes(o.target) + " during the run") +
         " (it is left as it is)";
}

// Copies the whole file from onto to (both open, to empty). False with errno.
bool copyall(int from, int to, off_t size) {
  loff_t in = 0, out = 0;
  while (in < size) {
    const ssize_t n = ::copy_file_range(from, &in, to, &out, size_t(size - in), 0);
    if (n > 0) continue;
    if (n == 0) return errno = EIO, false;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // A file system that copies no range: byte by byte through a buffer.
    char buffer[65536];
    while (in < size) {
      const ssize_t r = ::pread(from, buffer, sizeof buffer, in);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return r == 0 ? (errno = EIO, false) : false;
      for (ssize_t done = 0; done < r;) {
        const ssize_t w = ::pwrite(to, buffer + done, size_t(r - done), out);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += w;
        out += w;
      }
      in += r;
    }
  }
  return true;
}

// A word no other run makes: the run's number and 64 random bits, in hexadecimal.
std::string runword() {
  uint64_t bits = 0;
  try {
    std::random_device device;
    bits = (uint64_t(device()) << 32) ^ device();
  } catch (...) {
    // (No source of random bits: the clock's nanoseconds.)
    bits = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
  return std::to_string(processnumber()) + "-" + hex;
}

// Folders a new file may be kept in when no name beside its output can be made: the scratch
// file's folder (two-pass runs), then every place a scratch file may go (the program folder, the
// output's, the system's temporary folder); each with its '/'.
std::vector<std::string> sparefolders(const heldoutput& o) {
  std::vector<std::string> dirs;
  if (const size_t slash = settings.dbspath.rfind('/'); slash != std::string::npos)
    dirs.push_back(settings.dbspath.substr(0, slash + 1));
  for (const std::string& d : scratchplaces(trimright(settings.exedir), o.target)) dirs.push_back(d);
  return dirs;
}

// Keeps the unit's new file beside the output once the run is done with it: under its temporary
// name, or, when that no longer leads to it, made again from the run's open file (a removed
// file cannot be linked back to a name: its bytes are copied into a file made new, whole before
// it has its name) under the temporary name when that is free (marked, as a file kept there
// always is), else as "<output>.kept", "<output>.kept2" ... ".kept9", then under a name with the
// run's own number ("<output>.kept-4711") and one no other run makes. Where every such name is
// taken (in a folder anyone may write to another user can take them all) or the folder takes no
// file, the copy goes to the folder of the scratch files under those last two names. Sets
// o.settledat ("" when it could not be kept anywhere: lost then says why). Returns what became
// of the temporary name ("" nothing).
std::string keepbeside(heldoutput& o, std::string& lost) {
  lost.clear();
  const std::string became = whatbecame(o);
  o.settledat = o.temporary;
  if (became.empty()) return became;
  o.settledat.clear();
  struct stat held;
  if (::fstat(o.tempfd, &held) != 0) {
    lost = std::strerror(errno);
    return became;
  }
  const auto fill = [&](int fd) { return copyall(o.tempfd, fd, held.st_size) && ::fsync(fd) == 0; };
  // Keeps the copy as leaf in the folder dirfd (named folder, with its '/'): 0 kept, 1 the name
  // is taken, -1 the folder takes no such file (errno).
  const auto keepas = [&](int dirfd, const std::string& folder, const std::string& leaf, bool mark) {
    bool marked = false;
    const int fd = makefile(dirfd, leaf, int(held.st_mode & 07777), mark ? marktext(leaf) : "", false, fill, marked);
    if (fd < 0) return errno == EEXIST ? 1 : -1;
    ::close(fd);
    o.settledat = folder + leaf;
    return 0;
  };
  const std::string folder = o.temporary.substr(0, o.temporary.size() - o.templeaf.size());
  const std::string own = o.leaf + keptsuffix + "-" + std::to_string(processnumber());
  std::vector<std::string> names{o.templeaf};
  for (int k = 1; k <= 9; ++k) names.push_back(o.leaf + keptsuffix + (k > 1 ? std::to_string(k) : ""));
  names.push_back(own);
  names.push_back(o.leaf + keptsuffix + "-" + runword());
  lost = "every name to keep it under beside the output is taken, " + inquotes(o.temporary) + ", " +
         inquotes(folder + o.leaf + keptsuffix) + " to " + inquotes(folder + o.leaf + keptsuffix + "9") + " and " +
         inquotes(folder + own);
  for (const std::string& leaf : names) {
    const int r = keepas(o.dirfd, folder, leaf, leaf == o.templeaf);
    if (r == 0) return became;
    if (r < 0) {
      lost = inquotes(folder) + " takes no file (" + std::strerror(errno) + ")";
      break;
    }
  }
  // The folders of the scratch files, each once, the output's own passed over.
  struct stat st;
  std::vector<std::string> seen;
  if (::fstat(o.dirfd, &st) == 0) seen.push_back(identity(st));
  for (const std::string& dir : sparefolders(o)) {
    const int dirfd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0 || ::fstat(dirfd, &st) != 0 || std::find(seen.begin(), seen.end(), identity(st)) != seen.end()) {
      if (dirfd >= 0) ::close(dirfd);
      continue;
    }
    seen.push_back(identity(st));
    int r = keepas(dirfd, dir, own, false);
    if (r == 1) r = keepas(dirfd, dir, o.leaf + keptsuffix + "-" + runword(), false);
    const int error = errno;
    ::close(dirfd);
    if (r == 0) return became;
    lost += "; " + inquotes(dir) + (r < 0 ? std::string(" takes no file (") + std::strerror(error) + ")"
                                          : " has the names taken");
  }
  return became;
}

// Where a kept file is, or why it is lost, for the end of a message.
std::string keptwhere(const heldoutput& o, const std::string& lost, const std::string& noun) {
  return o.settledat.empty() ? "the new " + noun + " is lost: it can't be kept (" + lost + ")"
                             : "the new " + noun + " is kept as " + inquotes(o.settledat);
}

// Where the new stream and its list (l, when the run writes one) are kept when they did not move,
// and whether the earlier stream is still as it was (said only when it is), for the end of a line.
std::string keptpair(const heldoutput& s, const heldoutput* l, std::map<int, std::string>& lost) {
  std::string t;
  if (!s.temporary.empty())
    t = "; " + keptwhere(s, lost[unitstream], "stream") +
        (earlierat(s, s.leaf) ? " and the earlier stream " + inquotes(s.target) + " is left as it was" : "");
  if (l && !l->temporary.empty())
    t += (t.empty() ? "; " : ", ") + (l->settledat.empty() ? "its scene-change list is lost (" + lost[unitscd] + ")"
                                                          : "its scene-change list as " + inquotes(l->settledat));
  return t;
}

// Before the units' files move: each on the disk and closed cleanly, each temporary name still
// leading to the file the run wrote and each output's name to the file it held when the run
// began (or to none). The failures, one a line naming the file and what happened (none: all may
// move); on any failure every one of the files is kept beside instead (keepbeside), its unit's
// entry of lost saying why one could not be.
std::vector<std::string> readytomove(const std::vector<int>& units, std::map<int, std::string>& lost) {
  std::vector<std::string> failed;
  for (int unit : units) {
    heldoutput& o = outputs[unit];
    if (!ondisk(unit, o) || !unitclose(unit))
      failed.push_back("can't write " + inquotes(o.temporary.empty() ? o.target : o.temporary) + ": " +
                       std::strerror(errno));
  }
  const auto cantmove = [](const heldoutput& o) {
    return "can't move " + inquotes(o.temporary) + " to " + inquotes(o.target) + ": ";
  };
  bool moved = false;  // a temporary name no longer leads to the run's file
  for (int unit : units) {
    const heldoutput& o = outputs[unit];
    if (o.temporary.empty()) continue;
    if (const std::string came = whatcame(o); !came.empty()) failed.push_back(cantmove(o) + came);
    moved = moved || !whatbecame(o).empty();
  }
  if (failed.empty() && !moved) return failed;
  for (int unit : units) {
    heldoutput& o = outputs[unit];
    if (o.temporary.empty()) continue;
    if (const std::string became = keepbeside(o, lost[unit]); !became.empty())
      failed.push_back(cantmove(o) + "the new " + nounof(unit) + "'s temporary file " + became);
  }
  return failed;
}

// Steps of the end moves taken in this settling (outputstephook; OSTREL_MOVESTOP), counted from
// the start of endmoves.
int movesteps = 0;

// Before each step of the end moves that changes a name or a mark: the test seam, and the hold
// OSTREL_MOVESTOP=K (tests from outside: the run stops itself before its K-th step, to be killed
// there or to have its files changed under it, then goes on with SIGCONT).
void movestep() {
  static const int stopat = [] {
    const char* e = std::getenv("OSTREL_MOVESTOP");
    return e ? std::atoi(e) : 0;
  }();
  ++movesteps;
  if (outputstephook) outputstephook(movesteps);
  if (movesteps == stopat) stopself();
}

// What went wrong when a move took another file than the run's from its temporary name (that
// file is moved back first) or found another file than the earlier one at the output's name.
std::string whatmoved(const heldoutput& o) {
  const std::string became = whatbecame(o);
  if (!became.empty()) return "the new " + o.noun + "'s temporary file " + became;
  const std::string came = whatcame(o);
  return came.empty() ? inquotes(o.target) + " was replaced by another file during the run (it is left as it is)"
                      : came;
}

// Moves the new file onto the output's name. An earlier file there is swapped with it in one
// step, so that nothing can come between the last look at the names and the move: the file that
// went must be the run's and the one that came back under the temporary name the earlier file as
// it was; then the earlier file goes, else the two are swapped back and nothing moved. Without
// an earlier file the name must be free (never moved onto), and the file that went must be the
// run's, else it is moved back. 0 moved; 1 not moved, came says why; 2 moved, but a file that
// came to a name could not go back (came says where each is); -1 with errno, nothing moved.
int movein(heldoutput& o, std::string& came) {
  const auto ours = [&o](const std::string& leaf) { return stillnamed(o.dirfd, leaf, o.tempfd); };
  if (o.earlier) {
    if (renameexchange(o.dirfd, o.templeaf, o.leaf) == 0) {
      if (ours(o.leaf) && earlierat(o, o.templeaf)) {
        o.settledat = o.target;
        movestep();
        // The earlier file, now under the temporary name, goes (looked at once more).
        if (earlierat(o, o.templeaf)) ::unlinkat(o.dirfd, o.templeaf.c_str(), 0);
        return 0;
      }
      // Another file took one of the names after the last look: the two go back.
      if (renameexchange(o.dirfd, o.templeaf, o.leaf) != 0) {
        const int error = errno;
        const bool moved = ours(o.leaf);
        came = "the two files could not be swapped back (" + std::string(std::strerror(error)) + "): " +
               inquotes(o.target) + " holds " + (moved ? "the new " + o.noun : "another file") + " and " +
               inquotes(o.temporary) + " " + (earlierat(o, o.templeaf) ? "the earlier one" : "another file");
        if (moved) o.settledat = o.target;
        return moved ? 2 : 1;
      }
      came = whatmoved(o);
      return 1;
    }
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system that swaps no names: looked at, then moved over.
      if (earlierat(o, o.leaf) && ours(o.templeaf)) {
        if (::renameat(o.dirfd, o.templeaf.c_str(), o.dirfd, o.leaf.c_str()) != 0) return -1;
        o.settledat = o.target;
        return 0;
      }
    } else if (errno != ENOENT) {
      return -1;
    }
    // (The earlier file is gone: its name is free.)
  }
  if (renamenoreplace(o.dirfd, o.templeaf, o.leaf) != 0) {
    if (errno != EEXIST) return -1;
    came = whatmoved(o);
    return 1;
  }
  if (ours(o.leaf)) {
    o.settledat = o.target;
    return 0;
  }
  // Another file had taken the temporary name after the last look: it goes back.
  if (renamenoreplace(o.dirfd, o.leaf, o.templeaf) != 0) {
    came = "the new " + o.noun + "'s temporary file was replaced by another file during the run, and that file is now " +
           inquotes(o.target) + " (it can't go back: " + std::strerror(errno) + ")";
    return 1;
  }
  came = whatmoved(o);
  return 1;
}

// The moves at the end of a run whose new stream s and list l (null, or no temporary file, when
// the run writes none) are ready to take their places (readytomove). The pair in place is never a
// stream beside a list that is not its own, and a kill at any step leaves marks that tell the
// next run what to do (outputrecover): first the new stream and its list are marked as being
// moved, tied by one token (the stream's mark also names the earlier stream it replaces); the
// earlier list is set aside as "<list>.earlier", marked with the token and the earlier stream;
// the stream takes the output's place (movein); its list takes the list's; the earlier list goes;
// the marks come off, the list's first. Nothing moves unless the stream can: when it cannot, the
// earlier list comes back and both new files are kept beside. Each failure is one line in whys,
// naming the files and where each now is; true when there was none.
bool endmoves(heldoutput& s, heldoutput* l, std::vector<std::string>& whys) {
  const auto hook = [](int step) {
    if (outputmovehook) outputmovehook(step);
  };
  movesteps = 0;
  const size_t failures = whys.size();
  const bool stream = !s.temporary.empty();
  const bool list = l && !l->temporary.empty();
  hook(0);
  const std::string token = runword();
  const std::string earlier = s.earlier ? identity(s.earlierdev, s.earlierino) : noearlier;
  if (list) {
    movestep();
    putmark(l->tempfd, marktext(l->templeaf, markmove, token));
  }
  if (stream) {
    movestep();
    putmark(s.tempfd, marktext(s.templeaf, markmove, token, earlier));
  }
  // Nothing moved: both are kept beside, marked again as files a run wrote (the next run on the
  // output takes them over).
  const auto keepboth = [&](const std::string& what, const std::string& tail = "") {
    std::map<int, std::string> lost;
    if (stream) {
      putmark(s.tempfd, marktext(s.templeaf));
      keepbeside(s, lost[unitstream]);
    }
    if (list) {
      putmark(l->tempfd, marktext(l->templeaf));
      keepbeside(*l, lost[unitscd]);
    }
    whys.push_back(what + keptpair(s, l, lost) + tail);
    return false;
  };
  const std::string aside = list ? l->leaf + earliersuffix : std::string();
  const std::string asidepath = list ? l->target.substr(0, l->target.size() - l->leaf.size()) + aside : std::string();
  bool setaside = false;
  if (list && earlierat(*l, l->leaf)) {
    movestep();
    putmark(l->heldfd, marktext(aside, markaside, token, earlier));
    movestep();
    if (renamenoreplace(l->dirfd, l->leaf, aside) != 0) {
      const int error = errno;
      takemark(l->heldfd);
      return keepboth("can't set the earlier scene-change list " + inquotes(l->target) + " aside as " +
                      inquotes(asidepath) + ": " + std::strerror(error));
    }
    if (!earlierat(*l, aside)) {
      // Another file took the list's name after the last look: it goes back.
      std::string what = inquotes(l->target) + " was replaced by another file during the run (it is left as it is)";
      if (renamenoreplace(l->dirfd, aside, l->leaf) != 0)
        what = "a file that came to " + inquotes(l->target) + " during the run is now " + inquotes(asidepath) +
               " (it can't go back: " + std::strerror(errno) + ")";
      takemark(l->heldfd);
      return keepboth("can't move " + inquotes(l->temporary) + " to " + inquotes(l->target) + ": " + what);
    }
    setaside = true;
  }
  // The earlier list goes back when the stream cannot move; where it cannot, it is no longer the
  // run's (its mark comes off) and the line says where it is.
  const auto putback = [&]() -> std::string {
    if (!setaside) return "";
    setaside = false;
    const bool back = earlierat(*l, aside) && renamenoreplace(l->dirfd, aside, l->leaf) == 0;
    takemark(l->heldfd);
    return back ? "" : ", the earlier list is " + inquotes(asidepath);
  };
  hook(1);
  if (stream) {
    movestep();
    // The list's name must be free for the list (or still hold the earlier one) when the stream
    // moves: nothing moves unless both can.
    if (const std::string took = list ? whatcame(*l) : std::string(); !took.empty()) {
      const std::string what = "can't move " + inquotes(l->temporary) + " to " + inquotes(l->target) + ": " + took;
      const std::string where = putback();
      return keepboth(what, where);
    }
    std::string came;
    const int r = movein(s, came);
    if (r == 1 || r < 0) {
      const std::string what = "can't move " + inquotes(s.temporary) + " to " + inquotes(s.target) + ": " +
                               (r < 0 ? std::string(std::strerror(errno)) : came);
      const std::string where = putback();
      return keepboth(what, where);
    }
    if (r == 2) whys.push_back("moved " + inquotes(s.temporary) + " to " + inquotes(s.target) + ", but " + came);
  } else {
    s.settledat = s.target;
  }
  hook(2);
  bool listin = list;
  if (list) {
    movestep();
    std::string came;
    const int r = movein(*l, came);
    if (r == 1 || r < 0) {
      if (r < 0) came = std::strerror(errno);
      std::string lost;
      putmark(l->tempfd, marktext(l->templeaf));
      keepbeside(*l, lost);
      // The earlier list stays aside, no longer the run's: the line says where it is.
      if (setaside) takemark(l->heldfd);
      whys.push_back("can't move " + inquotes(l->temporary) + " to " + inquotes(l->target) + ": " + came + "; " +
                     keptwhere(*l, lost, "stream's scene-change list") +
                     (setaside ? ", the earlier list is " + inquotes(asidepath) : ""));
      setaside = false;
      listin = false;
    } else if (r == 2) {
      whys.push_back("moved " + inquotes(l->temporary) + " to " + inquotes(l->target) + ", but " + came);
    }
  }
  hook(3);
  if (setaside) {
    movestep();
    if (earlierat(*l, aside)) ::unlinkat(l->dirfd, aside.c_str(), 0);
  }
  if (listin) {
    movestep();
    takemark(l->tempfd);
  }
  if (stream) {
    movestep();
    takemark(s.tempfd);
  }
  return whys.size() == failures;
}
}  // namespace

int outputopen(const std::string& out, std::string& why, int unit, const char* name,
               std::vector<std::string>* done) {
  why.clear();
  heldoutput& o = outputs[unit];
  releaseheld(o);
  o = heldoutput{};
  o.noun = nounof(unit);
  const std::string named = std::string(name) + " " + inquotes(out);
  const std::string seekable = ": a stream is written by position and needs a file it can seek in (a file on a "
                               "disk; /dev/null to keep nothing)";
  struct stat st;
  // A pipe (a FIFO, "/dev/stdout" into "| program") takes no stream.
  if (unit == unitstream && ::stat(out.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    why = named + " is a " + (S_ISFIFO(st.st_mode) ? "pipe" : "socket") + seekable;
    return 1;
  }
  place p;
  std::string cause;
  if (!findplace(out, true, p, cause)) {
    why = named + ": " + cause;
    return 1;
  }
  o.dirfd = p.dirfd;
  o.leaf = p.leaf;
  o.target = p.path();
  const bool existed = ::fstatat(o.dirfd, o.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  o.earlier = existed;
  if (existed) {
    o.earlierdev = st.st_dev;
    o.earlierino = st.st_ino;
    o.earliersize = st.st_size;
    o.earliermtime = st.st_mtim;
  }
  auto refuse = [&](int code, const std::string& text) {
    why = text;
    releaseheld(o);
    return code;
  };
  if (existed && !S_ISREG(st.st_mode)) {
    // A device is written as it is; nothing can be moved onto it.
    const int fd = ::openat(o.dirfd, o.leaf.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return refuse(1, named + ": " + std::strerror(errno));
    struct stat dev;
    if (unit == unitstream &&
        (::fstat(fd, &dev) != 0 || S_ISFIFO(dev.st_mode) || S_ISSOCK(dev.st_mode) || ::lseek(fd, 0, SEEK_CUR) < 0)) {
      ::close(fd);
      return refuse(1, named + " is " + (S_ISCHR(st.st_mode) ? "a device that cannot seek" : "no file") + seekable);
    }
    const int r = unitadopt(unit, fd);
    if (r == 2) return refuse(r, named + " is being written by another encoder");
    if (r != 0) return refuse(r, named + ": " + std::strerror(errno));
    return 0;
  }
  if (existed) {
    // A write-protected output stays protected: the new stream would replace it by a move.
    if (::faccessat(o.dirfd, o.leaf.c_str(), W_OK, 0) != 0) return refuse(1, named + ": " + std::strerror(errno));
    o.heldfd = ::openat(o.dirfd, o.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (o.heldfd >= 0 && ::flock(o.heldfd, LOCK_EX | LOCK_NB) != 0)
      return refuse(2, named + " is being written by another encoder");
  }
  const std::string leftearlier = existed ? "; the earlier file is left as it was" : "";
  // The name an earlier list is set aside under while the new one moves into place is the run's
  // too: a file there that the run did not leave is not taken.
  if (unit == unitscd) {
    const std::string aside = o.leaf + earliersuffix;
    int fd = -1;
    std::string what;
    const int found = lookat(o.dirfd, aside, fd, what);
    closefd(fd);
    if (found == foundforeign || found == foundheld)
      return refuse(1, named + ": " + inquotes(p.folder + "/" + aside) +
                           " is taken (an earlier list is set aside under that name while the new one moves into "
                           "place): " + (found == foundheld ? "another program holds it" : what) + leftearlier);
  }
  o.templeaf = o.leaf + partialsuffix;
  const std::string part = p.folder + "/" + o.templeaf;
  const auto cantcreate = [&](const std::string& reason) {
    return refuse(1, named + ": can't create " + inquotes(part) +
                         " (the new file is written there until it is whole): " + reason + leftearlier);
  };
  for (int tries = 0; tries < 16; ++tries) {
    int fd = -1;
    std::string what;
    switch (lookat(o.dirfd, o.templeaf, fd, what)) {
      case foundheld: return refuse(2, named + " is being written by another encoder");
      case foundforeign: return cantcreate(what);
      case foundchanged: continue;
      case foundours:
        // A leftover of an earlier run on this output (killed, or failed beside an earlier
        // file) is removed by name, never opened for writing.
        if (const int r = removeleftover(o.dirfd, o.templeaf, fd); r < 0) return cantcreate(std::strerror(errno));
        else if (r == 0 && done)
          done->push_back("removed " + inquotes(part) + ", the " + nounof(unit) +
                          " an earlier run left under its temporary name");
        continue;
      default: break;
    }
    // The new file has the run's mark and an existing output's permissions before it has its
    // name: an output only its owner may read has no temporary file others may open.
    bool marked = false;
    fd = makefile(o.dirfd, o.templeaf, existed ? int(st.st_mode & 07777) : -1, marktext(o.templeaf), true, {}, marked);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      // The folder takes no new file. Written in place, an earlier file would be lost the
      // moment the run began: refused instead.
      return cantcreate(std::strerror(errno));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !stillnamed(o.dirfd, o.templeaf, fd)) {
      ::close(fd);
      continue;
    }
    o.tempfd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (o.tempfd < 0 || unitadopt(unit, fd) != 0) {
      const int error = errno;
      ::unlinkat(o.dirfd, o.templeaf.c_str(), 0);
      return cantcreate(std::strerror(error));
    }
    o.temporary = part;
    return 0;
  }
  return refuse(2, named + " is being written by another encoder");
}

const std::string& outputtemporary(int unit) { return outputs[unit].temporary; }

const std::string& outputtarget(int unit) { return outputs[unit].target; }

const std::string& outputsettledat(int unit) { return outputs[unit].settledat; }

bool outputearlier(int unit) { return outputs[unit].earlier; }

bool outputearlierasitwas(int unit) { return earlierat(outputs[unit], outputs[unit].leaf); }

std::string partialname(const std::string& out) { return resolved(out) + partialsuffix; }

bool outputsettle(int how, std::string& why, int unit) {
  why.clear();
  bool ok = true;
  heldoutput& o = outputs[unit];
  const std::string temporary = o.temporary, noun = nounof(unit);
  o.settledat.clear();
  std::string lost;
  if (temporary.empty()) {
    // Written in place.
    unitclose(unit);
    if (how != settledrop && o.dirfd >= 0) o.settledat = o.target;
  } else if (how == settledrop) {
    unitclose(unit);
    droptemporary(o);
  } else if (how == settlebeside) {
    if (!unitclose(unit)) {
      why = "can't write " + inquotes(temporary) + ": " + std::strerror(errno) + "; ";
      ok = false;
    }
    if (const std::string became = keepbeside(o, lost); !became.empty()) {
      why += "the new " + noun + "'s temporary file " + inquotes(temporary) + " " + became + "; " +
             keptwhere(o, lost, noun);
      ok = false;
    } else if (!ok) {
      why += keptwhere(o, lost, noun);
    }
  } else {
    // On the disk before it replaces the earlier file, and only while both names lead to the
    // files the run wrote and found.
    std::map<int, std::string> keptlost;
    if (const std::vector<std::string> failed = readytomove({unit}, keptlost); !failed.empty()) {
      for (const std::string& f : failed) why += f + "; ";
      why += keptwhere(o, keptlost[unit], noun) + (earlierat(o, o.leaf) ? ", " + inquotes(o.target) + " is left as it was" : "");
      ok = false;
    } else {
      std::vector<std::string> whys;
      ok = endmoves(o, nullptr, whys);
      for (const std::string& w : whys) why += (why.empty() ? "" : "; ") + w;
    }
  }
  unitclose(unit);
  releaseheld(o);
  o.temporary.clear();
  return ok;
}

bool outputsettlepair(int how, std::vector<std::string>& whys, std::string& streamat) {
  heldoutput& s = outputs[unitstream];
  heldoutput& l = outputs[unitscd];
  if (how != settlemove) {
    for (int unit : {unitstream, unitscd}) {
      std::string why;
      if (!outputsettle(how, why, unit)) whys.push_back(why);
    }
    streamat = s.settledat;
    return whys.empty();
  }
  s.settledat.clear();
  l.settledat.clear();
  std::map<int, std::string> lost;  // why the stream, its list could not be kept
  bool ok = true;
  // Nothing moves unless both can: else both are kept beside and the earlier pair stays.
  if (const std::vector<std::string> failed = readytomove({unitstream, unitscd}, lost); !failed.empty()) {
    for (const std::string& f : failed) whys.push_back(f + keptpair(s, &l, lost));
    ok = false;
  } else {
    ok = endmoves(s, &l, whys);
  }
  streamat = s.temporary.empty() ? s.target : s.settledat;
  for (int unit : {unitstream, unitscd}) {
    unitclose(unit);
    releaseheld(outputs[unit]);
    outputs[unit].temporary.clear();
  }
  return ok;
}

void outputrecover(const std::string& out, const std::string& scd, bool listtoo, std::vector<std::string>& done) {
  std::string why;
  // The stream's side. A stream that a killed run had moved into place still carries its mark of
  // a move (made as the output's temporary name): the run was killed between the stream's move and
  // the end of the pair's, and the earlier stream, when the kill came right after the swap, lies
  // under the temporary name. A file there that an encoder holds belongs to a run whose moves are
  // going on: then nothing is touched.
  place s;
  if (!findplace(out, true, s, why)) return;
  const std::string streampart = s.leaf + partialsuffix;
  int streamfd = -1;
  markinfo moving;  // the mark of the stream in place, when it was being moved
  const int instead = lookat(s.dirfd, s.leaf, streamfd, why, streampart, &moving);
  const bool moved = instead == foundours && moving.state == markmove;
  if (instead == foundheld) {
    closefd(streamfd);
    closefd(s.dirfd);
    return;
  }
  if (!moved) closefd(streamfd);
  if (moved && moving.earlier != noearlier && identityat(s.dirfd, streampart) == moving.earlier) {
    const int fd = ::openat(s.dirfd, streampart.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillnamed(s.dirfd, streampart, fd) &&
        ::unlinkat(s.dirfd, streampart.c_str(), 0) == 0)
      done.push_back("removed " + inquotes(s.folder + "/" + streampart) + ", the earlier stream that a run replaced with its own at " +
                     inquotes(out) + " and was killed before it removed it");
    if (fd >= 0) ::close(fd);
  }
  const std::string streamnow = identityat(s.dirfd, s.leaf);  // the stream in place ("" none)
  // The list's side: its temporary file, the earlier list set aside, the list in place.
  place l;
  if (!scd.empty() && findplace(scd, true, l, why)) {
    const std::string aside = l.leaf + earliersuffix, listpart = l.leaf + partialsuffix;
    const std::string folder = l.folder + "/";
    // What was done, as the cases below say it.
    const auto movedin = [&] {
      return "moved " + inquotes(folder + listpart) + " into place as " + inquotes(scd) +
             ", the scene-change list of the stream " + inquotes(out) +
             ": the run that made them was killed between their moves";
    };
    const auto putback = [&] {
      return "put the earlier scene-change list back as " + inquotes(scd) +
             ": the run that was to replace it was killed before its stream took the place of " + inquotes(out);
    };
    const auto asideremoved = [&] {
      return "removed " + inquotes(folder + aside) +
             ", the earlier scene-change list that a run set aside and was killed before it removed it";
    };
    int asidefd = -1, partfd = -1, listfd = -1;
    markinfo am, pm, lm;
    const int asidefound = lookat(l.dirfd, aside, asidefd, why, "", &am);
    const int partfound = lookat(l.dirfd, listpart, partfd, why, "", &pm);
    const int listfound = lookat(l.dirfd, l.leaf, listfd, why, listpart, &lm);
    struct stat st;
    const bool free = ::fstatat(l.dirfd, l.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    const bool held = asidefound == foundheld || partfound == foundheld || listfound == foundheld;
    if (held) {
      // (A run's moves are going on.)
    } else if (moved) {
      // The stream is in place: its own list follows (the one with its token), the earlier list
      // goes, and the marks of the move come off.
      bool said = false;
      if (partfound == foundours && pm.state == markmove && pm.token == moving.token && free &&
          renamenoreplace(l.dirfd, listpart, l.leaf) == 0) {
        done.push_back(movedin());
        said = true;
        takemark(partfd);
      } else if (listfound == foundours && lm.state == markmove && lm.token == moving.token) {
        takemark(listfd);
      }
      if (asidefound == foundours && am.state == markaside && am.token == moving.token &&
          removeleftover(l.dirfd, aside, asidefd) == 0 && !said)
        done.push_back(asideremoved());
    } else if (asidefound == foundours && am.state == markaside) {
      // The stream did not move: the earlier list goes back beside the stream it belongs to,
      // when that is still in place; a list whose stream is gone has no place to go back to.
      const bool itsstream = am.earlier == noearlier ? streamnow.empty() : streamnow == am.earlier;
      if (itsstream && free && renamenoreplace(l.dirfd, aside, l.leaf) == 0) {
        takemark(asidefd);
        done.push_back(putback());
      } else if (!itsstream && removeleftover(l.dirfd, aside, asidefd) == 0) {
        done.push_back(asideremoved() + "; the stream it belonged to is no longer " + inquotes(out));
      }
    } else if (asidefound == foundours) {
      // An earlier list that a run of an earlier release set aside (its mark names no stream):
      // that run took its stream's mark off before the stream moved, so a stream still under
      // its temporary name had not moved.
      int fd = -1;
      const bool streammoved = ::fstatat(s.dirfd, streampart.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
      const bool streamheld = !streammoved && lookat(s.dirfd, streampart, fd, why) == foundheld;
      closefd(fd);
      if (!streammoved) {
        if (!streamheld && free && renamenoreplace(l.dirfd, aside, l.leaf) == 0) {
          takemark(asidefd);
          done.push_back(putback());
        }
      } else if (partfound == foundours && pm.state.empty() && free) {
        takemark(partfd);
        if (renamenoreplace(l.dirfd, listpart, l.leaf) == 0) {
          removeleftover(l.dirfd, aside, asidefd);
          done.push_back(movedin());
        } else {
          putmark(partfd, marktext(listpart));
        }
      } else if (!free && removeleftover(l.dirfd, aside, asidefd) == 0) {
        // Both moved; only the earlier list was still to go.
        done.push_back(asideremoved());
      }
    }
    closefd(asidefd);
    closefd(partfd);
    closefd(listfd);
    // An earlier list still in place whose mark says it goes aside: the run was killed before it
    // moved it. It is the user's list again.
    if (!held && lookat(l.dirfd, l.leaf, listfd, why, aside, &lm) == foundours && lm.state == markaside)
      takemark(listfd);
    closefd(listfd);
    // A list of a run that was killed or failed goes with its stream's temporary file, which the
    // run takes over too.
    if (!held && !listtoo && lookat(l.dirfd, listpart, partfd, why) == foundours &&
        removeleftover(l.dirfd, listpart, partfd) == 0)
      done.push_back("removed " + inquotes(folder + listpart) +
                     ", the scene-change list an earlier run left under its temporary name");
    closefd(partfd);
    closefd(l.dirfd);
  }
  // The stream's move is done with its list's: its mark comes off last.
  if (moved) takemark(streamfd);
  closefd(streamfd);
  closefd(s.dirfd);
}

const char* outputabandon() {
  const auto s = outputs.find(unitstream);
  const bool inplace = s != outputs.end() && !s->second.target.empty() &&
                       (s->second.tempfd >= 0 ? stillnamed(s->second.dirfd, s->second.leaf, s->second.tempfd)
                                              : s->second.settledat == s->second.target);
  const char* placed = inplace ? s->second.target.c_str() : nullptr;
  // The streams swapped already: the earlier one, now under the temporary name as it was, goes
  // as the next step would have removed it (the rest is the next run's, as after a kill there).
  if (inplace && s->second.tempfd >= 0 && earlierat(s->second, s->second.templeaf))
    ::unlinkat(s->second.dirfd, s->second.templeaf.c_str(), 0);
  for (const auto& [unit, o] : outputs)
    if (o.tempfd >= 0 && (!stillnamed(o.dirfd, o.templeaf, o.tempfd) || (o.earlier && !earlierat(o, o.leaf))))
      return placed;
  for (auto& [unit, o] : outputs) droptemporary(o);
  return placed;
}

int logopen(const std::string& log, std::string& why, bool& created) {
  why.clear();
  created = false;
  const std::string named = "log " + inquotes(log);
  place p;
  std::string cause;
  if (!findplace(log, false, p, cause)) {
    why = named + ": " + cause;
    return 1;
  }
  struct closeplace {
    place& p;
    ~closeplace() { closefd(p.dirfd); }
  } closer{p};
  // What a log is appended to: a regular file with this one name, or a device such as
  // /dev/null; never a link's file.
  const auto notalog = [&](const struct stat& st) -> std::string {
    if (S_ISLNK(st.st_mode)) {
      // (Another user's link where others may write is named as the output's would be.)
      if (p.link && (p.linkstat.st_mode & S_IFMT) == S_IFLNK)
        if (std::string no = untrusted(p.dirfd, p.linkstat, p.path(), p.folder); !no.empty()) return named + ": " + no;
      return named + " is a symbolic link (to " + inquotes(p.linkto) +
             "), and the run writes its log through no link: give the log's own name";
    }
    if (S_ISDIR(st.st_mode)) return named + ": " + std::strerror(EISDIR);
    if (S_ISFIFO(st.st_mode)) return named + " is a named pipe (FIFO), no file a log is appended to";
    if (S_ISSOCK(st.st_mode)) return named + " is a socket, no file a log is appended to";
    if (S_ISBLK(st.st_mode)) return named + " is a block device, no file a log is appended to";
    if (S_ISREG(st.st_mode) && st.st_nlink > 1)
      return named + " is one of " + std::to_string(st.st_nlink) +
             " names of one file (a hard link), and the run writes its log through no link: give another name";
    return "";
  };
  for (int tries = 0; tries < 16; ++tries) {
    struct stat st;
    int fd;
    if (::fstatat(p.dirfd, p.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (std::string no = notalog(st); !no.empty()) {
        why = no;
        return 1;
      }
      fd = ::openat(p.dirfd, p.leaf.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) continue;
      created = false;
    } else {
      const int flags = O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
      fd = ::openat(p.dirfd, p.leaf.c_str(), flags, 0666);
      if (fd < 0 && errno == EEXIST) continue;
      created = fd >= 0;
    }
    if (fd < 0) {
      why = named + ": " + std::strerror(errno);
      return 1;
    }
    // What was opened is what was looked at (the name may have changed in between).
    struct stat held;
    std::string no = ::fstat(fd, &held) != 0 ? named + ": " + std::strerror(errno) : notalog(held);
    if (no.empty() && !stillnamed(p.dirfd, p.leaf, fd)) no = named + " changed while it was opened";
    if (!no.empty()) {
      if (created) ::unlinkat(p.dirfd, p.leaf.c_str(), 0);
      ::close(fd);
      why = no;
      return 1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int r = unitadopt(unitlog, fd, true);
    if (r != 0) {
      const int error = errno;
      if (created) ::unlinkat(p.dirfd, p.leaf.c_str(), 0);
      created = false;
      why = named + (r == 2 ? " is being written by another encoder" : ": " + std::string(std::strerror(error)));
    }
    return r;
  }
  why = named + " changed while it was opened";
  return 1;
}
