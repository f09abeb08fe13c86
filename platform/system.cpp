#include "platform/system.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <thread>

#include "platform/queue.h"
#include "platform/threadcause.h"

extern char** environ;

void openstandardfiles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is fd: those below it are open.
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) opened = ::open("/", O_PATH | O_DIRECTORY);  // reads and writes fail there
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

namespace {
std::mutex cmdlock;
std::string forcedcommand;

// The thread that waits for the signals (its kernel thread id), 0 until it runs.
std::atomic<pid_t> signaltid{0};

// SIGPIPE arises in the thread whose write failed; it goes on to the signal thread, which
// has it blocked and waits for it. Only async-signal-safe calls here.
void relaypipe(int) {
  const int saved = errno;
  const pid_t tid = signaltid.load();
  if (tid != 0) syscall(SYS_tgkill, getpid(), tid, SIGPIPE);
  errno = saved;
}
}  // namespace

std::string programpath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, (size_t)n);
}

std::string programdir() {
  std::string p = programpath();
  size_t k = p.rfind('/');
  return k == std::string::npos ? std::string() : p.substr(0, k + 1);
}

bool filedate(const std::string& path, int& year, int& month, int& day) {
  struct statx sx {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return false;
  time_t t = (sx.stx_mask & STATX_BTIME) ? (time_t)sx.stx_btime.tv_sec : (time_t)sx.stx_mtime.tv_sec;
  struct tm local {};
  if (!localtime_r(&t, &local)) return false;
  year = local.tm_year + 1900;
  month = local.tm_mon + 1;
  day = local.tm_mday;
  return true;
}

void setshutdowncommand(const std::string& command) {
  std::lock_guard<std::mutex> g(cmdlock);
  forcedcommand = command;
}

bool poweroff(std::string& why) {
  std::string cmd;
  if (const char* e = std::getenv("OSTREL_SHUTDOWN_CMD"); e && *e) cmd = e;
  {
    std::lock_guard<std::mutex> g(cmdlock);
    if (!forcedcommand.empty()) cmd = forcedcommand;
  }
  if (cmd.empty()) cmd = "systemctl poweroff";
  const char* args[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(args), environ);
  if (rc != 0) {
    why = "can't run \"" + cmd + "\": " + std::strerror(rc);
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  why = "\"" + cmd + "\" failed with status " +
        std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return false;
}

bool closeonsignals(std::string* why) {
  static std::once_flag once;
  static bool started = false;
  static const char* failure = "";
  // (Nothing may leave the function call_once runs: an exception through the C library's
  // pthread_once needs memory that may be what ran out.)
  std::call_once(once, []() noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Signals that would kill the run outright without a word: the user signals mean nothing
    // here, and a file grown past the size limit (ulimit -f) is a failed write like a full disk.
    for (int sig : {SIGUSR1, SIGUSR2, SIGXFSZ}) signal(sig, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = relaypipe;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &sa, nullptr);
    try {
      std::thread([set]() mutable {
        // This thread takes SIGPIPE only by waiting for it.
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        signaltid = static_cast<pid_t>(syscall(SYS_gettid));
        for (;;) {
          int sig = 0;
          if (sigwait(&set, &sig) != 0) continue;
          postclose(sig == SIGHUP    ? closehangup
                    : sig == SIGPIPE ? closepipe
                    : sig == SIGQUIT ? closequit
                                     : closeasked);
        }
      }).detach();
      started = true;
    } catch (const std::system_error& e) {
      // (EAGAIN both for a stack that is not to be had and for the limit of threads.)
      failure = threadcausetext(threadstartcause(e.code().value(), 1));
    } catch (const std::bad_alloc&) {
      failure = threadcausetext(causememory);
    }
    if (!started) {
      // No thread to take them (no memory): the signals act as they would without us.
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      signal(SIGPIPE, SIG_DFL);
    }
  });
  if (!started && why) *why = failure;
  return started;
}

bool fileidof(const std::string& path, fileid& id) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  return true;
}

std::vector<fileid> mappedfiles() {
  // /proc/self/maps: "start-end perms offset major:minor inode path", device numbers in hex.
  std::vector<fileid> ids;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range, perms, offset, dev;
    unsigned long long inode = 0;
    if (!(in >> range >> perms >> offset >> dev >> inode) || inode == 0) continue;
    const size_t colon = dev.find(':');
    if (colon == std::string::npos) continue;
    const unsigned major = static_cast<unsigned>(std::strtoul(dev.c_str(), nullptr, 16));
    const unsigned minor = static_cast<unsigned>(std::strtoul(dev.c_str() + colon + 1, nullptr, 16));
    fileid id{static_cast<uint64_t>(makedev(major, minor)), inode};
    bool known = false;
    for (const fileid& k : ids) known = known || k == id;
    if (!known) ids.push_back(id);
  }
  return ids;
}

bool samefile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  fileid ia, ib;
  if (fileidof(a, ia) && fileidof(b, ib)) return ia == ib;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec), cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  return !ca.empty() && ca == cb;
}

std::vector<std::string> foldernames(const std::string& dir) {
  std::vector<std::string> names;
  struct closer {
    DIR* d;
    ~closer() {
      if (d) ::closedir(d);
    }
  } folder{::opendir(dir.c_str())};
  if (!folder.d) return names;
  while (const dirent* e = ::readdir(folder.d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  return names;
}

bool isregularfile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool stderrterminal() { return isatty(STDERR_FILENO) == 1; }

bool stderronstdout() {
  struct stat out {}, err {};
  return fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 && out.st_dev == err.st_dev &&
         out.st_ino == err.st_ino;
}

int renamenoreplace(int dirfd, const std::string& from, const std::string& to) {
  if (::renameat2(dirfd, from.c_str(), dirfd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat st;
  if (::fstatat(dirfd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(dirfd, from.c_str(), dirfd, to.c_str());
}

int renameexchange(int dirfd, const std::string& a, const std::string& b) {
  return ::renameat2(dirfd, a.c_str(), dirfd, b.c_str(), RENAME_EXCHANGE);
}

int unnamedfile(int dirfd, unsigned mode) { return ::openat(dirfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode); }

int nameunnamed(int fd, int dirfd, const std::string& leaf) {
  // By the descriptor's entry in /proc (AT_EMPTY_PATH would need a privilege).
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), dirfd, leaf.c_str(), AT_SYMLINK_FOLLOW);
}

bool settag(int fd, const char* name, const std::string& value) {
  return fd >= 0 && ::fsetxattr(fd, name, value.data(), value.size(), 0) == 0;
}

bool gettag(int fd, const char* name, std::string& value) {
  char buffer[4096];
  const ssize_t n = ::fgetxattr(fd, name, buffer, sizeof buffer);
  if (n < 0) return false;
  value.assign(buffer, size_t(n));
  return true;
}

void droptag(int fd, const char* name) {
  if (fd >= 0) ::fremovexattr(fd, name);
}

int processnumber() { return int(::getpid()); }

void stopself() { ::raise(SIGSTOP); }
