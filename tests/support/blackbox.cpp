/*
 * Runs programs and the ffmpeg tools as child processes for black-box tests, collecting stdout,
 * stderr and exit status under a time bound. runcommand forks, redirects the standard streams,
 * then drains both outputs with poll until both end or the deadline passes. A progfolder copies
 * the programs into a private temporary folder and runs them there: program() waits for the run,
 * while startostrel() returns the pid for interrupt() to signal and reap. The other helpers read
 * and write files, check the summary line at the end of stderr, and inspect streams with ffmpeg
 * and ffprobe.
 */
#include "tests/support/blackbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

extern char** environ;
namespace fs = std::filesystem;

namespace {
// A pseudo-terminal as a pipe pair: [0] the side the test reads, [1] the program's stdout.
void openterminal(int fds[2]) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    throw std::runtime_error("no pseudo-terminal");
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw std::runtime_error("can't open the pseudo-terminal");
  termios t{};
  tcgetattr(slave, &t);
  // Clearing OPOST passes bytes unchanged, so "\n" stays one byte instead of becoming "\r\n".
  t.c_oflag &= ~(tcflag_t)OPOST;
  tcsetattr(slave, TCSANOW, &t);
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 24;
  // A program that asks the terminal for its size sees 80 columns by 24 rows.
  ioctl(slave, TIOCSWINSZ, &ws);
  // The master side is read by the test; the slave side becomes the child's stdout and is closed
  // in the parent after the fork.
  fds[0] = master;
  fds[1] = slave;
}
}  // namespace

