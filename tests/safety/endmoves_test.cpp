// The moves at the end of a run from outside: the run holds itself before a chosen step of its
// end moves (OSTREL_MOVESTOP), where the test kills it or changes its files under it. A run killed
// at any step leaves nothing the next run refuses and no stream beside another's list; a file
// saved at the output's name at the last moment stays as it is; a stream whose names are all
// taken is kept where the line says.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/safety/safety.h"

namespace fs = std::filesystem;

namespace {

using args = std::vector<std::string>;

// The state letter of a process in /proc ('T' stopped, 'Z' ended and not yet reaped; ' ' gone).
char stateof(pid_t pid) {
  const std::string stat = readfile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? ' ' : stat[paren + 2];
}

// Waits until the run has stopped itself (true) or has ended (false). ('t', a stop for a tracer,
// is no hold: the leak checker of the sanitizer build stops the process so as it ends.)
bool heldat(liverun& run) {
  bool held = false;
  EXPECT_TRUE(waitfor(
      [&] {
        const char s = stateof(run.pid());
        held = s == 'T';
        return held || s == 'Z' || s == ' ';
      },
      "the run to stop itself or end"));
  return held;
}

// A stream and its scene-change list, as the folder holds them.
struct pair {
  std::string stream, list;
  bool operator==(const pair& o) const { return stream == o.stream && list == o.list; }
};

// The pairs three clips make (each coded alone under another name, the same bytes as at out.m2v),
// and a folder's pair in place, named by which clip's it is ("A", "B", "C", "A without list", or
// "other").
struct clips {
  std::map<std::string, pair> made;
  explicit clips(const progfolder& pf) {
    pf.write("scd.ini", "*SCDFILE\n");
    const std::map<std::string, std::string> scripts = {
        {"A", "TestPattern(length=30, width=64, height=64, fps=25, cut=12)\n"},
        {"B", "TestPattern(length=40, width=64, height=64, fps=25, cut=20)\n"},
        {"C", "TestPattern(length=50, width=64, height=64, fps=25, cut=7)\n"}};
    for (const auto& [name, script] : scripts) {
      pf.write(name + ".avs", script);
      const runresult r = pf.ostrel({"-ini", "scd.ini", "-i", name + ".avs", "-o", "ref" + name + ".m2v", "-cq", "4"});
      EXPECT_EQ(r.status, 0) << described(r);
      made[name] = {pf.read("ref" + name + ".m2v"), pf.read("ref" + name + "_scd.txt")};
    }
  }
  std::string inplace(const progfolder& pf) const {
    const pair now{pf.exists("out.m2v") ? pf.read("out.m2v") : "", pf.exists("out_scd.txt") ? pf.read("out_scd.txt") : ""};
    for (const auto& [name, p] : made) {
      if (now == p) return name;
      if (now.stream == p.stream && !pf.exists("out_scd.txt")) return name + " without list";
    }
    return now.stream.empty() && !pf.exists("out_scd.txt") ? "none" : "other";
  }
  void put(const progfolder& pf, const std::string& name) const {
    for (const auto& e : fs::directory_iterator(pf.dir()))
      if (e.path().filename().string().rfind("out", 0) == 0) fs::remove(e.path());
    pf.write("out.m2v", made.at(name).stream);
    pf.write("out_scd.txt", made.at(name).list);
  }
};

// The files of the folder that the moves may leave (names that begin with "out").
std::vector<std::string> outfiles(const progfolder& pf) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(pf.dir()))
    if (e.path().filename().string().rfind("out", 0) == 0) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The summary line of a run's stderr, its last ("" when there is none).
std::string summary(const std::string& err) {
  const std::string rest = beforesummary(err);
  return rest.size() <= err.size() ? err.substr(rest.size()) : std::string();
}

args run(const std::string& clip) { return {"-ini", "scd.ini", "-i", clip + ".avs", "-o", "out.m2v", "-cq", "4"}; }

