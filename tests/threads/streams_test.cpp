// The same run with 1, 2, 3 and 8 coding threads (OSTREL_THREADS) gives the same stream, byte
// for byte, and the same scene-change list and log warnings, from outside: one pass and two
// passes at each speed profile, interlaced, pulldown, a 1080-line picture with a mask (lines
// the source never delivers), scene cuts with their list, the finest quantiser with 11-bit DC,
// the MMX and the SSSE3 level (the latter without the transform kernels' AVX2 path, which the
// other rows take where the processor runs it), and runs held under a maximum bitrate (two
// passes, and a constant quantiser; in-process tests count their GOPs coded again:
// tests/threads/passes_test); and a video file through FFVideoSource, scaled and retimed, whose
// frames the frame server decodes and scales on as many threads.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/blackbox.h"

namespace {

// The sanitizer build runs a few light rows at 1 and 3 threads (the whole table is heavy there).
constexpr bool sanitized = sanitizerbuild;

struct runcase {
  const char* name;
  const char* script;
  const char* ini;  // KJ.ini, or empty
  std::vector<std::string> args;
  bool light;  // also in the sanitizer build
};

// A textured picture that pans with a moving box, then a hard cut: every row has detail and
// the motion search walks.
const char* clip = "TestPattern(length=30, width=352, height=288, fps=25, cut=17)";
const char* small = "TestPattern(length=12, width=176, height=144, fps=25, cut=7)";

const runcase cases[] = {
    {"one pass, fast", clip, "", {"-cq", "4", "-profile", "fast", "-gop", "12", "2"}, false},
    {"one pass, normal", clip, "", {"-cq", "4", "-profile", "normal", "-gop", "12", "2"}, false},
    {"one pass, best", clip, "", {"-cq", "4", "-profile", "best", "-gop", "12", "2"}, false},
    {"two passes, fast", clip, "", {"-b", "2500", "-maxbitrate", "8000", "-profile", "fast"}, false},
    {"two passes, normal", clip, "", {"-b", "2500", "-maxbitrate", "8000", "-profile", "normal"},
     false},
    {"two passes, best", clip, "", {"-b", "2500", "-maxbitrate", "8000", "-profile", "best"}, false},
    {"interlaced", clip, "", {"-cq", "5", "-interlaced", "-gop", "12", "2"}, false},
    {"pulldown",
     "TestPattern(length=16, width=720, height=480, fps=24000, fps_denominator=1001)", "",
     {"-cq", "4", "-pulldown"}, false},
    // Lines below the source (coded 1088, and 256 for an interlaced 240) shifted into by the
    // mask, with more frames than ring entries: each entry keeps its own such lines.
    {"1080 lines with a mask", "TestPattern(length=12, width=1920, height=1080, fps=25)",
     "*MASK_SHIFT 8 0 -4\n", {"-cq", "8", "-gop", "2", "1", "-maxbitrate", "80000"}, false},
    {"interlaced 240 lines with a mask",
     "TestPattern(length=30, width=352, height=240, fps=30000, fps_denominator=1001)",
     "*MASK_SHIFT 8 0 -4\n", {"-cq", "4", "-interlaced", "-gop", "3", "1"}, true},
    {"scene cuts and their list", "TestPattern(length=60, width=176, height=144, fps=25, cut=25)",
     "*SCDFILE\n", {"-cq", "3", "-scene"}, false},
    {"finest quantiser, 11-bit DC", clip, "", {"-cq", "1", "-dc_prec", "11", "-profile", "best"},
     false},
    {"MMX level", clip, "*CPU MMX\n", {"-cq", "4", "-gop", "12", "2"}, false},
    {"SSSE3 level, no AVX2 transforms", clip, "*CPU SSSE3\n", {"-cq", "4", "-gop", "12", "2"},
     false},
    {"two passes tight under the maximum", "TestPattern(length=40, width=720, height=576, fps=25, cut=20)",
     "", {"-b", "6000", "-maxbitrate", "6300", "-gop", "12", "2"}, false},
    {"constant quantiser under a maximum", clip, "", {"-cq_maxbitrate", "2", "-maxbitrate", "2500"},
     false},
    {"light: constant quantiser under a maximum", small, "",
     {"-cq_maxbitrate", "2", "-maxbitrate", "1000"}, true},
    {"light: one pass", small, "", {"-cq", "4", "-gop", "6", "2"}, true},
    {"light: two passes", small, "", {"-b", "1500", "-maxbitrate", "8000", "-profile", "best"}, true},
    {"light: interlaced", small, "", {"-cq", "4", "-interlaced", "-profile", "fast"}, true},
};

// Test names and messages show the row's name.
void PrintTo(const runcase& c, std::ostream* os) { *os << c.name; }

// The log's warning and error lines.
std::vector<std::string> complaints(const std::string& log) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    if (line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos)
      out.push_back(line);
    at = end + 1;
  }
  return out;
}

}  // namespace

