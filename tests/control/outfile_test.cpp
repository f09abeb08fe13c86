// The end of a run's output in this process: a stream and its scene-change list moved into
// place together, a run killed at every moment of that move (a child process) and the next run
// that finds what it left, names that no longer lead to the run's files when it moves them, and
// a stream that does not reach the disk whole.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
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
    std::vector<std::string> whys;
    std::string at;
    outputsettlepair(settledrop, whys, at);
    fs::remove_all(dir);
  }
  std::string path(const char* name) const { return dir + "/" + name; }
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

}  // namespace