// With an earlier pair (A) in place, a run (B) is killed before each step of its end moves; then
// the user may remove out.m2v.partial. The folder never shows a stream beside a list that is
// not its own. The next run (C), held before its own moves, finds the pair put together (A
// before B's stream moved, B after), then ends 0 with its own pair and leaves no other file
// (today a kill before the stream's or the list's move left a pair that every later run refused
// with exit 1, and with the .partial removed B's list went beside A's stream).
TEST(endmoves, akillbeforeanystepisputrightbythenextrun) {
  progfolder pf;
  const clips c(pf);
  int steps = 0;
  for (bool userremoves : {false, true}) {
    for (int k = 1; k <= 20; ++k) {
      SCOPED_TRACE(std::string("killed before step ") + std::to_string(k) +
                   (userremoves ? ", out.m2v.partial removed after" : ""));
      c.put(pf, "A");
      liverun b(pf, run("B"), false, {"OSTREL_MOVESTOP=" + std::to_string(k)});
      if (!heldat(b)) {
        EXPECT_EQ(b.wait(), 0) << b.err();
        EXPECT_EQ(c.inplace(pf), "B");
        EXPECT_EQ(outfiles(pf), (std::vector<std::string>{"out.m2v", "out_scd.txt"}));
        steps = k - 1;
        break;
      }
      b.signal(SIGKILL);
      EXPECT_EQ(b.wait(), 128 + SIGKILL);
      const std::string killed = c.inplace(pf);
      EXPECT_TRUE(killed == "A" || killed == "B" || killed == "A without list" || killed == "B without list")
          << killed;
      if (userremoves && pf.exists("out.m2v.partial")) fs::remove(pf.path("out.m2v.partial"));

      liverun next(pf, run("C"), false, {"OSTREL_MOVESTOP=1"});
      ASSERT_TRUE(heldat(next)) << next.err();
      EXPECT_EQ(c.inplace(pf), k >= 6 ? "B" : "A");
      EXPECT_EQ(outfiles(pf),
                (std::vector<std::string>{"out.m2v", "out.m2v.partial", "out_scd.txt", "out_scd.txt.partial"}));
      next.resume();
      EXPECT_EQ(next.wait(), 0) << next.err();
      EXPECT_EQ(c.inplace(pf), "C");
      EXPECT_EQ(outfiles(pf), (std::vector<std::string>{"out.m2v", "out_scd.txt"}));
      EXPECT_EQ(next.err().find("ERROR"), std::string::npos) << next.err();
    }
  }
  EXPECT_EQ(steps, 10);
}

