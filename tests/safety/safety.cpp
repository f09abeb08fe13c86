/*
 * Helpers for the safety tests that run the program and shape its inputs. A liverun forks the
 * program in its folder with the signal state a shell gives, stdin on /dev/null, stdout on a pipe
 * or /dev/null and stderr in an unlinked file; a test can then read lines, stop, resume, signal
 * and reap it. The /proc helpers find which descriptors of a run lead to a file and how far it has
 * read. The rest build y4m clips and damaged MPEG-2 streams, parse the program's damage warning
 * and mount scratch filesystems.
 */
#include "tests/safety/safety.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

liverun::liverun(const progfolder& pf, const std::vector<std::string>& args, bool readout,
                 const std::vector<std::string>& env) {
  int outpipe[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe's own descriptors out of the program; the dup2 copies on 1 and 2 do
  // not inherit the flag, so only those survive execv.
  if (readout && pipe2(outpipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string errname = pf.path("stderr-" + std::to_string(getpid()) + ".txt");
  // The name carries the test's pid so concurrent test processes sharing a folder do not collide;
  // unlinking at once leaves the open descriptor readable by err() while a listing of the folder
  // never shows the file.
  errfd_ = open(errname.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  unlink(errname.c_str());  // never part of the folder's files
  if (errfd_ < 0) throw std::runtime_error("no stderr file");
  // The defaults come first: putenv of a name already set replaces it, so an entry in env with the
  // same name overrides them.
  std::vector<std::string> all{"OSTREL_TIMESCALE=0", "OSTREL_HEADLESS=1"};
  all.insert(all.end(), env.begin(), env.end());
  const std::string prog = pf.path("ostrel");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(readout ? outpipe[1] : devnull, 1);
    dup2(errfd_, 2);
    // The signals as a shell leaves them for a program it starts.
    ::signal(SIGPIPE, SIG_DFL);
    // A forked child inherits the test process's signal mask and any ignored SIGPIPE, and both
    // survive exec; resetting them makes the run see signals as it would from a shell.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Codes 120 and 121 mark a failed chdir or exec; _exit keeps the forked copy from running the
    // test process's exit handlers.
    if (chdir(pf.dir().c_str()) != 0) _exit(120);
    // putenv keeps pointers into all, which stay valid because the child only execs or exits after
    // this.
    for (const auto& e : all) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(prog.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(prog.c_str(), argv.data());
    _exit(121);
  }
  if (readout) {
    // Without closing the write end here, read on the pipe would never return 0 after the run
    // ends.
    close(outpipe[1]);
    out_ = outpipe[0];
  }
}

liverun::~liverun() {
  // A run never reaped is killed and reaped so no process or zombie outlives the test.
  if (status_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  closeout();
  if (errfd_ >= 0) close(errfd_);
}

// Complete lines are served from pending_ first; otherwise it polls for the time left and appends
// what arrives, so a partial line waits in pending_. It returns false on timeout, end of file or a
// closed pipe.
bool liverun::readline(std::string& line, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    if (out_ < 0) return false;
    int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    pending_.append(buf, (size_t)n);
  }
}

void liverun::closeout() {
  // After this wait() stops draining, and a program still writing to stdout meets a pipe with no
  // reader.
  if (out_ >= 0) close(out_);
  out_ = -1;
}

void liverun::signal(int sig) {
  // Only an unreaped run is signalled, so a pid reused after the reap is never hit.
  if (pid_ > 0 && status_ < 0) kill(pid_, sig);
}

namespace {

// The exit status of a run as waitpid gave it: its code, or 128 + the signal that ended it.
int exitstatus(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1; }

}  // namespace

void liverun::pause() {
  if (pid_ <= 0 || status_ >= 0) return;
  // The WUNTRACED wait returns only once the run is stopped, so /proc reads after pause() see it
  // still.
  kill(pid_, SIGSTOP);
  int st = 0;
  // A run that ended before the stop is reaped by this wait: keep its status for wait().
  if (waitpid(pid_, &st, WUNTRACED) == pid_ && !WIFSTOPPED(st)) status_ = exitstatus(st);
}

void liverun::resume() { signal(SIGCONT); }

// Seconds from sending sig to the run's end; status gets wait()'s result.
double liverun::stopin(int sig, int& status) {
  const auto t0 = std::chrono::steady_clock::now();
  signal(sig);
  status = wait();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// It polls waitpid every 2 ms until the deadline; on timeout it records a test failure, returns -1
// and leaves status_ negative, so the destructor kills the run.
int liverun::wait(int secs) {
  if (status_ >= 0) return status_;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
  int st = 0;
  for (;;) {
    // Keep the pipe drained: a run blocked on a full pipe never ends.
    if (out_ >= 0) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) {
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n > 0) pending_.append(buf, (size_t)n);
      }
    }
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "waited " << secs << " s for the run (pid " << pid_ << ") to end";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  status_ = exitstatus(st);
  return status_;
}

// The descriptor's offset is shared with the child and moved by its writes; pread from offset 0
// reads everything written so far regardless.
std::string liverun::err() {
  std::string s;
  char buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = pread(errfd_, buf, sizeof buf, at);
    if (n <= 0) break;
    s.append(buf, (size_t)n);
    at += n;
  }
  return s;
}

long long filesize(const std::string& path) {
  struct stat st;
  // -1 when the path does not exist.
  return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

namespace {
// The descriptor numbers of the run that lead to path.
std::vector<std::string> descriptorsof(pid_t pid, const std::string& path) {
  std::vector<std::string> fds;
  struct stat want;
  if (stat(path.c_str(), &want) != 0) return fds;
  std::error_code ec;
  // Matching by device and inode through the /proc links finds the file under any name; the
  // error_code form gives an empty list for a run that has ended instead of throwing.
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    struct stat st;
    if (stat(e.path().c_str(), &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino)
      fds.push_back(e.path().filename().string());
  }
  return fds;
}
}  // namespace

bool hasopen(pid_t pid, const std::string& path) { return !descriptorsof(pid, path).empty(); }

// The largest pos among the run's descriptors on path, or -1 when it has none open.
long long fileoffset(pid_t pid, const std::string& path) {
  long long most = -1;
  for (const std::string& fd : descriptorsof(pid, path)) {
    std::string info = readfile("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
    size_t at = info.find("pos:");
    if (at != std::string::npos) most = std::max(most, std::atoll(info.c_str() + at + 4));
  }
  return most;
}

// Luma bytes fall in 16..215; the chroma loop writes height rows of width/2 bytes, the size of
// both 4:2:0 planes together. Each frame shifts the pattern by k so frames differ.
std::string y4mclip(int width, int height, int frames) {
  std::string s = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                  " F25:1 Ip A1:1 C420jpeg\n";
  for (int k = 0; k < frames; k++) {
    s += "FRAME\n";
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) s += (char)(16 + ((x + 3 * k) ^ (y + k)) % 200);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width / 2; x++) s += (char)(128 + ((x + y + k) & 31) - 16);
  }
  return s;
}

// Byte offset of frame k's FRAME line in y4mclip's output for even widths: 352x288 gives 6 +
// 152064 = 152070 bytes per frame.
long long y4mframe(int width, int height, int k) {
  const std::string head = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                           " F25:1 Ip A1:1 C420jpeg\n";
  return (long long)head.size() + (long long)k * (6 + (long long)width * height * 3 / 2);
}

// Links and entries that are not regular files are recorded by a marker, so comparing two
// snapshots shows any file added, removed, retargeted or changed.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(e.path(), dir).string();
    if (e.is_symlink())
      files[name] = "<link to " + fs::read_symlink(e.path()).string() + ">";
    else if (e.is_regular_file())
      files[name] = readfile(e.path().string());
    else
      files[name] = "<not a file>";
  }
  return files;
}

