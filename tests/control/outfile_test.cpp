// The end of a run's output in this process: a stream and its scene-change list moved into
// place together, a run killed at every moment of that move (a child process) and the next run
// that finds what it left, names that no longer lead to the run's files when it moves them, and
// a stream that does not reach the disk whole; the end moves step by step: a run killed before
// each step and the next run, a file that takes a name between the last look and the move, and
// the permissions and mark of a new temporary file before it has a name.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "encoder/control/outfile.h"
#include "encoder/control/units.h"
#include "tests/support/blackbox.h"

namespace fs = std::filesystem;

// Every new name a file gets by linkat (the temporary file made without a name is given its name
// so) is seen here first, with the permissions and the mark that file has at that moment.
namespace {
struct linkseen {
  std::string name;  // the new name
  unsigned mode = 0;
  std::string mark;  // "" none
};
bool watchlinks = false;
std::vector<linkseen> links;
}  // namespace

extern "C" int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  using linkfn = int (*)(int, const char*, int, const char*, int);
  static const linkfn next = reinterpret_cast<linkfn>(dlsym(RTLD_NEXT, "linkat"));
  if (watchlinks) {
    linkseen seen;
    seen.name = newpath;
    struct stat st;
    if (::fstatat(olddirfd, oldpath, &st, (flags & AT_SYMLINK_FOLLOW) ? 0 : AT_SYMLINK_NOFOLLOW) == 0)
      seen.mode = st.st_mode & 07777;
    char value[512];
    const ssize_t n = ::getxattr(oldpath, "user.ostrel.temporary", value, sizeof value);
    if (n > 0) seen.mark.assign(value, size_t(n));
    links.push_back(seen);
  }
  return next(olddirfd, oldpath, newdirfd, newpath, flags);
}

namespace {

using files = std::map<std::string, std::string>;

// The regular files of a folder with their contents.
files contents(const std::string& dir) {
  files f;
  for (const auto& e : fs::directory_iterator(dir)) f[e.path().filename().string()] = readfile(e.path().string());
  return f;
}

struct outfile : ::testing::Test {
  std::string dir;
  void SetUp() override {
    dir = (fs::path(testing::TempDir()) / ("outfile-" + std::to_string(getpid()))).string();
    fs::remove_all(dir);
    fs::create_directories(dir);
    dir = fs::canonical(dir).string();  // as the run names its files: no link, no "//"
  }
  void TearDown() override {
    outputmovehook = nullptr;
    outputstephook = nullptr;
    watchlinks = false;
    std::vector<std::string> whys;
    std::string at;
    outputsettlepair(settledrop, whys, at);
    fs::remove_all(dir);
  }
  std::string path(const char* name) const { return dir + "/" + name; }
  void clear() const {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  }
  // A run's start: its stream and list open beside an earlier pair, the new bytes written.
  void newpair() {
    std::string why;
    ASSERT_EQ(outputopen(path("film.m2v"), why), 0) << why;
    ASSERT_EQ(outputopen(path("film_scd.txt"), why, unitscd, "scene-change list"), 0) << why;
    ASSERT_TRUE(unitwrite(unitstream, "new stream", 10));
    ASSERT_TRUE(unitwrite(unitscd, "new list", 8));
  }
};

// A run in a child process that opens the pair beside what the folder holds, writes it, and is
// killed (SIGKILL) after the hook's step at of the move (-1: before the move begins): the folder
// as a killed run leaves it, marks and all.
void killedrun(const outfile& t, int at) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string why;
    if (outputopen(t.path("film.m2v"), why) != 0 ||
        outputopen(t.path("film_scd.txt"), why, unitscd, "scene-change list") != 0 ||
        !unitwrite(unitstream, "new stream", 10) || !unitwrite(unitscd, "new list", 8))
      ::_exit(1);
    if (at < 0) ::raise(SIGKILL);
    outputmovehook = [at](int s) {
      if (s == at) ::raise(SIGKILL);
    };
    std::vector<std::string> whys;
    std::string where;
    outputsettlepair(settlemove, whys, where);
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended with " << status;
}

