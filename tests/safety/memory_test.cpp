// Runs short of memory (ulimit -v, and an allocator that fails every allocation from the n-th
// on): the start-up that cannot have its frame store or a video file's decoding threads, a pass
// whose picture buffers, coding threads or frame reader cannot be had, the run's end that cannot
// have the memory for its words, each ends the run with a line that names the shortage and a
// status below 128 (1 at start-up, 2 after it), never a signal; an earlier stream stays as it
// was, no scratch or temporary file is left, and a run that succeeds writes a stream that
// decodes cleanly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/safety/safety.h"

namespace {

// The run's stderr holds an error line that names the shortage.
bool saysshortage(const std::string& err) {
  for (const char* t : {"ERROR, can't allocate memory", "ERROR, not enough memory", "ERROR, can't start a thread",
                        "not enough memory for"})
    if (err.find(t) != std::string::npos) return true;
  return false;
}

}  // namespace

// A 720x576 two-pass run under every limit from 150,000 to 450,000 KB in steps of 50,000, with
// one coding thread and with eight (their stacks and the frame reader's take more): today the
// I and P coders wrote into a picture buffer that was never had (SIGSEGV) and the frame
// reader's thread that could not start aborted the run (SIGABRT).
TEST(memory, everylimitendswithanamederrororsucceeds) {
  if (sanitizerbuild) GTEST_SKIP() << "the sanitizers reserve more address space than these limits";
  const std::string earlier = "an earlier stream of hours of work";
  int failed = 0, succeeded = 0;
  for (int threads : {1, 8})
    for (int limit = 150000; limit <= 450000; limit += 50000) {
      const std::string what = std::to_string(limit) + " KB, " + std::to_string(threads) + " threads";
      SCOPED_TRACE(what);
      progfolder pf;
      pf.write("clip.avs", "TestPattern(length=12, width=720, height=576, fps=25)\n");
      pf.write("out.m2v", earlier);
      const runresult r = runcommand(
          {"sh", "-c", "ulimit -v " + std::to_string(limit) +
                           " && exec ./ostrel -i clip.avs -o out.m2v -b 4000 -maxbitrate 8000 -log run.log"},
          pf.dir(), {"OSTREL_TIMESCALE=0", "OSTREL_HEADLESS=1", "OSTREL_THREADS=" + std::to_string(threads)});
      ASSERT_LT(r.status, 128) << described(r);
      EXPECT_FALSE(scratchleft(pf)) << what;
      std::string why;
      if (r.status == 0) {
        ++succeeded;
        EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
        continue;
      }
      ++failed;
      EXPECT_TRUE(r.status == 1 || r.status == 2) << described(r);
      EXPECT_TRUE(saysshortage(r.err)) << described(r);
      EXPECT_EQ(pf.read("out.m2v"), earlier) << what;
      if (pf.exists("out.m2v.partial")) {
        EXPECT_TRUE(decodesclean(pf.path("out.m2v.partial"), &why)) << why;
      }
    }
  std::printf("%d runs short of memory ended with their error, %d succeeded\n", failed, succeeded);
  EXPECT_GT(failed, 0);  // the limits did bite
}