// The file is cut halfway between where the paused run reads and its end: size 1000 read to 200
// leaves 600 bytes, so the run meets the cut later.
void cutaheadofrun(liverun& run, const std::string& path) {
  run.pause();
  const long long size = filesize(path);
  const long long at = fileoffset(run.pid(), path);
  ASSERT_GT(at, 0);
  ASSERT_LT(at, size / 2) << "the run read too far before the test could hold it";
  ASSERT_EQ(truncate(path.c_str(), (at + size) / 2), 0);
  run.resume();
}

// The number right after the first prefix, or -1 when the prefix is absent.
int countafter(const std::string& text, const std::string& prefix) {
  size_t at = text.find(prefix);
  if (at == std::string::npos) return -1;
  return std::atoi(text.c_str() + at + prefix.size());
}

int occurrences(const std::string& text, const std::string& piece) {
  int n = 0;
  // Searching again from at + 1 counts overlapping pieces: "aa" occurs twice in "aaa".
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
  return n;
}

void makedamaged(const progfolder& pf, const std::string& name, int flips) {
  runresult made = runcommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                               "testsrc2=size=352x288:rate=25", "-frames:v", "100", "-c:v", "mpeg2video", "-b:v",
                               "2M", "-g", "12", "-bf", "2", pf.path(name)});
  ASSERT_EQ(made.status, 0) << made.err;
  std::string bytes = pf.read(name);
  // A fixed seed flips the same bits every time; no flip touches the first 2000 bytes.
  std::mt19937 pick(53);
  for (int k = 0; k < flips; ++k) {
    const size_t at = 2000 + pick() % (bytes.size() - 2000);
    bytes[at] = char(bytes[at] ^ (1 << (pick() % 8)));
  }
  pf.write(name, bytes);
}