// What a folder shows may never pair a stream with a list that is not its own: at every step of
// the move the list in place (if any) is the stream's. A run killed at each step (or while it
// wrote) leaves what the next run on that output puts right before it starts, each thing it does
// said: the earlier pair when the stream had not moved, the new one when it had, and no file of
// the move left over (today a kill between the two moves leaves the new stream beside the
// earlier list, for good).
TEST_F(outfile, akilledmovenevershowsastreamwithanotherslist) {
  writefile(path("film.m2v"), "earlier stream");
  writefile(path("film_scd.txt"), "earlier list");
  newpair();
  int steps = 0;
  outputmovehook = [&](int s) {
    ++steps;
    const files now = contents(dir);
    const bool stream = now.count("film.m2v"), list = now.count("film_scd.txt");
    EXPECT_TRUE(stream);
    if (stream && list) {
      EXPECT_EQ(now.at("film.m2v").substr(0, 3), now.at("film_scd.txt").substr(0, 3)) << "step " << s;
    }
  };
  std::vector<std::string> whys;
  std::string at;
  EXPECT_TRUE(outputsettlepair(settlemove, whys, at));
  EXPECT_TRUE(whys.empty()) << whys.front();
  EXPECT_EQ(at, path("film.m2v"));
  EXPECT_EQ(steps, 4);
  EXPECT_EQ(contents(dir), (files{{"film.m2v", "new stream"}, {"film_scd.txt", "new list"}}));
  outputmovehook = nullptr;

  struct step {
    int at;            // the hook's step the kill comes after (-1 while the run wrote)
    bool moved;        // the stream had moved
    const char* said;  // the start of what the next run's recovery says it did ("" nothing)
    int removed;       // leftovers the next run's opens remove, each said
  };
  for (const step& k : {step{-1, false, "", 2}, step{0, false, "", 2},
                        step{1, false, "put the earlier scene-change list back as ", 2},
                        step{2, true, "moved \"", 0}, step{3, true, "removed \"", 0}}) {
    SCOPED_TRACE("killed after step " + std::to_string(k.at));
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    writefile(path("film.m2v"), "earlier stream");
    writefile(path("film_scd.txt"), "earlier list");
    killedrun(*this, k.at);

    // The next run on that output (with a list of its own, stopped before it wrote anything).
    std::vector<std::string> done;
    outputrecover(path("film.m2v"), path("film_scd.txt"), true, done);
    if (*k.said) {
      ASSERT_EQ(done.size(), 1u);
      EXPECT_EQ(done[0].rfind(k.said, 0), 0u) << done[0];
    } else {
      EXPECT_TRUE(done.empty()) << done.front();
    }
    done.clear();
    std::string why;
    ASSERT_EQ(outputopen(path("film.m2v"), why, unitstream, "output", &done), 0) << why;
    ASSERT_EQ(outputopen(path("film_scd.txt"), why, unitscd, "scene-change list", &done), 0) << why;
    EXPECT_EQ(done.size(), size_t(k.removed));
    for (const std::string& d : done) EXPECT_EQ(d.rfind("removed \"" + dir + "/film", 0), 0u) << d;
    EXPECT_TRUE(outputsettlepair(settledrop, whys, at));
    const files newpair{{"film.m2v", "new stream"}, {"film_scd.txt", "new list"}};
    const files earlierpair{{"film.m2v", "earlier stream"}, {"film_scd.txt", "earlier list"}};
    EXPECT_EQ(contents(dir), k.moved ? newpair : earlierpair);
  }
}