class threadstreams : public ::testing::TestWithParam<runcase> {};

TEST_P(threadstreams, everythreadcountgivesthesamebytes) {
  const std::vector<int> threads = sanitized ? std::vector<int>{1, 3} : std::vector<int>{1, 2, 3, 8};
  const runcase& c = GetParam();
  if (sanitized && !c.light) GTEST_SKIP() << "heavy under the sanitizers; the light rows run here";
  {
    progfolder pf;
    pf.write("clip.avs", std::string(c.script) + "\n");
    if (*c.ini) pf.write("KJ.ini", c.ini);
    std::string stream1, list1;
    std::vector<std::string> complaints1;
    for (int t : threads) {
      const std::string out = "out" + std::to_string(t);
      std::vector<std::string> a = {"-i", "clip.avs", "-o", out + ".m2v", "-log", out + ".log"};
      a.insert(a.end(), c.args.begin(), c.args.end());
      const runresult r = pf.ostrel(a, {"OSTREL_THREADS=" + std::to_string(t)});
      ASSERT_EQ(r.status, 0) << t << " threads\n" << r.out << r.err;
      const std::string stream = pf.read(out + ".m2v");
      const std::string list = pf.exists(out + "_scd.txt") ? pf.read(out + "_scd.txt") : "";
      const std::vector<std::string> said = complaints(pf.read(out + ".log"));
      if (t == 1) {
        stream1 = stream;
        list1 = list;
        complaints1 = said;
        ASSERT_FALSE(stream.empty());
        std::string why;
        EXPECT_TRUE(decodesclean(pf.path(out + ".m2v"), &why)) << why;
        if (std::string(c.ini).find("SCDFILE") != std::string::npos) {
          EXPECT_FALSE(list.empty());
        }
        continue;
      }
      EXPECT_TRUE(stream == stream1) << t << " threads: the stream differs ("
                                     << stream.size() << " bytes against " << stream1.size() << ")";
      EXPECT_EQ(list, list1) << t << " threads";
      EXPECT_EQ(said, complaints1) << t << " threads";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(runs, threadstreams, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<runcase>& i) {
                           std::string n;
                           for (const char* p = i.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
                           return n;
                         });

// An HD video file to a PAL picture at 25 frames a second through FFVideoSource (FFMS2 decodes
// on as many threads as the run codes with, the picture is scaled on threads of the frame
// server's own) in two passes: the same stream at every count, and the stream the build before
// the threaded source wrote for it (the clip made by this ffmpeg and x264 on one thread is the
// same file every time; another x264 makes another clip, whose stream is only compared across
// the counts).
TEST(threadstreams, avideofilegivesthesamebytesasbefore) {
  const std::vector<int> threads = sanitized ? std::vector<int>{1, 3} : std::vector<int>{1, 2, 8};
  progfolder pf;
  const runresult made = makevideo(pf.path("clip.mp4"), "testsrc2=size=1280x720:rate=30000/1001", 40,
                                   {"-threads", "1", "-preset", "ultrafast", "-g", "15", "-bf", "2"});
  ASSERT_EQ(made.status, 0) << made.err;
  auto md5 = [&](const std::string& name) { return runcommand({"md5sum", pf.path(name)}).out.substr(0, 32); };
  const bool sameclip = md5("clip.mp4") == "2b8c4982c8a571d96a2185a38c1443fe";
  pf.write("clip.avs", "FFVideoSource(\"clip.mp4\", width=720, height=576, fpsnum=25, fpsden=1)\n");
  std::string first;
  for (int t : threads) {
    SCOPED_TRACE(std::to_string(t) + " threads");
    const std::string out = "out" + std::to_string(t) + ".m2v";
    const runresult r = pf.ostrel({"-i", "clip.avs", "-o", out, "-b", "5000", "-maxbitrate", "8000"},
                                  {"OSTREL_THREADS=" + std::to_string(t)});
    ASSERT_EQ(r.status, 0) << described(r);
    if (first.empty()) {
      first = pf.read(out);
      std::string why;
      EXPECT_TRUE(decodesclean(pf.path(out), &why)) << why;
      EXPECT_EQ(probetypes(pf.path(out)).size(), 33u);  // 40 frames of 1.001/30 s at 25 a second
      if (sameclip) {
        EXPECT_EQ(md5(out), "ea3abf8d390b317931dcf89f62f4021d");
      }
    } else {
      EXPECT_TRUE(pf.read(out) == first) << "the stream differs";
    }
  }
  if (!sameclip) GTEST_SKIP() << "this x264 makes another clip: the stream was compared across the counts only";
}

namespace {

// The nice values of a run's threads, looked at every few milliseconds until it ends.
struct nicesseen {
  std::set<int> nices;
  int status = -1;
};

nicesseen niceswhilerunning(pid_t pid) {
  nicesseen seen;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      seen.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return seen;
    }
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(tasks.c_str())) {
      while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(tasks + "/" + e->d_name + "/stat");
        std::string line;
        if (!std::getline(f, line) || line.rfind(')') == std::string::npos) continue;
        // After the name: state (field 3) ... nice (field 19).
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        std::string field;
        for (int k = 3; k <= 19 && rest >> field; ++k)
          if (k == 19) seen.nices.insert(std::stoi(field));
      }
      closedir(d);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
}

}  // namespace

// A run is lowered relative to the priority it was started with, never raised: its passes a
// few steps below it, their coding threads below those, at most 19; started at 19, every
// thread (the source's decoding threads too) stays at 19.
TEST(threadstreams, thepriorityarunisstartedwithisloweredneverraised) {
  progfolder pf;
  const runresult made = makevideo(pf.path("clip.mp4"), "testsrc2=size=720x576:rate=25", 60,
                                   {"-threads", "1", "-preset", "ultrafast", "-g", "25"});
  ASSERT_EQ(made.status, 0) << made.err;
  pf.write("clip.avs", "FFVideoSource(\"clip.mp4\")\n");
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  ASSERT_EQ(errno, 0);
  for (int start : {own, 19}) {
    SCOPED_TRACE("started at nice " + std::to_string(start));
    pid_t pid = -1;
    // (A thread of the test takes the nice value and forks: the child starts with that thread's.)
    std::thread starter([&] {
      if (start != own) setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), start);
      pid = pf.startostrel({"-i", "clip.avs", "-o", "out.m2v", "-b", "4000", "-maxbitrate", "8000"},
                           "run.txt", {"OSTREL_THREADS=8"});
    });
    starter.join();
    ASSERT_GT(pid, 0);
    const nicesseen seen = niceswhilerunning(pid);
    ASSERT_EQ(seen.status, 0) << pf.read("run.txt");
    ASSERT_FALSE(seen.nices.empty());
    EXPECT_GE(*seen.nices.begin(), start) << "a thread runs above the priority the run was started with";
    EXPECT_LE(*seen.nices.rbegin(), 19);
    // The coding threads, three steps below the passes, ten below the start.
    EXPECT_TRUE(seen.nices.count(std::min(start + 13, 19))) << "no coding thread seen below the passes";
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
  }
}