int damagepicture(const progfolder& pf, const std::string& name, int from) {
  // The packets: time stamp, size, place in the file, flags (K a key picture).
  const runresult probe = runcommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "packet=pts,pos,size,flags", "-of", "csv=p=0", pf.path(name)});
  EXPECT_EQ(probe.status, 0) << probe.err;
  struct packet {
    long long pts, size, pos;
    bool key;
  };
  std::vector<packet> packets;
  std::istringstream lines(probe.out);
  for (std::string l; std::getline(lines, l);) {
    packet p{};
    char flags[16] = {};
    if (std::sscanf(l.c_str(), "%lld,%lld,%lld,%15s", &p.pts, &p.size, &p.pos, flags) == 4) {
      p.key = std::strchr(flags, 'K') != nullptr;
      packets.push_back(p);
    }
  }
  std::vector<long long> shown;
  for (const packet& p : packets) shown.push_back(p.pts);
  std::sort(shown.begin(), shown.end());
  // Display order comes from the sorted time stamps; the first non-key packet over 600 bytes among
  // display frames from..from+39 is hit at six points in its middle, pos + size/3 + k*size/21, so
  // size 2100 gives offsets 800, 900, ..., 1300.
  for (int want = from; want < from + 40 && size_t(want) < shown.size(); ++want)
    for (const packet& p : packets)
      if (!p.key && p.pts == shown[size_t(want)] && p.size > 600) {
        std::string bytes = pf.read(name);
        for (long long k = 1; k <= 6; ++k) {
          const size_t at = size_t(p.pos + p.size / 3 + k * p.size / 21);
          bytes[at] = char(bytes[at] ^ 0x5a);
        }
        pf.write(name, bytes);
        return want;
      }
  ADD_FAILURE() << "no picture of more than 600 bytes from frame " << from << " on in " << name << ":\n"
                << probe.out.substr(0, 500);
  return -1;
}

// Returns the count of damaged frames the warning gives, or -1 without it; the warning must appear
// once on stderr and as the same line in the log, and frames gets the listed numbers, at most ten.
int damagedframes(const runresult& r, const std::string& log, const std::string& input, std::vector<int>& frames) {
  frames.clear();
  const std::string lead = "ostrel: WARNING, ";
  const std::string what = " of " + input + " came from the source damaged (its decoder reported errors and "
                           "concealed them): frame";
  size_t at = r.err.find(what);
  if (at == std::string::npos) return -1;
  const size_t start = r.err.rfind(lead, at);
  const size_t end = r.err.find('\n', at);
  EXPECT_NE(start, std::string::npos);
  const std::string line = r.err.substr(start + lead.size(), end - start - lead.size());
  EXPECT_EQ(occurrences(r.err, what), 1) << r.err;
  EXPECT_NE(log.find(" WARNING, " + line + "\n"), std::string::npos) << log;
  // The line begins with the count, so stoi reads it and stops at the first space.
  const int n = std::stoi(line);
  std::string numbers = line.substr(line.find(": frame") + 7);
  if (!numbers.empty() && numbers[0] == 's') numbers.erase(0, 1);  // "frames", or "frame" of one
  std::istringstream list(numbers);
  for (int f; list >> f;) {
    frames.push_back(f);
    list.ignore(1);  // the comma
    if (list.peek() == ' ') list.ignore(1);
    if (list.peek() == 'a') break;  // "and N more"
  }
  EXPECT_EQ(int(frames.size()), std::min(n, 10)) << line;
  EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end())) << line;
  if (n > 10) {
    EXPECT_NE(line.find(" and " + std::to_string(n - 10) + " more"), std::string::npos) << line;
  }
  return n;
}

scratchmount::scratchmount(const std::string& at, const char* type, const char* options) : at_(at) {
  fs::create_directory(at);
  // The filesystem type doubles as the mount source; a failure is kept with errno's text for the
  // test to report.
  mounted_ = mount(type, at.c_str(), type, 0, options) == 0;
  if (!mounted_) why_ = std::strerror(errno);
}

scratchmount::~scratchmount() {
  // MNT_DETACH detaches the mount even while files on it are still open.
  if (mounted_) umount2(at_.c_str(), MNT_DETACH);
}