// A list of a run that was killed (or failed beside an earlier stream) goes with its stream's
// temporary file when the next run on that output writes no list, said (today it stayed for
// good); a list temporary file that another encoder holds, a file of that name that is no
// leftover (a link, the user's own file) and a user's file at the name an earlier list is set
// aside under stay, and nothing is said of a run that never was (today the user's files were
// removed and "put the earlier scene-change list back" was said).
TEST_F(outfile, aleftoverlistgoeswithitsstream) {
  killedrun(*this, -1);
  ASSERT_TRUE(fs::exists(path("film_scd.txt.partial")));
  std::vector<std::string> done;
  outputrecover(path("film.m2v"), path("film_scd.txt"), false, done);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], "removed \"" + path("film_scd.txt.partial") +
                         "\", the scene-change list an earlier run left under its temporary name");
  EXPECT_FALSE(fs::exists(path("film_scd.txt.partial")));
  done.clear();

  const int held = ::open(path("film_scd.txt.partial").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  outputrecover(path("film.m2v"), path("film_scd.txt"), false, done);
  EXPECT_TRUE(fs::exists(path("film_scd.txt.partial")));
  ::close(held);

  fs::remove(path("film_scd.txt.partial"));
  writefile(path("notes.txt"), "notes");
  fs::create_symlink("notes.txt", path("film_scd.txt.partial"));
  outputrecover(path("film.m2v"), path("film_scd.txt"), false, done);
  EXPECT_TRUE(fs::is_symlink(path("film_scd.txt.partial")));
  EXPECT_EQ(readfile(path("notes.txt")), "notes");
  fs::remove(path("film_scd.txt.partial"));

  // The user's own files of those names, with and without a stream's temporary name beside.
  for (const files& user : {files{{"film_scd.txt.partial", "my list"}},
                            files{{"film.m2v.partial", "my film"}, {"film_scd.txt.partial", "my list"},
                                  {"film_scd.txt.earlier", "my earlier list"}},
                            files{{"film_scd.txt.earlier", "my earlier list"}}}) {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    for (const auto& [name, text] : user) writefile(path(name.c_str()), text);
    for (bool listtoo : {false, true}) {
      outputrecover(path("film.m2v"), path("film_scd.txt"), listtoo, done);
      EXPECT_TRUE(done.empty()) << done.front();
      EXPECT_EQ(contents(dir), user);
    }
  }
}

// Before anything moves, each name must lead to the file the run wrote or found: a temporary
// file replaced, removed or moved away during the run, or an output's name that another file
// took, stops the move (today the foreign file took the output's place, or the error said the
// stream was kept where no file was). Nothing moves, an earlier pair stays, a file that took a
// name is left as it is, and the new stream is where the line says: under its temporary name
// (made again from the run's open file when that name was free) or as film.m2v.kept. An earlier
// output removed during the run only frees its place: the move goes on.
TEST_F(outfile, anamethatnolongerleadstotherunsfilestopsthemove) {
  struct changecase {
    const char* name;
    bool earlier;                    // an earlier pair is in place
    int how;                         // settlemove, or settlebeside (a failed run beside it)
    std::function<void(const outfile&)> change;
    const char* says;                // a piece of the first line
    const char* stream;              // where the new stream is kept (the output's own name: moved)
    const char* list;                // where its list is kept
    files foreign;                   // files the change made, left as they are
  };
  auto replace = [](const char* name) {
    return [=](const outfile& t) {
      fs::remove(t.path(name));
      writefile(t.path(name), "other");
    };
  };
  auto remove = [](const char* name) { return [=](const outfile& t) { fs::remove(t.path(name)); }; };
  auto moveaway = [](const char* name) {
    return [=](const outfile& t) { fs::rename(t.path(name), t.path("away")); };
  };
  const changecase cases[] = {
      {"the stream's temporary file replaced", true, settlemove, replace("film.m2v.partial"),
       "the new stream's temporary file was replaced by another file during the run (that file is left as it is)",
       "film.m2v.kept", "film_scd.txt.partial", {{"film.m2v.partial", "other"}}},
      {"the stream's temporary file removed", true, settlemove, remove("film.m2v.partial"),
       "the new stream's temporary file was removed during the run", "film.m2v.partial", "film_scd.txt.partial", {}},
      {"the stream's temporary file moved away", false, settlemove, moveaway("film.m2v.partial"),
       "the new stream's temporary file was moved away during the run", "film.m2v.partial", "film_scd.txt.partial",
       {{"away", "new stream"}}},
      {"the list's temporary file replaced", true, settlemove, replace("film_scd.txt.partial"),
       "the new scene-change list's temporary file was replaced by another file", "film.m2v.partial",
       "film_scd.txt.kept", {{"film_scd.txt.partial", "other"}}},
      {"the earlier output replaced", true, settlemove, replace("film.m2v"),
       "\"film.m2v\" was replaced by another file during the run (it is left as it is)",
       "film.m2v.partial", "film_scd.txt.partial", {{"film.m2v", "other"}}},
      {"a file came to the output", false, settlemove, replace("film.m2v"),
       "a file came to \"film.m2v\" during the run (it is left as it is)", "film.m2v.partial",
       "film_scd.txt.partial", {{"film.m2v", "other"}}},
      {"a failed run's temporary file removed", true, settlebeside, remove("film.m2v.partial"),
       "the new stream's temporary file \"film.m2v.partial\" was removed during the run; the new "
       "stream is kept as \"film.m2v.partial\"",
       "film.m2v.partial", "film_scd.txt.partial", {}},
      {"the earlier output removed", true, settlemove, remove("film.m2v"), "", "film.m2v", "film_scd.txt", {}},
  };
  for (const changecase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    if (c.earlier) {
      writefile(path("film.m2v"), "earlier stream");
      writefile(path("film_scd.txt"), "earlier list");
    }
    newpair();
    c.change(*this);
    files expected = c.foreign;
    if (c.earlier && !expected.count("film.m2v") && std::string(c.stream) != "film.m2v")
      expected["film.m2v"] = "earlier stream";
    if (c.earlier && std::string(c.list) != "film_scd.txt") expected["film_scd.txt"] = "earlier list";
    expected[c.stream] = "new stream";
    expected[c.list] = "new list";
    std::vector<std::string> whys;
    std::string at;
    const bool settled = outputsettlepair(c.how, whys, at);
    EXPECT_EQ(settled, !*c.says);
    EXPECT_EQ(at, path(c.stream));
    EXPECT_EQ(contents(dir), expected);
    if (!*c.says) continue;
    ASSERT_FALSE(whys.empty());
    // Names given relative to the folder in the table are whole in the line.
    std::string says = c.says;
    for (size_t q = says.find("\"film"); q != std::string::npos; q = says.find("\"film", q + dir.size() + 2))
      says.insert(q + 1, dir + "/");
    EXPECT_NE(whys[0].find(says), std::string::npos) << whys[0];
    const std::string kept = "the new stream is kept as \"" + path(c.stream) + "\"";
    EXPECT_NE(whys[0].find(kept), std::string::npos) << whys[0];
    if (c.how == settlemove) {
      EXPECT_NE(whys[0].find("its scene-change list as \"" + path(c.list) + "\""), std::string::npos) << whys[0];
    }
  }
}