runresult runcommand(const std::vector<std::string>& argv, const std::string& dir,
                     const std::vector<std::string>& env, int timeoutsecs, int terminal) {
  runresult r;
  int outpipe[2], errpipe[2];
  // Every descriptor is opened with O_CLOEXEC, so after exec the child keeps only the dup2 copies
  // on 0, 1 and 2.
  if (terminal) openterminal(outpipe);
  else if (pipe2(outpipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(errpipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Both outputs on the one terminal: the error pipe stays, unwritten, and ends with the program.
  const int errto = terminal == bothonterminal ? outpipe[1] : errpipe[1];
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(outpipe[1], 1);
    dup2(errto, 2);
    // A failed chdir exits with 127, the same status as a failed exec.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    // putenv runs after the fork, so the entries change only the child's environment.
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent must drop its write ends; otherwise its own copies would keep the pipes open and a
  // read would never see the end.
  close(outpipe[1]);
  close(errpipe[1]);
  pollfd fds[2] = {{outpipe[0], POLLIN, 0}, {errpipe[0], POLLIN, 0}};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutsecs);
  int open_fds = 2;
  bool killed = false;
  char buf[65536];
  while (open_fds > 0) {
    // The remaining time is recomputed on each pass, so one poll never waits past the deadline.
    int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now()).count();
    // At the deadline the child is killed and any output not yet read is left unread.
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    int n = poll(fds, 2, left);
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; i++) {
      // POLLHUP and POLLERR are also read, so that a closed output returns zero or an error once
      // and is then closed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? r.out : r.err).append(buf, (size_t)got);
      } else {
        // Zero or an error ends that output; once both have ended, the loop stops.
        close(fds[i].fd);
        fds[i].fd = -1;
        open_fds--;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  // Reaps the child; after SIGKILL this returns promptly.
  waitpid(pid, &status, 0);
  if (killed) {
    // 124 + 128 = 252. If the child neither exited nor was signalled, status keeps its default of
    // -1.
    r.status = 124 + 128;
    r.err += "\n(killed: still running after " + std::to_string(timeoutsecs) + " s, waiting for " + argv[0] +
             " to end)\n";
  }
  else if (WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    r.status = 128 + WTERMSIG(status);
  return r;
}

progfolder::progfolder() {
  // mkdtemp replaces the XXXXXX in place, which works because data() is writable.
  std::string tmpl = (fs::temp_directory_path() / "ostrel-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  // The programs and our libraries; never a KJ.ini or scratch file of the build folder.
  for (const auto& e : fs::directory_iterator(OSTREL_PROGDIR)) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    bool program = name == "ostrel" || name == "ostrelfront";
    // Keeps names that end in ".dll" and have something before it: "a.dll" (5 chars) is copied,
    // while a bare ".dll" is not.
    bool library = name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0;
    if (program || library)
      fs::copy_file(e.path(), fs::path(dir_) / name, fs::copy_options::overwrite_existing);
  }
}

progfolder::~progfolder() {
  // Setting this variable leaves the folder on disk for inspection.
  if (std::getenv("OSTREL_KEEP_TEST_FOLDERS")) return;
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(dir_, ec);
}

void progfolder::write(const std::string& name, const std::string& text) const {
  writefile(path(name), text);
}

bool progfolder::exists(const std::string& name) const { return fs::exists(path(name)); }

std::string progfolder::read(const std::string& name) const { return readfile(path(name)); }

runresult progfolder::program(const std::string& name, const std::vector<std::string>& args,
                              const std::vector<std::string>& env) const {
  // argv[0] is a full path containing '/', so execvp does not search PATH.
  std::vector<std::string> argv{path(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  // The defaults come first; because putenv applies entries in order, a caller's entry with the
  // same name overrides them.
  std::vector<std::string> e{"OSTREL_TIMESCALE=0", "OSTREL_HEADLESS=1"};
  e.insert(e.end(), env.begin(), env.end());
  return runcommand(argv, dir_, e);
}

runresult progfolder::ostrel(const std::vector<std::string>& args,
                             const std::vector<std::string>& env) const {
  return program("ostrel", args, env);
}

pid_t progfolder::startostrel(const std::vector<std::string>& args, const std::string& outname,
                              const std::vector<std::string>& env) const {
  // Both paths are built before the fork, so the child only reads them.
  const std::string prog = path("ostrel"), out = path(outname);
  std::vector<std::string> e{"OSTREL_TIMESCALE=0", "OSTREL_HEADLESS=1"};
  e.insert(e.end(), env.begin(), env.end());
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    int outfd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // If /dev/null or the output file cannot be opened, or the chdir fails, the child exits with
    // 127.
    if (devnull < 0 || outfd < 0 || chdir(dir_.c_str()) != 0) _exit(127);
    dup2(devnull, 0);
    dup2(outfd, 1);
    dup2(devnull, 2);
    for (const auto& v : e) putenv(const_cast<char*>(v.c_str()));
    std::vector<char*> argv{const_cast<char*>(prog.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv takes the path as given, with no PATH search.
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The caller must reap this pid, for example through interrupt().
  return pid;
}

int interrupt(pid_t pid) {
  kill(pid, SIGINT);
  int status = 0;
  // Checks without blocking every 2000 µs, for at most runbound seconds.
  const auto ended = waitfor([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                             "the run (pid " + std::to_string(pid) + ") to end after SIGINT", runbound * 1000, 2000);
  if (!ended) {
    ADD_FAILURE() << ended.message();
    kill(pid, SIGKILL);
    // After the forced kill the child is reaped, so no zombie is left.
    waitpid(pid, &status, 0);
    return -1;
  }
  // Uses the same encoding as runcommand: the exit status, or 128 + the signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string readfile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened yields an empty string.
  s << f.rdbuf();
  return s.str();
}

void writefile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  // The stream state is checked after the write, so a failed open or write both throw.
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string described(const runresult& r) {
  // out and err are joined as they are, with no line end added between them.
  return "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "stderr:\n" + r.err;
}

std::string beforesummary(const std::string& err) {
  static const std::regex summary(
      "ostrel: (\"[^\n]*\"|the new stream): [0-9]+ bytes, [0-9]+( of [0-9]+)? frames? "
      "\\([0-9]+:[0-9]{2}:[0-9]{2}\\.[0-9]{2}\\), [0-9]+ kbit/s on average(; log \"[^\n]*\")?; the run "
      "took [0-9]+:[0-9]{2}:[0-9]{2}\n|"
      "ostrel: no new stream written(; log \"[^\n]*\")?; the run took [0-9]+:[0-9]{2}:[0-9]{2}\n");
  // Finds the start of the last line while skipping the final character: for "a\nb\n", rfind from
  // index 2 finds 1, so cut is 2 and the last line is "b\n". With no earlier line end, npos + 1
  // wraps to 0 and the whole text counts as one line.
  const size_t cut = err.size() < 2 ? 0 : err.rfind('\n', err.size() - 2) + 1;
  // regex_match must cover the whole last line, including its line end.
  if (!std::regex_match(err.substr(cut), summary)) return err + "(no summary line at the end)";
  return err.substr(0, cut);
}

bool scratchleft(const progfolder& pf) {
  // Checks only the folder's top level, not its subfolders.
  for (const auto& e : std::filesystem::directory_iterator(pf.dir()))
    if (e.path().extension() == ".dbs") return true;
  return false;
}

runresult makevideo(const std::string& path, const std::string& lavfi, int frames,
                    const std::vector<std::string>& encode) {
  std::vector<std::string> a{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", lavfi, "-frames:v",
                             std::to_string(frames)};
  bool codec = false;
  // A "-c:v" from the caller replaces the default; otherwise libx264 is placed before the caller's
  // options.
  for (const std::string& e : encode) codec = codec || e == "-c:v";
  if (!codec) a.insert(a.end(), {"-c:v", "libx264"});
  a.insert(a.end(), encode.begin(), encode.end());
  // ffmpeg takes the output path as its last argument.
  a.push_back(path);
  return runcommand(a);
}

bool decodesclean(const std::string& m2v, std::string* why) {
  // -xerror with -err_detect explode stops at the first decoding error; "-f null -" decodes
  // without writing any output.
  runresult r = runcommand({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-err_detect",
                            "explode", "-i", m2v, "-f", "null", "-"});
  // Any printed text counts as a failure, even when the status is 0.
  bool ok = r.status == 0 && r.err.empty() && r.out.empty();
  if (!ok && why) *why = "status " + std::to_string(r.status) + ": " + r.err + r.out;
  return ok;
}

std::vector<std::string> probetypes(const std::string& m2v) {
  runresult r = runcommand({"ffprobe", "-v", "error", "-show_frames", m2v});
  std::vector<std::string> v;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("pict_type=", 0) == 0) v.push_back(line.substr(10));
  return v;
}
