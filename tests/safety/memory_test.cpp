// Runs short of memory (ulimit -v): the start-up that cannot have its frame store or a video
// file's decoding threads, a pass whose picture buffers, coding threads or frame reader cannot
// be had, each ends the run with a line
// that names the shortage and a status below 128 (1 at start-up, 2 in a pass), never a
// signal; an earlier stream stays as it was, no scratch file is left, and a run that succeeds
// writes a stream that decodes cleanly.
#include <gtest/gtest.h>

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