// A stream that does not get onto the disk whole (a full disk when its last bytes leave the
// buffer, or the sync fails) is not moved: the earlier stream and list stay as they were, the new
// ones are kept under their temporary names, and the line says so, naming each file (today it
// said only "can't write").
TEST_F(outfile, astreamnotwholeonthediskiskeptbeside) {
  writefile(path("film.m2v"), "earlier stream");
  writefile(path("film_scd.txt"), "earlier list");
  newpair();
  // The stream's bytes still in its buffer go to a full device when they leave it.
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  ASSERT_GE(::dup2(full, fileno(unitfile(unitstream))), 0);
  ::close(full);
  std::vector<std::string> whys;
  std::string at;
  EXPECT_FALSE(outputsettlepair(settlemove, whys, at));
  ASSERT_EQ(whys.size(), 1u);
  const std::string part = path("film.m2v.partial");
  EXPECT_EQ(whys[0], "can't write \"" + part + "\": No space left on device; the new stream is kept as \"" + part +
                         "\" and the earlier stream \"" + path("film.m2v") +
                         "\" is left as it was, its scene-change list as \"" + path("film_scd.txt.partial") + "\"");
  EXPECT_EQ(at, part);
  EXPECT_EQ(readfile(path("film.m2v")), "earlier stream");
  EXPECT_EQ(readfile(path("film_scd.txt")), "earlier list");
  EXPECT_EQ(readfile(path("film_scd.txt.partial")), "new list");
  EXPECT_TRUE(fs::exists(part));
}

// The run's mark on a file ("" none).
std::string markof(const std::string& path) {
  char value[512];
  const ssize_t n = ::getxattr(path.c_str(), "user.ostrel.temporary", value, sizeof value);
  return n > 0 ? std::string(value, size_t(n)) : std::string();
}

// A run in a child process, killed (SIGKILL) before step k of its end moves, or short of memory
// there (it abandons its files as the run's last resort does, then ends): true when it was
// stopped so, false when it ended first (its moves have fewer steps).
bool killedbefore(const outfile& t, bool list, int k, bool shortofmemory = false) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string why;
    if (outputopen(t.path("film.m2v"), why) != 0 ||
        (list && outputopen(t.path("film_scd.txt"), why, unitscd, "scene-change list") != 0) ||
        !unitwrite(unitstream, "new stream", 10) || (list && !unitwrite(unitscd, "new list", 8)))
      ::_exit(1);
    outputstephook = [k, shortofmemory](int step) {
      if (step != k) return;
      if (!shortofmemory) ::raise(SIGKILL);
      outputabandon();
      ::_exit(3);
    };
    std::vector<std::string> whys;
    std::string at;
    ::_exit(outputsettlepair(settlemove, whys, at) ? 0 : 2);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run ended with " << status;
  return false;
}