// A video file behind FFVideoSource decoded on eight threads, under limits from 250,000 to
// 500,000 KB: a run that cannot have its decoding threads says that memory ran short, never the
// decoding library's words for it (today "its 8 decoding threads can't be started (Could not
// open video codec)", "(Insanity detected: decoder returned an empty frame)").
TEST(memory, decodingthreadsthatcannotstartaresaidasmemory) {
  if (sanitizerbuild) GTEST_SKIP() << "the sanitizers reserve more address space than these limits";
  progfolder pf;
  const runresult made = makevideo(pf.path("hd.mp4"), "testsrc2=size=1280x720:rate=25", 50);
  ASSERT_EQ(made.status, 0) << made.err;
  pf.write("hd.avs", "FFVideoSource(\"hd.mp4\")\n");
  int failed = 0;
  for (int limit = 250000; limit <= 500000; limit += 50000) {
    SCOPED_TRACE(std::to_string(limit) + " KB");
    const runresult r = runcommand(
        {"sh", "-c", "ulimit -v " + std::to_string(limit) +
                         " && exec ./ostrel -i hd.avs -o out.m2v -b 4000 -maxbitrate 8000 -log run.log"},
        pf.dir(), {"OSTREL_TIMESCALE=0", "OSTREL_HEADLESS=1", "OSTREL_THREADS=8"});
    ASSERT_LT(r.status, 128) << described(r);
    EXPECT_EQ(r.err.find("Could not open"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Insanity"), std::string::npos) << r.err;
    if (r.status == 0) continue;
    ++failed;
    EXPECT_TRUE(saysshortage(r.err) || r.err.find("failed to map segment") != std::string::npos) << described(r);
  }
  EXPECT_GT(failed, 0);  // the limits did bite
}


// The same video file, its threads stopped by the limit of threads (RLIMIT_NPROC of a user of
// its own, from 3 to 24 tasks) instead: a run whose decoding threads or read-ahead threads
// cannot start says that limit, never memory (today "not enough memory for its 8 decoding
// threads" for every cause), and one whose own threads cannot start says it cannot start them.
TEST(memory, threadsthatthelimitofthreadsstopsaresaidasthatlimit) {
  if (geteuid() != 0 || runcommand({"setpriv", "--version"}).status != 0)
    GTEST_SKIP() << "a user of its own needs root and setpriv";
  progfolder pf;
  const runresult made = makevideo(pf.path("hd.mp4"), "testsrc2=size=1280x720:rate=25", 10, {"-preset", "ultrafast"});
  ASSERT_EQ(made.status, 0) << made.err;
  pf.write("hd.avs", "FFVideoSource(\"hd.mp4\", width=720, height=576)\n");
  // (The user's runs write the index beside the video, the stream and the log.)
  std::filesystem::permissions(pf.dir(), std::filesystem::perms::all);
  int limited = 0;
  for (int tasks : {3, 6, 10, 14, 18, 24}) {
    SCOPED_TRACE(std::to_string(tasks) + " tasks");
    std::remove(pf.path("out.m2v").c_str());
    const runresult r = runcommand({"setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", "prlimit",
                                    "--nproc=" + std::to_string(tasks), "./ostrel", "-i", "hd.avs", "-o", "out.m2v",
                                    "-cq", "4", "-log", "run.log"},
                                   pf.dir(), {"OSTREL_TIMESCALE=0", "OSTREL_HEADLESS=1", "OSTREL_THREADS=8"});
    ASSERT_LT(r.status, 128) << described(r);
    EXPECT_EQ(r.err.find("not enough memory"), std::string::npos) << described(r);
    if (r.status == 0) continue;
    EXPECT_TRUE(r.err.find("the limit of threads is reached") != std::string::npos ||
                r.err.find("can't start") != std::string::npos)
        << described(r);
    limited += r.err.find("FFVideoSource: \"hd.mp4\" can't be decoded:") != std::string::npos;
  }
  EXPECT_GT(limited, 0);  // the limit stopped the decoding's threads
}

// The encoder's own threads (the one that takes the signals, the passes, the coding threads)
// stopped by the same limit: each says that limit, once, as an ERROR line like every other
// (today "can't start a thread in pass 1 (Resource temporarily unavailable)", written
// " *** ERROR, ..." on stderr, and memory when the start-up's threads failed).
TEST(memory, theencodersownthreadsstoppedbythelimitofthreadssaythatlimit) {
  if (geteuid() != 0 || runcommand({"setpriv", "--version"}).status != 0)
    GTEST_SKIP() << "a user of its own needs root and setpriv";
  progfolder pf;
  pf.write("clip.avs", "TestPattern(length=30, width=720, height=576, fps=25)\n");
  std::filesystem::permissions(pf.dir(), std::filesystem::perms::all);
  int limited = 0;
  // (Where the limit bites varies with what the system counts for the user: a range of limits.)
  for (int tasks : {1, 4, 8, 10, 11, 12, 13, 14, 16, 20}) {
    SCOPED_TRACE(std::to_string(tasks) + " tasks");
    std::remove(pf.path("out.m2v").c_str());
    // (A user of its own, apart from the other test's: the limit counts every task of the user.)
    const runresult r = runcommand({"setpriv", "--reuid=54322", "--regid=54322", "--clear-groups", "prlimit",
                                    "--nproc=" + std::to_string(tasks), "./ostrel", "-i", "clip.avs", "-o", "out.m2v",
                                    "-cq", "4"},
                                   pf.dir(), {"OSTREL_TIMESCALE=0", "OSTREL_HEADLESS=1", "OSTREL_THREADS=8"});
    ASSERT_LT(r.status, 128) << described(r);
    EXPECT_EQ(r.err.find("not enough memory"), std::string::npos) << described(r);
    EXPECT_EQ(r.err.find("ostrel:  "), std::string::npos) << described(r);
    if (r.status == 0) continue;
    ++limited;
    const size_t at = r.err.find("ostrel: ERROR, can't start ");
    ASSERT_NE(at, std::string::npos) << described(r);
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_NE(line.find("the limit of threads is reached"), std::string::npos) << described(r);
    EXPECT_EQ(occurrences(r.err, "ERROR, "), 1) << described(r);
    EXPECT_FALSE(pf.exists("out.m2v"));
  }
  EXPECT_GT(limited, 0);
}

namespace {

// The allocator that fails from the n-th allocation on (tests/support/failalloc.c), copied into
// the program folder.
std::string withfailalloc(const progfolder& pf) {
  const std::string to = pf.path("failalloc.so");
  std::filesystem::copy_file(OSTREL_FAILALLOC_LIBRARY, to, std::filesystem::copy_options::overwrite_existing);
  return to;
}

// A two-pass run of input with the allocator preloaded: every allocation from the from-th on
// (counted from main) fails; from 0 fails none and counts them into "count".
runresult failingfrom(const progfolder& pf, const std::string& shim, const std::string& input, int threads,
                      long long from) {
  return pf.ostrel({"-i", input, "-o", "out.m2v", "-b", "3000", "-maxbitrate", "6000", "-log", "run.log"},
                   {"LD_PRELOAD=" + shim, "OSTREL_FAILALLOC=" + std::to_string(from), "OSTREL_ALLOCCOUNT=count",
                    "OSTREL_THREADS=" + std::to_string(threads)});
}

// Where a run that ran out of memory ended, by what it said.
std::string phaseof(const runresult& r) {
  if (r.status == 0) return "the end (nothing lost)";
  if (r.status == 1) return "start-up";
  if (r.err.find("in pass 1") != std::string::npos) return "pass 1";
  if (r.err.find("in pass 2") != std::string::npos) return "pass 2";
  if (r.err.find("is complete and in its place") != std::string::npos) return "the end (stream in place)";
  return "between the steps";
}

struct failsource {
  const char* name;
  const char* input;
  int threads;
  bool startsafter;               // its points begin with its first pass
  std::vector<std::string> also;  // phases its points must reach
};

// Every allocation from the n-th on fails, for points spread over a whole two-pass run (the first
// ones at start-up, the rest over both passes, the last ones of the first pass and those
// between the passes, the last few at its end), with a ".y4m" and a D2V
// project at one and eight coding threads: each run ends with one error line on memory and a
// status below 128, never a signal; the earlier stream is kept (or, where memory ran out only
// after the new stream took its place, that stream whole, as a line says); no scratch file and
// no temporary file stays; the D2V decoder says no picture of its own is damaged. Today the
// passes' handler built its text with the heap it had just run out of (SIGABRT), the start-up's
// folder walk ended the process, a thread_local's destructor could not be registered, and the
// D2V decoder said "picture N does not decode" for each picture and let the exception out of
// its threads.
TEST(memory, everyallocationfromthenthonfailsandtherunendsonitserror) {
  if (sanitizerbuild) GTEST_SKIP() << "the sanitizers bring their own allocator";
  progfolder pf;
  const std::string shim = withfailalloc(pf);
  pf.write("clip.y4m", y4mclip(352, 288, 60));
  pf.write("clip.avs", "Y4MSource(\"clip.y4m\")\n");
  const runresult made = runcommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                     "testsrc=size=352x288:rate=25", "-frames:v", "60", "-c:v", "mpeg2video", "-g",
                                     "12", "-b:v", "2M", pf.path("title.m2v")});
  ASSERT_EQ(made.status, 0) << made.err;
  pf.write("movie.d2v", "DGIndexProjectFile16\n1\ntitle.m2v\n\nFrame_Rate=25000 (25/1)\n");
  const std::string earlier = "an earlier stream of hours of work";
  const failsource sources[] = {
      {".y4m, 1 thread", "clip.avs", 1, false, {"start-up", "pass 1", "between the steps", "pass 2"}},
      {".y4m, 8 threads", "clip.avs", 8, false, {"start-up", "pass 1", "between the steps", "pass 2"}},
      {"D2V, 1 thread", "movie.d2v", 1, true, {"pass 1", "pass 2"}},
      {"D2V, 8 threads", "movie.d2v", 8, true, {"pass 1", "pass 2"}},
  };
  for (const failsource& src : sources) {
    SCOPED_TRACE(src.name);
    // The whole run without a failure: its stream, and how many allocations it makes.
    std::remove(pf.path("count").c_str());
    pf.write("out.m2v", earlier);
    const runresult whole = failingfrom(pf, shim, src.input, src.threads, 0);
    ASSERT_EQ(whole.status, 0) << described(whole);
    const std::string stream = pf.read("out.m2v");
    const long long total = std::atoll(pf.read("count").c_str());
    ASSERT_GT(total, 1000) << "the allocator counted nothing: is it preloaded?";
    // The first point whose run gets as far as reached says, by halving (the phases follow each
    // other as the points grow).
    const auto firstreaching = [&](const std::function<bool(const std::string&)>& reached) {
      long long lo = 1, hi = total;
      while (lo < hi) {
        const long long mid = (lo + hi) / 2;
        pf.write("out.m2v", earlier);
        const runresult r = failingfrom(pf, shim, src.input, src.threads, mid);
        if (r.status < 128 && reached(phaseof(r))) hi = mid;
        else lo = mid + 1;
      }
      return lo;
    };
    // The points: the first allocations of the start-up, then evenly over the run, the last ones
    // of the first pass and those between the passes, the last ones at its end. (A D2V
    // project's decoding libraries load in its start-up, and some of the system's end the
    // process when their initialisers run out of memory, which no code of ours can catch: its
    // points begin with its first pass.)
    std::vector<long long> points;
    const long long first = src.startsafter ? firstreaching([](const std::string& p) { return p != "start-up"; }) : 1;
    if (first == 1)
      for (long long n : {1, 3, 10, 30, 100, 300}) points.push_back(n);
    for (int k = 0; k < 16; ++k) points.push_back(first + (total - first) * k / 16 + 7 * k);
    const long long second = firstreaching([](const std::string& p) { return p == "pass 2" || p.rfind("the end", 0) == 0; });
    for (long long back : {1, 2, 3, 5, 8, 13, 21}) points.push_back(second - back);
    for (long long back : {60, 30, 15, 8, 4, 2}) points.push_back(total - back);
    std::map<std::string, int> phases;
    for (long long n : points) {
      const std::string what = "failing from allocation " + std::to_string(n) + " of " + std::to_string(total);
      SCOPED_TRACE(what);
      pf.write("out.m2v", earlier);
      const runresult r = failingfrom(pf, shim, src.input, src.threads, n);
      ASSERT_LT(r.status, 128) << described(r);
      const std::string phase = phaseof(r);
      phases[phase] += 1;
      EXPECT_FALSE(scratchleft(pf)) << described(r);
      EXPECT_FALSE(pf.exists("out.m2v.partial")) << described(r);
      if (r.status == 0) {
        EXPECT_EQ(pf.read("out.m2v"), stream) << what;
        continue;
      }
      EXPECT_TRUE(r.status == 1 || r.status == 2) << described(r);
      EXPECT_TRUE(saysshortage(r.err)) << described(r);
      EXPECT_EQ(occurrences(r.err, "not enough memory"), 1) << described(r);
      // (The D2V decoder says nothing of its own: what failed is no damage of the video.)
      EXPECT_EQ(r.err.find("DGDecode.dll:"), std::string::npos) << described(r);
      if (phase == "the end (stream in place)") EXPECT_EQ(pf.read("out.m2v"), stream) << what;
      else EXPECT_EQ(pf.read("out.m2v"), earlier) << described(r);
    }
    std::printf("%s, %lld allocations in the run:", src.name, total);
    for (const auto& [phase, n] : phases) std::printf(" %s %d;", phase.c_str(), n);
    std::printf("\n");
    for (const std::string& phase : src.also) EXPECT_GT(phases[phase], 0) << "no point ended in " << phase;
  }
}

}  // namespace