// A file saved at the output's name while the run holds right before the swap of the streams
// (after its last look at the names) stays as it is, and so does the earlier list beside it;
// the run ends 2 with one error that says so and where the new stream and its list are, and
// never that the earlier stream "is left as it was" (it is not). Today the run moved its
// stream over the saved file, said nothing and ended 0.
TEST(endmoves, afilesavedattheoutputbeforetheswapstaysasitis) {
  progfolder pf;
  const clips c(pf);
  const std::string dir = fs::canonical(pf.dir()).string();
  c.put(pf, "A");
  liverun b(pf, run("B"), false, {"OSTREL_MOVESTOP=5"});
  ASSERT_TRUE(heldat(b)) << b.err();
  pf.write("saved.m2v", "the user's own file\n");
  fs::rename(pf.path("saved.m2v"), pf.path("out.m2v"));
  b.resume();
  EXPECT_EQ(b.wait(), 2) << b.err();
  const std::string err = b.err();
  EXPECT_NE(err.find("ostrel: ERROR, can't move \"" + dir + "/out.m2v.partial\" to \"" + dir + "/out.m2v\": \"" +
                     dir + "/out.m2v\" was replaced by another file during the run (it is left as it is); the new "
                     "stream is kept as \"" + dir + "/out.m2v.partial\", its scene-change list as \"" + dir +
                     "/out_scd.txt.partial\"\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(occurrences(err, "ERROR"), 1) << err;
  EXPECT_EQ(err.find("left as it was"), std::string::npos) << err;
  EXPECT_EQ(pf.read("out.m2v"), "the user's own file\n");
  EXPECT_EQ(pf.read("out_scd.txt"), c.made.at("A").list);
  EXPECT_EQ(pf.read("out.m2v.partial"), c.made.at("B").stream);
  EXPECT_EQ(pf.read("out_scd.txt.partial"), c.made.at("B").list);
  EXPECT_EQ(summary(err).rfind("ostrel: \"" + dir + "/out.m2v.partial\": ", 0), 0u) << err;
}

// The stream's temporary file replaced while the run holds before its moves, and every name the
// stream could be kept under beside the output taken (.partial and .kept to .kept9, the ten of
// today, which another user can arrange in a folder anyone may write to): the stream is kept
// under a name with the run's number; where the output's folder takes no file at all (a full
// disk), in the folder of the scratch files, the program folder here. The run ends 2, the line
// and the summary name that file, which holds the whole stream, and every other file stays (today
// the stream was lost: "it can't be kept (every name to keep it under is taken ...)").
TEST(endmoves, astreamwhosenamesarealltakenisstillkept) {
  struct keepcase {
    const char* name;
    bool fulldisk;  // the output lies on a small disk that is full when the run keeps its stream
  };
  for (const keepcase& k : {keepcase{"every name beside it taken", false}, keepcase{"the disk full", true}}) {
    SCOPED_TRACE(k.name);
    progfolder pf;
    const std::string dir = fs::canonical(pf.dir()).string();
    std::unique_ptr<scratchmount> disk;
    std::string folder = dir;
    if (k.fulldisk) {
      disk = std::make_unique<scratchmount>(pf.path("disk"), "tmpfs", "size=4m");
      if (!disk->mounted()) GTEST_SKIP() << "can't mount a tmpfs here: " << disk->why();
      folder = fs::canonical(disk->path()).string();
    }
    const std::string out = folder + "/out.m2v";
    pf.write("clip.avs", "TestPattern(length=100, width=352, height=288, fps=25)\n");
    writefile(out, "an earlier stream\n");
    liverun r(pf, {"-i", "clip.avs", "-o", out, "-cq", "4"}, false, {"OSTREL_MOVESTOP=1"});
    ASSERT_TRUE(heldat(r)) << r.err();
    fs::remove(out + ".partial");
    writefile(out + ".partial", "other\n");
    if (k.fulldisk) {
      // Filled to the last byte (the run still holds its stream's blocks).
      std::FILE* f = std::fopen((folder + "/filler").c_str(), "w");
      ASSERT_NE(f, nullptr);
      const std::string block(4096, 'x');
      while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
      }
      std::fclose(f);
    } else {
      for (int n = 1; n <= 9; ++n) writefile(out + ".kept" + (n > 1 ? std::to_string(n) : ""), "mine\n");
    }
    const auto before = snapshot(folder);
    r.resume();
    EXPECT_EQ(r.wait(), 2) << r.err();
    const std::string kept = (k.fulldisk ? dir : folder) + "/out.m2v.kept-" + std::to_string(r.pid());
    const std::string err = r.err();
    EXPECT_NE(err.find("ostrel: ERROR, can't move \"" + out + ".partial\" to \"" + out +
                       "\": the new stream's temporary file was replaced by another file during the run (that file "
                       "is left as it is); the new stream is kept as \"" + kept + "\" and the earlier stream \"" +
                       out + "\" is left as it was\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(occurrences(err, "ERROR"), 1) << err;
    EXPECT_EQ(summary(err).rfind("ostrel: \"" + kept + "\": ", 0), 0u) << err;
    auto after = snapshot(folder);
    if (!k.fulldisk) after.erase("out.m2v.kept-" + std::to_string(r.pid()));
    EXPECT_EQ(after, before);
    std::string why;
    EXPECT_TRUE(decodesclean(kept, &why)) << why;
    EXPECT_EQ(probetypes(kept).size(), 100u);
  }
}

}  // namespace