// A run killed before each step of its end moves (each step changes one name or one mark): the
// folder never shows a stream beside a list that is not its own, and the next run on that output
// (also after the user removed film.m2v.partial) puts together what the kill left before it
// opens its own files, which it then can (the run goes on: today the killed run's own stream or
// list was refused there as "no file the run made", for good, and with the .partial removed
// the killed run's list was moved beside the earlier stream). Left then: one stream with its own
// list (the earlier pair when the kill came before the stream's move, the new one after), no
// file of the moves and no mark on the files in place, whether or not the next run writes a
// list; each thing done is said.
TEST_F(outfile, akillbeforeanystepisputrightbythenextrun) {
  struct shape {
    const char* name;
    bool earlier;  // an earlier pair (stream and list) in place
    bool list;     // the runs write a scene-change list
    int steps;     // steps of the end moves
    int moved;     // the first step killed before which the new stream is in place
  };
  // With an earlier pair: the list's mark, the stream's, the earlier list's, the earlier list
  // aside, the swap of the streams, the earlier stream removed, the list in place, the earlier
  // list removed, the list's mark off, the stream's.
  const shape shapes[] = {{"an earlier pair, a stream and its list", true, true, 10, 6},
                          {"no earlier pair, a stream and its list", false, true, 6, 4},
                          {"an earlier stream, a stream alone", true, false, 4, 3}};
  for (const shape& sh : shapes) {
    const int variants = (sh.list ? 4 : 2) + 1;
    for (int variant = 0; variant < variants; ++variant) {
      // The last: the run ran short of memory there instead (its last resort abandons its files).
      const bool memory = variant == variants - 1;
      const bool userremoves = !memory && (variant & 1);
      const bool nextlist = sh.list && (memory || variant < 2);  // the next run writes a list too
      int steps = 0;
      for (int k = 1; k <= 20; ++k) {
        SCOPED_TRACE(std::string(sh.name) + (userremoves ? ", the user removed film.m2v.partial" : "") +
                     (sh.list && !nextlist ? ", the next run writes no list" : "") +
                     (memory ? ": short of memory before step " : ": killed before step ") + std::to_string(k));
        clear();
        if (sh.earlier) {
          writefile(path("film.m2v"), "earlier stream");
          if (sh.list) writefile(path("film_scd.txt"), "earlier list");
        }
        if (!killedbefore(*this, sh.list, k, memory)) {
          steps = k - 1;
          const files made = sh.list ? files{{"film.m2v", "new stream"}, {"film_scd.txt", "new list"}}
                                     : files{{"film.m2v", "new stream"}};
          EXPECT_EQ(contents(dir), made);
          EXPECT_EQ(markof(path("film.m2v")), "");
          break;
        }
        files now = contents(dir);
        if (now.count("film.m2v") && now.count("film_scd.txt")) {
          EXPECT_EQ(now["film.m2v"].substr(0, 3), now["film_scd.txt"].substr(0, 3));
        }
        EXPECT_EQ(now.count("film.m2v") && now["film.m2v"] == "new stream", k >= sh.moved);
        // Short of memory the run leaves no stream under the temporary name: its own before the
        // swap, the earlier one after it (the next step's removal). With the earlier list set
        // aside it leaves its files as a kill there does, for the next run.
        if (memory && !now.count("film_scd.txt.earlier")) EXPECT_EQ(now.count("film.m2v.partial"), 0u);
        if (userremoves) fs::remove(path("film.m2v.partial"));

        // The next run: what the kill left is put together, then its files open.
        std::vector<std::string> done;
        outputrecover(path("film.m2v"), path("film_scd.txt"), nextlist, done);
        std::string why;
        ASSERT_EQ(outputopen(path("film.m2v"), why, unitstream, "output", &done), 0) << why;
        if (nextlist) {
          ASSERT_EQ(outputopen(path("film_scd.txt"), why, unitscd, "scene-change list", &done), 0) << why;
        }
        for (const std::string& d : done)
          EXPECT_TRUE(d.rfind("moved \"" + dir + "/film_scd.txt.partial\" into place", 0) == 0 ||
                      d.rfind("put the earlier scene-change list back as \"" + path("film_scd.txt") + "\"", 0) == 0 ||
                      d.rfind("removed \"" + dir + "/film", 0) == 0)
              << d;
        std::vector<std::string> whys;
        std::string at;
        EXPECT_TRUE(outputsettlepair(settledrop, whys, at));
        files pair;
        const bool moved = k >= sh.moved;
        if (moved || sh.earlier) pair["film.m2v"] = moved ? "new stream" : "earlier stream";
        if (sh.list && (moved || sh.earlier)) pair["film_scd.txt"] = moved ? "new list" : "earlier list";
        EXPECT_EQ(contents(dir), pair);
        EXPECT_EQ(markof(path("film.m2v")), "");
        EXPECT_EQ(markof(path("film_scd.txt")), "");
      }
      EXPECT_EQ(steps, sh.steps) << sh.name;
    }
  }
}

