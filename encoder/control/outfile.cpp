#include "encoder/control/outfile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>

#include "encoder/control/units.h"

std::function<void(int step)> outputmovehook;

namespace {
constexpr char partialsuffix[] = ".partial";
constexpr char earliersuffix[] = ".earlier";  // an earlier scene-change list while the pair moves
constexpr int maxlinks = 40;                  // links followed for one name, as the system's limit

// One file written this way, by its unit.
struct heldoutput {
  std::string target;          // the file the new one is moved to (a link's file), absolute
  std::string temporary;       // the file written, when it is not the target itself, absolute
  std::string leaf, templeaf;  // their names in the folder
  int dirfd = -1;              // the folder of both
  int heldfd = -1;             // our lock on an existing target
  int tempfd = -1;             // the temporary file (and its lock) until it is settled
  bool earlier = false;        // the target held a file when the run began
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
  std::string path() const { return folder + "/" + leaf; }
};

// Why a link may not be followed ("" when it may): in a folder every user may write to and
// that keeps their files apart (sticky, as /tmp), a link of another user than this one and the
// folder's owner could lead the run to any file this user may write.
std::string untrusted(int dirfd, const struct stat& link, const std::string& at) {
  struct stat folder;
  if (::fstat(dirfd, &folder) != 0) return std::strerror(errno);
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  if (!shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid) return "";
  return "the symbolic link " + inquotes(at) + " belongs to another user (uid " + std::to_string(link.st_uid) +
         ") in a folder that every user may write to; the run follows no such link";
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
      char to[4096];
      const ssize_t n = ::readlinkat(p.dirfd, c.c_str(), to, sizeof to - 1);
      if (n < 0) return fail(std::strerror(errno));
      if (last && !followlast) {
        p.leaf = c;
        p.link = true;
        p.linkto.assign(to, size_t(n));
        return true;
      }
      if (const std::string no = untrusted(p.dirfd, st, p.folder + "/" + c); !no.empty()) return fail(no);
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

// What a file found at a run's temporary name is, when it is not a leftover of an earlier run
// of this user (a regular file of this user with one name): "" for such a leftover.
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

// The name at dirfd is a leftover of an earlier run of this user (see notleftover).
bool leftover(int dirfd, const std::string& leaf) {
  struct stat st;
  return ::fstatat(dirfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && notleftover(st, "").empty();
}

// Another process holds the lock on the regular file at the name (an encoder writes it).
bool heldbyanother(int dirfd, const std::string& leaf) {
  const int fd = ::openat(dirfd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

// The name still leads to the file fd (another encoder may have moved its own temporary file
// away between our open and our lock).
bool stillnamed(int dirfd, const std::string& leaf, int fd) {
  struct stat held, named;
  return ::fstat(fd, &held) == 0 && ::fstatat(dirfd, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_ino == named.st_ino && held.st_dev == named.st_dev;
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
}  // namespace

int outputopen(const std::string& out, std::string& why, int unit, const char* name) {
  why.clear();
  heldoutput& o = outputs[unit];
  releaseheld(o);
  o = heldoutput{};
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
  o.templeaf = o.leaf + partialsuffix;
  const std::string part = p.folder + "/" + o.templeaf;
  const auto cantcreate = [&](const std::string& reason) {
    return refuse(1, named + ": can't create " + inquotes(part) +
                         " (the new file is written there until it is whole): " + reason +
                         (existed ? "; the earlier file is left as it was" : ""));
  };
  for (int tries = 0; tries < 16; ++tries) {
    struct stat left;
    if (::fstatat(o.dirfd, o.templeaf.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0) {
      // Something holds the name already. A leftover of a killed run of this user is removed
      // by name (never opened for writing); anything else is not the run's to take.
      std::string linkto;
      if (S_ISLNK(left.st_mode)) {
        char to[4096];
        const ssize_t n = ::readlinkat(o.dirfd, o.templeaf.c_str(), to, sizeof to - 1);
        linkto.assign(to, n > 0 ? size_t(n) : 0);
      }
      if (const std::string no = notleftover(left, linkto); !no.empty()) return cantcreate(no);
      const int fd = ::openat(o.dirfd, o.templeaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;  // gone meanwhile: look again
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return refuse(2, named + " is being written by another encoder");
      }
      const bool same = stillnamed(o.dirfd, o.templeaf, fd);
      const int removed = same ? ::unlinkat(o.dirfd, o.templeaf.c_str(), 0) : 0;
      const int error = errno;
      ::close(fd);
      if (removed != 0) return cantcreate(std::strerror(error));
      continue;
    }
    if (errno != ENOENT) return cantcreate(std::strerror(errno));
    const int fd = ::openat(o.dirfd, o.templeaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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
    // The new stream keeps an existing output's permissions.
    if (existed) ::fchmod(fd, st.st_mode & 07777);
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

bool outputearlier(int unit) { return outputs[unit].earlier; }

std::string partialname(const std::string& out) { return resolved(out) + partialsuffix; }

bool outputsettle(int how, std::string& why, int unit) {
  why.clear();
  bool ok = true;
  heldoutput& o = outputs[unit];
  const std::string& temporary = o.temporary;
  if (temporary.empty()) {
    unitclose(unit);
  } else if (how == settlebeside) {
    if (!unitclose(unit)) {
      why = "can't write " + inquotes(temporary) + ": " + std::strerror(errno);
      ok = false;
    }
  } else if (how == settledrop) {
    unitclose(unit);
    droptemporary(o);
  } else {
    // On the disk before it replaces the earlier file.
    if (!ondisk(unit, o) || !unitclose(unit)) {
      why = "can't write " + inquotes(temporary) + ": " + std::strerror(errno) + "; the new file is kept as " +
            inquotes(temporary) + (o.earlier ? ", " + inquotes(o.target) + " is left as it was" : "");
      ok = false;
    } else if (::renameat(o.dirfd, o.templeaf.c_str(), o.dirfd, o.leaf.c_str()) != 0) {
      why = "can't move " + inquotes(temporary) + " to " + inquotes(o.target) + ": " + std::strerror(errno) +
            "; the new " + (unit == unitstream ? "stream" : "file") + " is " + inquotes(temporary);
      ok = false;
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
  streamat = how == settledrop ? "" : s.temporary.empty() || how == settlemove ? s.target : s.temporary;
  if (how != settlemove) {
    for (int unit : {unitstream, unitscd}) {
      std::string why;
      if (!outputsettle(how, why, unit)) whys.push_back(why);
    }
    return whys.empty();
  }
  const bool list = !l.temporary.empty();
  // Where the files are when they cannot move, said with each failure.
  const auto where = [&] {
    std::string t;
    if (!s.temporary.empty())
      t = "; the new stream is kept as " + inquotes(s.temporary) +
          (s.earlier ? " and the earlier stream " + inquotes(s.target) + " is left as it was" : "");
    if (list) t += (t.empty() ? "; " : ", ") + std::string("its scene-change list as ") + inquotes(l.temporary);
    return t;
  };
  // Both on the disk (and closed cleanly) before either moves.
  for (int unit : {unitstream, unitscd}) {
    heldoutput& o = outputs[unit];
    if (!ondisk(unit, o) || !unitclose(unit)) {
      const std::string name = o.temporary.empty() ? o.target : o.temporary;
      whys.push_back("can't write " + inquotes(name) + ": " + std::strerror(errno) + where());
      streamat = s.temporary.empty() ? s.target : s.temporary;
      for (int u : {unitstream, unitscd}) {
        std::string why;
        outputsettle(settlebeside, why, u);
      }
      return false;
    }
  }
  const auto hook = [](int step) {
    if (outputmovehook) outputmovehook(step);
  };
  hook(0);
  // The earlier list aside first: no moment shows the new stream beside it.
  struct stat st;
  const std::string aside = l.leaf + earliersuffix;
  bool setaside = list && ::fstatat(l.dirfd, l.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                  ::renameat2(l.dirfd, l.leaf.c_str(), l.dirfd, aside.c_str(), RENAME_NOREPLACE) == 0;
  hook(1);
  bool ok = true;
  if (!s.temporary.empty() && ::renameat(s.dirfd, s.templeaf.c_str(), s.dirfd, s.leaf.c_str()) != 0) {
    whys.push_back("can't move " + inquotes(s.temporary) + " to " + inquotes(s.target) + ": " + std::strerror(errno) +
                   where());
    if (setaside) ::renameat(l.dirfd, aside.c_str(), l.dirfd, l.leaf.c_str());
    setaside = false;
    streamat = s.temporary;
    ok = false;
  }
  hook(2);
  if (ok && list && ::renameat(l.dirfd, l.templeaf.c_str(), l.dirfd, l.leaf.c_str()) != 0) {
    whys.push_back("can't move " + inquotes(l.temporary) + " to " + inquotes(l.target) + ": " + std::strerror(errno) +
                   "; the new stream's scene-change list is " + inquotes(l.temporary) +
                   (setaside ? ", the earlier list " + inquotes(l.target + earliersuffix) : ""));
    setaside = false;
    ok = false;
  }
  hook(3);
  if (setaside) ::unlinkat(l.dirfd, aside.c_str(), 0);
  for (heldoutput* o : {&s, &l}) {
    releaseheld(*o);
    o->temporary.clear();
  }
  return ok;
}

void outputrecover(const std::string& out, const std::string& scd, bool listtoo, std::vector<std::string>& done) {
  if (scd.empty()) return;
  place l;
  std::string why;
  if (!findplace(scd, true, l, why)) return;
  const std::string aside = l.leaf + earliersuffix, listpart = l.leaf + partialsuffix;
  // Temporary files that an encoder holds belong to a run still going: nothing is touched.
  // Nothing is moved onto a file either: the place a list is put back or moved to is empty in
  // what a killed move leaves.
  place s;
  struct stat st;
  if (leftover(l.dirfd, aside) && !heldbyanother(l.dirfd, listpart) && findplace(out, true, s, why)) {
    const std::string streampart = s.leaf + partialsuffix;
    const bool streammoved = ::fstatat(s.dirfd, streampart.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
    const bool streamheld = !streammoved && heldbyanother(s.dirfd, streampart);
    closefd(s.dirfd);
    if (!streammoved) {
      if (!streamheld && ::renameat2(l.dirfd, aside.c_str(), l.dirfd, l.leaf.c_str(), RENAME_NOREPLACE) == 0)
        done.push_back("put the earlier scene-change list back as " + inquotes(scd) +
                       ": the run that was to replace it was killed before its stream took the place of " +
                       inquotes(out));
    } else if (leftover(l.dirfd, listpart)) {
      if (::renameat2(l.dirfd, listpart.c_str(), l.dirfd, l.leaf.c_str(), RENAME_NOREPLACE) == 0) {
        ::unlinkat(l.dirfd, aside.c_str(), 0);
        done.push_back("moved " + inquotes(l.folder + "/" + listpart) + " into place as " + inquotes(scd) +
                       ", the scene-change list of the stream " + inquotes(out) +
                       ": the run that made them was killed between their moves");
      }
    } else if (::fstatat(l.dirfd, l.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // Both moved; only the earlier list was still to go.
      ::unlinkat(l.dirfd, aside.c_str(), 0);
    }
  }
  // A list of a run that was killed or failed goes with its stream's temporary file, which the
  // run takes over too.
  if (!listtoo && leftover(l.dirfd, listpart) && !heldbyanother(l.dirfd, listpart))
    ::unlinkat(l.dirfd, listpart.c_str(), 0);
  closefd(l.dirfd);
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
    if (S_ISLNK(st.st_mode))
      return named + " is a symbolic link (to " + inquotes(p.linkto) +
             "), and the run writes its log through no link: give the log's own name";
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
