// The end of a run's output in this process: a stream and its scene-change list moved into
// place together, a run killed at every moment of that move and the next run that finds what
// it left, and a stream that does not reach the disk whole.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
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

// What a folder shows may never pair a stream with a list that is not its own: at every step of
// the move the list in place (if any) is the stream's. A run killed at each step leaves what the
// next run on that output puts right before it starts: the earlier pair when the stream had not
// moved, the new one when it had, and no file of the move left over (today a kill between the
// two moves leaves the new stream beside the earlier list, for good).
TEST_F(outfile, akilledmovenevershowsastreamwithanotherslist) {
  struct step {
    int at;            // the hook's step the kill comes after
    bool moved;        // the stream had moved
    const char* said;  // the start of what the next run says it did ("" nothing)
  };
  for (const step& k : {step{0, false, ""}, step{1, false, "put the earlier scene-change list back as "},
                        step{2, true, "moved "}, step{3, true, ""}}) {
    SCOPED_TRACE("killed after step " + std::to_string(k.at));
    for (const char* f : {"film.m2v", "film_scd.txt"}) fs::remove(path(f));
    writefile(path("film.m2v"), "earlier stream");
    writefile(path("film_scd.txt"), "earlier list");
    newpair();
    files killed;
    int steps = 0;
    outputmovehook = [&](int s) {
      ++steps;
      const files now = contents(dir);
      const bool stream = now.count("film.m2v"), list = now.count("film_scd.txt");
      EXPECT_TRUE(stream);
      if (stream && list) {
        EXPECT_EQ(now.at("film.m2v").substr(0, 3), now.at("film_scd.txt").substr(0, 3)) << "step " << s;
      }
      if (s == k.at) killed = now;
    };
    std::vector<std::string> whys;
    std::string at;
    EXPECT_TRUE(outputsettlepair(settlemove, whys, at));
    EXPECT_TRUE(whys.empty()) << whys.front();
    EXPECT_EQ(at, path("film.m2v"));
    EXPECT_EQ(steps, 4);
    EXPECT_EQ(contents(dir), (files{{"film.m2v", "new stream"}, {"film_scd.txt", "new list"}}));
    outputmovehook = nullptr;

    // The folder as the kill left it, and the next run on that output (with a list of its own,
    // stopped before it wrote anything).
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    for (const auto& [name, text] : killed) writefile(path(name.c_str()), text);
    std::vector<std::string> done;
    outputrecover(path("film.m2v"), path("film_scd.txt"), true, done);
    if (*k.said) {
      ASSERT_EQ(done.size(), 1u);
      EXPECT_EQ(done[0].rfind(k.said, 0), 0u) << done[0];
    } else {
      EXPECT_TRUE(done.empty()) << done.front();
    }
    std::string why;
    ASSERT_EQ(outputopen(path("film.m2v"), why), 0) << why;
    ASSERT_EQ(outputopen(path("film_scd.txt"), why, unitscd, "scene-change list"), 0) << why;
    EXPECT_TRUE(outputsettlepair(settledrop, whys, at));
    const files newpair{{"film.m2v", "new stream"}, {"film_scd.txt", "new list"}};
    const files earlierpair{{"film.m2v", "earlier stream"}, {"film_scd.txt", "earlier list"}};
    EXPECT_EQ(contents(dir), k.moved ? newpair : earlierpair);
  }
}

// A list of a run that was killed (or failed beside an earlier stream) goes with its stream's
// temporary file when the next run on that output writes no list (today it stays for good); a
// list temporary file that another encoder holds, and a file of that name that is no leftover
// (a link), stay.
TEST_F(outfile, aleftoverlistgoeswithitsstream) {
  writefile(path("film.m2v.partial"), "killed stream");
  writefile(path("film_scd.txt.partial"), "killed list");
  std::vector<std::string> done;
  outputrecover(path("film.m2v"), path("film_scd.txt"), false, done);
  EXPECT_TRUE(done.empty());
  EXPECT_FALSE(fs::exists(path("film_scd.txt.partial")));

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