// A file saved at a name of the moves after the last look at it and before the move (the test
// changes it at the step given): the look and the move are one step, so that file stays as it
// is (today a file saved at the output's name then was moved over, exit 0, without a word);
// nothing the run moved is lost, and the line says where each file is. The earlier stream is
// said to be "left as it was" only when it is (today also when it had been replaced).
TEST_F(outfile, afilesavedatanamebeforeitsmovestaysasitis) {
  struct racecase {
    const char* name;
    bool earlier;                                 // an earlier pair in place
    std::vector<int> steps;                       // the change comes before this step (each in turn)
    std::function<void(const outfile&)> change;  // at that moment
    const char* says;                             // a piece of the line
    bool leftasitwas;                             // the line says the earlier stream is as it was
    files left;                                   // the folder afterwards
  };
  const auto save = [](const char* name, const char* text) {
    // As an editor saves: a new file written, then renamed onto the name.
    return [=](const outfile& t) {
      writefile(t.path("saved"), text);
      fs::rename(t.path("saved"), t.path(name));
    };
  };
  const auto append = [](const char* name, const char* text) {
    return [=](const outfile& t) { writefile(t.path(name), readfile(t.path(name)) + text); };
  };
  const racecase cases[] = {
      {"saved over the earlier stream before the swap", true, {5}, save("film.m2v", "saved"),
       "\"film.m2v\" was replaced by another file during the run (it is left as it is); the new stream is kept as "
       "\"film.m2v.partial\", its scene-change list as \"film_scd.txt.partial\"",
       false,
       {{"film.m2v", "saved"},
        {"film_scd.txt", "earlier list"},
        {"film.m2v.partial", "new stream"},
        {"film_scd.txt.partial", "new list"}}},
      {"written into the earlier stream before the swap", true, {5}, append("film.m2v", " and more"),
       "\"film.m2v\" was written to during the run (it is left as it is); the new stream is kept as "
       "\"film.m2v.partial\", its scene-change list as \"film_scd.txt.partial\"",
       false,
       {{"film.m2v", "earlier stream and more"},
        {"film_scd.txt", "earlier list"},
        {"film.m2v.partial", "new stream"},
        {"film_scd.txt.partial", "new list"}}},
      {"saved at the output's free name before the move", false, {3}, save("film.m2v", "saved"),
       "a file came to \"film.m2v\" during the run (it is left as it is); the new stream is kept as "
       "\"film.m2v.partial\", its scene-change list as \"film_scd.txt.partial\"",
       false,
       {{"film.m2v", "saved"}, {"film.m2v.partial", "new stream"}, {"film_scd.txt.partial", "new list"}}},
      {"saved at the stream's temporary name before the swap", true, {5}, save("film.m2v.partial", "saved"),
       "the new stream's temporary file was replaced by another file during the run (that file is left as it is); "
       "the new stream is kept as \"film.m2v.kept\" and the earlier stream \"film.m2v\" is left as it was, its "
       "scene-change list as \"film_scd.txt.partial\"",
       true,
       {{"film.m2v", "earlier stream"},
        {"film_scd.txt", "earlier list"},
        {"film.m2v.partial", "saved"},
        {"film.m2v.kept", "new stream"},
        {"film_scd.txt.partial", "new list"}}},
      {"saved over the earlier list before the marks, or before it goes aside", true, {1, 4},
       save("film_scd.txt", "saved"),
       "\"film_scd.txt\" was replaced by another file during the run (it is left as it is); the new stream is kept "
       "as \"film.m2v.partial\" and the earlier stream \"film.m2v\" is left as it was, its scene-change list as "
       "\"film_scd.txt.partial\"",
       true,
       {{"film.m2v", "earlier stream"},
        {"film_scd.txt", "saved"},
        {"film.m2v.partial", "new stream"},
        {"film_scd.txt.partial", "new list"}}},
      {"saved at the list's name after the earlier list went aside, before the swap", true, {5},
       save("film_scd.txt", "saved"),
       "\"film_scd.txt\" was replaced by another file during the run (it is left as it is); the new stream is kept "
       "as \"film.m2v.partial\" and the earlier stream \"film.m2v\" is left as it was, its scene-change list as "
       "\"film_scd.txt.partial\", the earlier list is \"film_scd.txt.earlier\"",
       true,
       {{"film.m2v", "earlier stream"},
        {"film_scd.txt", "saved"},
        {"film_scd.txt.earlier", "earlier list"},
        {"film.m2v.partial", "new stream"},
        {"film_scd.txt.partial", "new list"}}},
      {"saved at the list's name after the earlier list went aside", true, {7}, save("film_scd.txt", "saved"),
       "\"film_scd.txt\" was replaced by another file during the run (it is left as it is); the new stream's "
       "scene-change list is kept as \"film_scd.txt.partial\", the earlier list is \"film_scd.txt.earlier\"",
       false,
       {{"film.m2v", "new stream"},
        {"film_scd.txt", "saved"},
        {"film_scd.txt.earlier", "earlier list"},
        {"film_scd.txt.partial", "new list"}}},
  };
  for (const racecase& c : cases) {
    for (const int step : c.steps) {
      SCOPED_TRACE(std::string(c.name) + ", before step " + std::to_string(step));
      clear();
      if (c.earlier) {
        writefile(path("film.m2v"), "earlier stream");
        writefile(path("film_scd.txt"), "earlier list");
      }
      newpair();
      bool changed = false;
      outputstephook = [&](int now) {
        if (now != step) return;
        c.change(*this);
        changed = true;
      };
      std::vector<std::string> whys;
      std::string at;
      EXPECT_FALSE(outputsettlepair(settlemove, whys, at));
      outputstephook = nullptr;
      EXPECT_TRUE(changed);
      EXPECT_EQ(contents(dir), c.left);
      ASSERT_EQ(whys.size(), 1u);
      std::string says = c.says;
      for (size_t q = says.find("\"film"); q != std::string::npos; q = says.find("\"film", q + dir.size() + 2))
        says.insert(q + 1, dir + "/");
      EXPECT_NE(whys[0].find(says), std::string::npos) << whys[0];
      EXPECT_EQ(whys[0].find("left as it was") != std::string::npos, c.leftasitwas) << whys[0];
      // The files left where a run looks for leftovers: a file of the user's is never the run's.
      EXPECT_EQ(markof(path("film.m2v")), "");
      EXPECT_EQ(markof(path("film_scd.txt")), "");
      if (c.left.count("film.m2v.partial") && c.left.at("film.m2v.partial") == "new stream") {
        EXPECT_EQ(markof(path("film.m2v.partial")), "film.m2v.partial");
      }
    }
  }
}

// A new temporary file has the earlier output's permissions and the run's mark before it has a
// name: an output only its owner may read (0600) never has a .partial that others may open, not
// even for a moment (today it was linked in as 0644 and changed after), and a run killed at that
// moment never leaves an unmarked .partial that the next run would refuse.
TEST_F(outfile, anewtemporaryfilehasitsmodeandmarkbeforeitsname) {
  for (const unsigned mode : {0600u, 0640u}) {
    SCOPED_TRACE(mode);
    clear();
    writefile(path("film.m2v"), "earlier stream");
    ASSERT_EQ(::chmod(path("film.m2v").c_str(), mode), 0);
    links.clear();
    watchlinks = true;
    std::string why;
    ASSERT_EQ(outputopen(path("film.m2v"), why), 0) << why;
    watchlinks = false;
    std::vector<std::string> whys;
    std::string at;
    outputsettlepair(settledrop, whys, at);
    if (links.empty()) GTEST_SKIP() << "the file system of " << dir << " makes no file without a name";
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].name, "film.m2v.partial");
    EXPECT_EQ(links[0].mode, mode);
    EXPECT_EQ(links[0].mark, "film.m2v.partial");
  }
}

}  // namespace
