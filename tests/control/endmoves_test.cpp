// The moves at the end of a run, step by step, in this process: a run killed before each step
// (a child process) and the next run on that output, a file that takes a name between the last
// look and the move, and the permissions and mark of a new temporary file before it has a name.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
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

files contents(const std::string& dir) {
  files f;
  for (const auto& e : fs::directory_iterator(dir)) f[e.path().filename().string()] = readfile(e.path().string());
  return f;
}

// The run's mark on a file ("" none).
std::string markof(const std::string& path) {
  char value[512];
  const ssize_t n = ::getxattr(path.c_str(), "user.ostrel.temporary", value, sizeof value);
  return n > 0 ? std::string(value, size_t(n)) : std::string();
}

struct endmoves : ::testing::Test {
  std::string dir;
  void SetUp() override {
    dir = (fs::path(testing::TempDir()) / ("endmoves-" + std::to_string(getpid()))).string();
    fs::remove_all(dir);
    fs::create_directories(dir);
    dir = fs::canonical(dir).string();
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
  std::string path(const std::string& name) const { return dir + "/" + name; }
  void clear() const {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  }
  // A run's start: its stream (and list) open beside what the folder holds, the new bytes written.
  void newrun(bool list) const {
    std::string why;
    ASSERT_EQ(outputopen(path("film.m2v"), why), 0) << why;
    if (list) {
      ASSERT_EQ(outputopen(path("film_scd.txt"), why, unitscd, "scene-change list"), 0) << why;
    }
    ASSERT_TRUE(unitwrite(unitstream, "new stream", 10));
    if (list) {
      ASSERT_TRUE(unitwrite(unitscd, "new list", 8));
    }
  }
};

// A run in a child process, killed (SIGKILL) before step k of its end moves: true when it was
// killed, false when it ended first (its moves have fewer steps).
bool killedbefore(const endmoves& t, bool list, int k) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string why;
    if (outputopen(t.path("film.m2v"), why) != 0 ||
        (list && outputopen(t.path("film_scd.txt"), why, unitscd, "scene-change list") != 0) ||
        !unitwrite(unitstream, "new stream", 10) || (list && !unitwrite(unitscd, "new list", 8)))
      ::_exit(1);
    outputstephook = [k](int step) {
      if (step == k) ::raise(SIGKILL);
    };
    std::vector<std::string> whys;
    std::string at;
    ::_exit(outputsettlepair(settlemove, whys, at) ? 0 : 2);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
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
TEST_F(endmoves, akillbeforeanystepisputrightbythenextrun) {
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
    for (int variant = 0; variant < (sh.list ? 4 : 2); ++variant) {
      const bool userremoves = variant & 1;
      const bool nextlist = sh.list && variant < 2;  // the next run writes a list too
      int steps = 0;
      for (int k = 1; k <= 20; ++k) {
        SCOPED_TRACE(std::string(sh.name) + (userremoves ? ", the user removed film.m2v.partial" : "") +
                     (sh.list && !nextlist ? ", the next run writes no list" : "") + ": killed before step " +
                     std::to_string(k));
        clear();
        if (sh.earlier) {
          writefile(path("film.m2v"), "earlier stream");
          if (sh.list) writefile(path("film_scd.txt"), "earlier list");
        }
        if (!killedbefore(*this, sh.list, k)) {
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
TEST_F(endmoves, afilesavedatanamebeforeitsmovestaysasitis) {
  struct racecase {
    const char* name;
    bool earlier;                                 // an earlier pair in place
    int step;                                     // the change comes before this step
    std::function<void(const endmoves&)> change;  // at that moment
    const char* says;                             // a piece of the line
    bool leftasitwas;                             // the line says the earlier stream is as it was
    files left;                                   // the folder afterwards
  };
  const auto save = [](const char* name, const char* text) {
    // As an editor saves: a new file written, then renamed onto the name.
    return [=](const endmoves& t) {
      writefile(t.path("saved"), text);
      fs::rename(t.path("saved"), t.path(name));
    };
  };
  const auto append = [](const char* name, const char* text) {
    return [=](const endmoves& t) { writefile(t.path(name), readfile(t.path(name)) + text); };
  };
  const racecase cases[] = {
      {"saved over the earlier stream before the swap", true, 5, save("film.m2v", "saved"),
       "\"film.m2v\" was replaced by another file during the run (it is left as it is); the new stream is kept as "
       "\"film.m2v.partial\", its scene-change list as \"film_scd.txt.partial\"",
       false,
       {{"film.m2v", "saved"},
        {"film_scd.txt", "earlier list"},
        {"film.m2v.partial", "new stream"},
        {"film_scd.txt.partial", "new list"}}},
      {"written into the earlier stream before the swap", true, 5, append("film.m2v", " and more"),
       "\"film.m2v\" was written to during the run (it is left as it is); the new stream is kept as "
       "\"film.m2v.partial\", its scene-change list as \"film_scd.txt.partial\"",
       false,
       {{"film.m2v", "earlier stream and more"},
        {"film_scd.txt", "earlier list"},
        {"film.m2v.partial", "new stream"},
        {"film_scd.txt.partial", "new list"}}},
      {"saved at the output's free name before the move", false, 3, save("film.m2v", "saved"),
       "a file came to \"film.m2v\" during the run (it is left as it is); the new stream is kept as "
       "\"film.m2v.partial\", its scene-change list as \"film_scd.txt.partial\"",
       false,
       {{"film.m2v", "saved"}, {"film.m2v.partial", "new stream"}, {"film_scd.txt.partial", "new list"}}},
      {"saved at the stream's temporary name before the swap", true, 5, save("film.m2v.partial", "saved"),
       "the new stream's temporary file was replaced by another file during the run (that file is left as it is); "
       "the new stream is kept as \"film.m2v.kept\" and the earlier stream \"film.m2v\" is left as it was, its "
       "scene-change list as \"film_scd.txt.partial\"",
       true,
       {{"film.m2v", "earlier stream"},
        {"film_scd.txt", "earlier list"},
        {"film.m2v.partial", "saved"},
        {"film.m2v.kept", "new stream"},
        {"film_scd.txt.partial", "new list"}}},
      {"saved over the earlier list before it goes aside", true, 4, save("film_scd.txt", "saved"),
       "\"film_scd.txt\" was replaced by another file during the run (it is left as it is); the new stream is kept "
       "as \"film.m2v.partial\" and the earlier stream \"film.m2v\" is left as it was, its scene-change list as "
       "\"film_scd.txt.partial\"",
       true,
       {{"film.m2v", "earlier stream"},
        {"film_scd.txt", "saved"},
        {"film.m2v.partial", "new stream"},
        {"film_scd.txt.partial", "new list"}}},
      {"saved at the list's name after the earlier list went aside", true, 7, save("film_scd.txt", "saved"),
       "\"film_scd.txt\" was replaced by another file during the run (it is left as it is); the new stream's "
       "scene-change list is kept as \"film_scd.txt.partial\", the earlier list is \"film_scd.txt.earlier\"",
       false,
       {{"film.m2v", "new stream"},
        {"film_scd.txt", "saved"},
        {"film_scd.txt.earlier", "earlier list"},
        {"film_scd.txt.partial", "new list"}}},
  };
  for (const racecase& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    if (c.earlier) {
      writefile(path("film.m2v"), "earlier stream");
      writefile(path("film_scd.txt"), "earlier list");
    }
    newrun(true);
    bool changed = false;
    outputstephook = [&](int step) {
      if (step != c.step) return;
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

// A new temporary file has the earlier output's permissions and the run's mark before it has a
// name: an output only its owner may read (0600) never has a .partial that others may open, not
// even for a moment (today it was linked in as 0644 and changed after), and a run killed at that
// moment never leaves an unmarked .partial that the next run would refuse.
TEST_F(endmoves, anewtemporaryfilehasitsmodeandmarkbeforeitsname) {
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
