// Runs that end early from outside: a user stop (SIGINT), the terminal closing (SIGHUP) and a
// reader of standard output that goes away (SIGPIPE, "ostrel ... | head") end the run like the
// close box: whole GOPs kept, the stream ended, scratch files removed, the log says the user
// stopped the run. Frames the source cannot deliver make a run that is no success.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/safety/safety.h"

namespace fs = std::filesystem;

namespace {

using args = std::vector<std::string>;

// Long enough that a stop always comes before the end: a headless run into a pipe prints its
// progress once a second only, and "| head" stops it at the next line it prints.
const int longlength = 100000;
const std::string longclip =
    "TestPattern(length=" + std::to_string(longlength) + ", width=176, height=144, fps=25)\n";

// A whole stream made by an earlier run at the output path "out.m2v"; its bytes.
std::string earlierstream(const progfolder& pf) {
  pf.write("earlier.avs", "BlankClip(length=5, width=64, height=64)\n");
  runresult r = pf.ostrel({"-i", "earlier.avs", "-o", "out.m2v", "-cq", "4"});
  EXPECT_EQ(r.status, 0) << described(r);
  return pf.read("out.m2v");
}

// The stream of a stopped one-pass run: it decodes, holds fewer frames than the clip, every
// picture in it is whole and it ends on the sequence end code.
void expectwholestream(const std::string& m2v, const std::string& name) {
  std::string why;
  ASSERT_TRUE(decodesclean(m2v, &why)) << name << ": " << why;
  const size_t frames = probetypes(m2v).size();
  EXPECT_GT(frames, 0u) << name;
  EXPECT_LT(frames, (size_t)longlength) << name;
  const std::string s = readfile(m2v);
  EXPECT_EQ(occurrences(s, std::string("\0\0\1\0", 4)), (int)frames) << name;
  EXPECT_EQ(s.substr(s.size() - 4), std::string("\0\0\1\xB7", 4)) << name;
}

enum stopway { bysigint, bysighup, bysigquit, bypipe };

struct stopcase {
  const char* name;
  stopway way;
  const char* logtext;  // the line the log ends with
};

const stopcase stopcases[] = {
    {"SIGINT", bysigint, " *** encoding stopped by the user\n"},
    {"SIGHUP", bysighup, " *** encoding stopped by the user (the terminal was closed)\n"},
    {"SIGQUIT", bysigquit, " *** encoding stopped by the user (a quit signal)\n"},
    {"| head", bypipe, " *** encoding stopped by the user (standard output was closed)\n"},
};

// Stops the run the case's way once the test may stop it (ready true; what names it).
void stop(liverun& run, stopway way, const std::function<bool()>& ready, const std::string& what) {
  if (way == bypipe) {
    // Read as "| head" would, until the run is far enough, then go away.
    std::string line;
    ASSERT_TRUE(waitfor(
        [&] {
          run.readline(line, 10);
          return ready();
        },
        what));
    run.closeout();
    return;
  }
  ASSERT_TRUE(waitfor(ready, what));
  run.signal(way == bysighup ? SIGHUP : way == bysigquit ? SIGQUIT : SIGINT);
}

// A one-pass run stopped after a few GOPs each way: exit status 3, the stream decodes with
// the whole GOPs coded before the stop, the log records the stop (today SIGPIPE kills the run
// with an empty stream, SIGHUP cuts the stream mid-write, SIGQUIT kills the run). The new
// stream grows under its temporary name and takes the output's place at the end.
TEST(stops, onepassrunkeepswholegops) {
  for (const stopcase& c : stopcases) {
    progfolder pf;
    pf.write("clip.avs", longclip);
    liverun run(pf, {"-i", "clip.avs", "-o", "out.m2v", "-cq", "4", "-log", "run.log"}, c.way == bypipe);
    stop(run, c.way, [&] { return filesize(pf.path("out.m2v.partial")) > 20000; },
         "the stream out.m2v.partial to grow past 20,000 bytes");
    EXPECT_EQ(run.wait(), 3) << c.name << "\n" << run.err();
    EXPECT_NE(run.err().find("encoding stopped by the user"), std::string::npos) << c.name << run.err();
    expectwholestream(pf.path("out.m2v"), c.name);
    EXPECT_FALSE(pf.exists("out.m2v.partial")) << c.name;
    const std::string log = pf.read("run.log");
    ASSERT_GE(log.size(), std::string(c.logtext).size()) << c.name;
    EXPECT_EQ(log.substr(log.size() - std::string(c.logtext).size()), c.logtext) << c.name << "\n" << log;
    EXPECT_FALSE(scratchleft(pf)) << c.name;
  }
}

// A stop while a video file's frames are in flight (FFMS2 decoding on its threads, the frame
// server's feeding and scaling threads reading ahead of the run's frame reader, the run's reader
// ahead of its coder) ends the run as promptly as any stop: exit status 3 within a few seconds
// even on a loaded machine (a tenth of a second on a quiet one, as before the frames were read
// ahead), the whole GOPs kept.
TEST(stops, astopwithframesinflightendspromptly) {
  progfolder pf;
  runresult made = makevideo(pf.path("long.mp4"), "testsrc2=size=320x240:rate=25", 3000, {"-preset", "ultrafast"});
  ASSERT_EQ(made.status, 0) << made.err;
  pf.write("clip.avs", "FFVideoSource(\"long.mp4\", width=720, height=576)\n");
  liverun run(pf, {"-i", "clip.avs", "-o", "out.m2v", "-cq", "4"}, false, {"OSTREL_THREADS=8"});
  ASSERT_TRUE(waitfor([&] { return filesize(pf.path("out.m2v.partial")) > 20000; },
                      "the stream out.m2v.partial to grow past 20,000 bytes"))
      << run.err();
  int status = -1;
  EXPECT_LT(run.stopin(SIGINT, status), 5.0);
  EXPECT_EQ(status, 3) << run.err();
  expectwholestream(pf.path("out.m2v"), "long.mp4");
}

// A two-pass run stopped in its first pass (which writes the statistics file, no stream yet):
// the scratch file goes and the log records the stop, each way (today SIGPIPE and SIGHUP
// leave the scratch file behind), and an earlier stream at the output path is kept byte for
// byte (today it is left empty), with no temporary file beside it; so is the earlier
// scene-change list (once emptied at the start).
TEST(stops, twopassrunremovesitsscratchfile) {
  for (const stopcase& c : stopcases) {
    progfolder pf;
    pf.write("clip.avs", longclip);
    pf.write("KJ.ini", "*SCDFILE\n");
    const std::string earlier = earlierstream(pf);
    pf.write("out_scd.txt", "      25\n");
    liverun run(pf, {"-i", "clip.avs", "-o", "out.m2v", "-b", "3000", "-maxbitrate", "6000", "-log", "run.log"},
                c.way == bypipe);
    stop(run, c.way, [&] { return filesize(pf.path("KJ01.dbs")) > 0; }, "the first pass's statistics in KJ01.dbs");
    EXPECT_EQ(run.wait(), 3) << c.name << "\n" << run.err();
    EXPECT_FALSE(scratchleft(pf)) << c.name;
    EXPECT_NE(pf.read("run.log").find(c.logtext), std::string::npos) << c.name;
    EXPECT_EQ(pf.read("out.m2v"), earlier) << c.name;
    EXPECT_FALSE(pf.exists("out.m2v.partial")) << c.name;
    EXPECT_EQ(pf.read("out_scd.txt"), "      25\n") << c.name;
    EXPECT_FALSE(pf.exists("out_scd.txt.partial")) << c.name;
  }
}

// A stop between the passes (pass 1 is done, the second pass has not written a GOP yet) leaves
// the earlier stream as it was too. The run is held the moment its log shows the end of the
// first pass and stopped there; should the second pass have accepted a GOP by the time the
// stop is taken (the log says which), the case is tried again.
TEST(stops, stopbetweenthepasseskeepstheearlierstream) {
  bool between = false;
  for (int attempt = 0; attempt < 5 && !between; ++attempt) {
    progfolder pf;
    // Pass 2 of a larger picture takes a while for its first GOP.
    pf.write("clip.avs", "TestPattern(length=60, width=720, height=576, fps=25)\n");
    const std::string earlier = earlierstream(pf);
    liverun run(pf, {"-i", "clip.avs", "-o", "out.m2v", "-b", "5000", "-maxbitrate", "8000", "-log", "run.log"});
    ASSERT_TRUE(waitfor([&] { return pf.read("run.log").find("pass1 encoding time:") != std::string::npos; },
                        "the end of the first pass in the log (\"pass1 encoding time:\")"))
        << run.err();
    run.pause();
    run.signal(SIGTERM);
    run.resume();
    EXPECT_EQ(run.wait(), 3) << run.err();
    const std::string log = pf.read("run.log");
    if (log.find("pass 2 stopped: the stream holds") != std::string::npos) continue;
    between = true;
    EXPECT_EQ(pf.read("out.m2v"), earlier) << log;
    EXPECT_FALSE(pf.exists("out.m2v.partial"));
    EXPECT_FALSE(scratchleft(pf));
  }
  EXPECT_TRUE(between) << "no stop came between the passes";
}

// A stop that comes once the stream's last GOP is written (the run held the moment its last
// whole record is in the file, then stopped) is no stop: exit status 0 with the complete stream
// in place and an INFO line saying the stream is complete (today status 3 beside a complete
// stream). Should the stop be taken only after the run's end, the case is tried again.
TEST(stops, astopafterthelastpictureisnostop) {
  progfolder pf;
  pf.write("clip.avs", "TestPattern(length=60, width=352, height=288, fps=25)\n");
  ASSERT_EQ(pf.ostrel({"-i", "clip.avs", "-o", "ref.m2v", "-cq", "4"}).status, 0);
  const std::string ref = pf.read("ref.m2v");
  const size_t records = ref.size() / 8192 * 8192;  // the bytes in whole records
  // The last GOP ends past the last whole record's start: its records come last.
  ASSERT_LT(ref.rfind(std::string("\0\0\1\xB8", 4)), records);
  const std::string info = "ostrel: *** INFO, the stop came after the last picture; the stream is complete\n";
  bool between = false;
  for (int attempt = 0; attempt < 20 && !between; ++attempt) {
    std::remove(pf.path("out.m2v").c_str());
    liverun run(pf, {"-i", "clip.avs", "-o", "out.m2v", "-cq", "4"});
    const auto lastrecord = [&] {
      return filesize(pf.path("out.m2v.partial")) >= (long long)records || pf.exists("out.m2v");
    };
    ASSERT_TRUE(waitfor(lastrecord, "the stream's last whole record", waitbound, 0));
    run.pause();
    run.signal(SIGINT);
    run.resume();
    EXPECT_EQ(run.wait(), 0) << run.err();
    EXPECT_EQ(pf.read("out.m2v"), ref);
    EXPECT_EQ(run.err().find("encoding stopped"), std::string::npos) << run.err();
    between = run.err().find(info) != std::string::npos;
  }
  EXPECT_TRUE(between) << "no stop came between the last GOP and the end of the run";
}

// A run killed while it writes its stream and scene-change list leaves both temporary files;
// the next run on that output that writes no list takes both over (today the list's stayed for
// good), each removal said in an INFO line as a killed run's scratch file's is.
TEST(stops, akilledrunslistgoeswithitsstream) {
  progfolder pf;
  pf.write("clip.avs", longclip);
  pf.write("short.avs", "BlankClip(length=5, width=64, height=64)\n");
  pf.write("scd.ini", "*SCDFILE\n");
  liverun run(pf, {"-ini", "scd.ini", "-i", "clip.avs", "-o", "out.m2v", "-cq", "4"});
  ASSERT_TRUE(waitfor([&] { return filesize(pf.path("out.m2v.partial")) > 20000; }, "the stream to grow"));
  run.signal(SIGKILL);
  EXPECT_EQ(run.wait(), 128 + SIGKILL);
  ASSERT_TRUE(pf.exists("out_scd.txt.partial"));
  runresult r = pf.ostrel({"-i", "short.avs", "-o", "out.m2v", "-cq", "4"});
  EXPECT_EQ(r.status, 0) << described(r);
  EXPECT_FALSE(pf.exists("out.m2v.partial"));
  EXPECT_FALSE(pf.exists("out_scd.txt.partial"));
  EXPECT_EQ(probetypes(pf.path("out.m2v")).size(), 5u);
  const std::string dir = std::filesystem::canonical(pf.dir()).string();
  EXPECT_NE(r.err.find("ostrel: *** INFO, removed \"" + dir + "/out_scd.txt.partial\", the scene-change list an "
                       "earlier run left under its temporary name\nostrel: *** INFO, removed \"" + dir +
                       "/out.m2v.partial\", the stream an earlier run left under its temporary name\n"),
            std::string::npos)
      << r.err;
}

// SIGUSR1 and SIGUSR2 mean nothing to the encoder: the run goes on and ends well (today they
// kill it).
TEST(stops, usersignalsareignored) {
  progfolder pf;
  pf.write("clip.avs", "TestPattern(length=2000, width=176, height=144, fps=25)\n");
  liverun run(pf, {"-i", "clip.avs", "-o", "out.m2v", "-cq", "4"});
  ASSERT_TRUE(waitfor([&] { return filesize(pf.path("out.m2v.partial")) > 0 || pf.exists("out.m2v"); },
                      "the first bytes of the stream"));
  run.signal(SIGUSR1);
  run.signal(SIGUSR2);
  EXPECT_EQ(run.wait(), 0) << run.err();
  EXPECT_EQ(probetypes(pf.path("out.m2v")).size(), 2000u);
}

// A standard output that cannot be written (a full disk, a terminal gone) is no reason to
// stop: the run ends well.
TEST(stops, afailedwritetostandardoutputisignored) {
  progfolder pf;
  pf.write("clip.avs", "TestPattern(length=20, width=64, height=64, fps=25)\n");
  runresult r = runcommand({"/bin/sh", "-c", "./ostrel -i clip.avs -o out.m2v -cq 4 > /dev/full"}, pf.dir(),
                           {"OSTREL_TIMESCALE=0", "OSTREL_HEADLESS=1"});
  EXPECT_EQ(r.status, 0) << described(r);
  EXPECT_EQ(probetypes(pf.path("out.m2v")).size(), 20u);
}

// A .y4m cut short while the run reads it: every frame past the cut is coded as the frame
// before it and counted; the run ends with exit status 5, a stderr line with the count, and
// the same in the log, one line per frame before it. Today it exits 0 and says nothing. The
// run is held while the file is cut a little ahead of where it reads, so the count is exact.
TEST(damaged, y4mtruncatedduringtherun) {
  progfolder pf;
  const int frames = 300;
  pf.write("clip.y4m", y4mclip(176, 144, frames));
  pf.write("clip.avs", "Y4MSource(\"clip.y4m\")\n");
  liverun run(pf, {"-i", "clip.avs", "-o", "out.m2v", "-cq", "4", "-log", "run.log"});
  ASSERT_TRUE(waitfor([&] { return filesize(pf.path("out.m2v.partial")) > 0; }, "the first bytes of the stream"))
      << run.err();
  run.pause();
  const long long at = fileoffset(run.pid(), pf.path("clip.y4m"));
  int cut = 0;
  while (cut < frames && y4mframe(176, 144, cut) <= at) cut++;
  cut += 2;  // past what the reader may hold already
  ASSERT_LT(cut, frames - 10) << "the run read too far before the test could hold it";
  ASSERT_EQ(truncate(pf.path("clip.y4m").c_str(), y4mframe(176, 144, cut)), 0);
  run.resume();
  EXPECT_EQ(run.wait(), 5) << run.err();
  const std::string err = run.err(), log = pf.read("run.log");
  const std::string line = std::to_string(frames - cut) + " frames of clip.avs could not be read from the "
                           "source; each was coded as the frame before it";
  EXPECT_NE(err.find("ostrel: ERROR, " + line + "\n"), std::string::npos) << err;
  EXPECT_NE(log.find(" *** ERROR, " + line + "\n"), std::string::npos) << log;
  EXPECT_EQ(occurrences(log, "pass 1, Avisynth error in frame"), frames - cut) << log;
  std::string why;
  EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
  EXPECT_EQ(probetypes(pf.path("out.m2v")).size(), (size_t)frames);
}

// The same for a D2V project whose video file is cut short during the run: the decoder library
// reports the pictures it cannot decode, and the run counts them (today they silently repeat
// the last frame and the run exits 0). Long enough that the cut lies beyond the frames the
// library's threads decode ahead of the run.
TEST(damaged, d2vvideotruncatedduringtherun) {
  progfolder pf;
  const int frames = 1200;
  runresult made = runcommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                               "testsrc=size=176x144:rate=25", "-frames:v", std::to_string(frames), "-c:v", "mpeg2video",
                               "-g", "12", "-b:v", "3M", pf.path("title.m2v")});
  ASSERT_EQ(made.status, 0) << made.err;
  pf.write("movie.d2v", "DGIndexProjectFile16\n1\ntitle.m2v\n\nFrame_Rate=25000 (25/1)\n");
  liverun run(pf, {"-i", "movie.d2v", "-o", "out.m2v", "-cq", "4", "-log", "run.log"});
  ASSERT_TRUE(waitfor([&] { return filesize(pf.path("out.m2v.partial")) > 0; }, "the first bytes of the stream"))
      << run.err();
  cutaheadofrun(run, pf.path("title.m2v"));
  if (HasFatalFailure()) return;
  EXPECT_EQ(run.wait(), 5) << run.err();
  const std::string err = run.err(), log = pf.read("run.log");
  const int counted = countafter(err, "ostrel: ERROR, ");
  EXPECT_GT(counted, 0) << err;
  EXPECT_LT(counted, frames) << err;
  EXPECT_NE(err.find(std::to_string(counted) + " frames of movie.d2v could not be read from the source"),
            std::string::npos) << err;
  EXPECT_EQ(occurrences(log, "pass 1, DGDecode error in frame"), counted) << log;
  std::string why;
  EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
  EXPECT_EQ(probetypes(pf.path("out.m2v")).size(), size_t(frames));
}

// Every line on stderr is the encoder's own: none comes from the decoding libraries.
void expectownlines(const std::string& err) {
  std::istringstream lines(err);
  for (std::string l; std::getline(lines, l);) EXPECT_EQ(l.rfind("ostrel: ", 0), 0u) << "a line not ours: " << l;
}

// A transport stream with flipped bits behind FFVideoSource: the decoder conceals the damage,
// and the run counts the pictures it reported: one WARNING line on stderr and in the log with
// the count and the first frame numbers, exit status 5, no line of the decoder's own on stderr
// (today the run exits 0 and says nothing); the same count whether the pass reads its frames
// itself (one coding thread) or has them read ahead, twice the count when the script shows each
// picture twice. The same video unharmed gives neither. A damaged elementary stream gives the
// same count behind FFVideoSource and behind a D2V project (whose decoder library reads the
// pictures' own error flags, today printing the decoder's lines).
TEST(damaged, decoderconcealedpicturesarecounted) {
  progfolder pf;
  makedamaged(pf, "clean.ts", 0);
  makedamaged(pf, "hurt.ts", 30);
  makedamaged(pf, "hurt.m2v", 20);
  pf.write("clean.avs", "FFVideoSource(\"clean.ts\")\n");
  pf.write("hurt.avs", "FFVideoSource(\"hurt.ts\")\n");
  pf.write("es.avs", "FFVideoSource(\"hurt.m2v\")\n");
  pf.write("es.d2v", "DGIndexProjectFile16\n1\nhurt.m2v\n\nFrame_Rate=25000 (25/1)\n");
  std::vector<int> frames;
  int counted[2] = {0, 0};
  // Each picture twice at a frame rate of the script's own: each damaged one counts twice.
  pf.write("hurt50.avs", "FFVideoSource(\"hurt.ts\", fpsnum=50, fpsden=1)\n");
  struct sourcecase {
    const char* input;
    int status;
    const char* threads;  // coding threads: with one, the pass reads its frames itself
    size_t frames;
  };
  int hurt[3] = {0, 0, 0};
  for (const sourcecase& c : {sourcecase{"clean.avs", 0, "4", 100}, sourcecase{"hurt.avs", 5, "4", 100},
                              sourcecase{"hurt.avs", 5, "1", 100}, sourcecase{"hurt50.avs", 5, "4", 200},
                              sourcecase{"es.avs", 5, "4", 100}, sourcecase{"es.d2v", 5, "4", 100}}) {
    SCOPED_TRACE(std::string(c.input) + ", threads " + c.threads);
    runresult r = pf.ostrel({"-i", c.input, "-o", "out.m2v", "-cq", "4", "-log", "run.log"},
                            {std::string("OSTREL_THREADS=") + c.threads});
    EXPECT_EQ(r.status, c.status) << described(r);
    expectownlines(r.err);
    const int n = damagedframes(r, pf.read("run.log"), c.input, frames);
    std::remove(pf.path("run.log").c_str());
    if (c.status == 0) {
      EXPECT_EQ(n, -1) << r.err;
    } else {
      EXPECT_GT(n, 0) << r.err;
      EXPECT_LE(n, int(c.frames));
      EXPECT_GE(frames.front(), 0);
      EXPECT_LT(frames.back(), int(c.frames));
    }
    if (std::string(c.input) == "es.avs") counted[0] = n;
    if (std::string(c.input) == "es.d2v") counted[1] = n;
    if (std::string(c.input) == "hurt.avs") hurt[c.threads[0] == '1'] = n;
    if (std::string(c.input) == "hurt50.avs") hurt[2] = n;
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
    EXPECT_EQ(probetypes(pf.path("out.m2v")).size(), c.frames);
  }
  EXPECT_EQ(counted[0], counted[1]);
  EXPECT_EQ(hurt[0], hurt[1]);
  EXPECT_EQ(hurt[2], 2 * hurt[0]);
}

}  // namespace

// The last picture of a clip, and the only one, is counted when it comes damaged: an MPEG-2
// stream of one picture cut to 5,000 bytes (today FFVideoSource gave its concealed grey picture
// with exit status 0: FFMS2 decodes the first picture while it opens the file, and what the
// decoder said then went uncounted), and one of three pictures cut inside the last; behind
// FFVideoSource on one decoding thread and on several (at a rate of the script's own for the
// single picture, whose own rate FFMS2 cannot tell), and behind a D2V project.
TEST(damaged, thelastandtheonlypicturearecounted) {
  progfolder pf;
  struct cutcase {
    const char* name;
    int pictures;
    size_t bytes;  // kept of the stream
  };
  for (const cutcase& k : {cutcase{"one.m2v", 1, 5000}, cutcase{"three.m2v", 3, 80000}}) {
    runresult made = runcommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                 "testsrc2=size=720x576:rate=25", "-frames:v", std::to_string(k.pictures), "-c:v",
                                 "mpeg2video", "-b:v", "8M", pf.path(k.name)});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string whole = pf.read(k.name);
    ASSERT_GT(whole.size(), k.bytes + 10000) << k.name;
    pf.write(k.name, whole.substr(0, k.bytes));
  }
  pf.write("one25.avs", "FFVideoSource(\"one.m2v\", fpsnum=25, fpsden=1)\n");
  pf.write("one.d2v", "DGIndexProjectFile16\n1\none.m2v\n\nFrame_Rate=25000 (25/1)\n");
  pf.write("three.avs", "FFVideoSource(\"three.m2v\")\n");
  pf.write("three.d2v", "DGIndexProjectFile16\n1\nthree.m2v\n\nFrame_Rate=25000 (25/1)\n");
  struct sourcecase {
    const char* input;
    const char* threads;
    size_t frames;
  };
  for (const sourcecase& c : {sourcecase{"one25.avs", "1", 1}, sourcecase{"one25.avs", "4", 1},
                              sourcecase{"one.d2v", "4", 1},
                              sourcecase{"three.avs", "1", 3}, sourcecase{"three.avs", "4", 3},
                              sourcecase{"three.d2v", "4", 3}}) {
    SCOPED_TRACE(std::string(c.input) + ", threads " + c.threads);
    runresult r = pf.ostrel({"-i", c.input, "-o", "out.m2v", "-cq", "4", "-log", "run.log"},
                            {std::string("OSTREL_THREADS=") + c.threads});
    EXPECT_EQ(r.status, 5) << described(r);
    expectownlines(r.err);
    std::vector<int> frames;
    EXPECT_EQ(damagedframes(r, pf.read("run.log"), c.input, frames), 1) << r.err;
    std::remove(pf.path("run.log").c_str());
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
    EXPECT_EQ(probetypes(pf.path("out.m2v")).size(), c.frames);
  }
}

// H.264 with flipped bits behind FFVideoSource: the decoder reports damage from its
// threads, ahead of the frames it belongs to and at times that vary; the run counts the frames
// one decoding thread counts, at any thread count and every time, and codes the same pictures
// every time at one count. (The pictures the decoder concealed, and those predicted from them,
// depend on where its decoding started, as they do after a seek on one thread.) The damage lies
// in two places far apart, after a clean start: the threads decode up to the first, one thread
// from there, the threads again some 250 frames later, up to the second.
TEST(damaged, decodingthreadscountwhatonethreadcounts) {
  progfolder pf;
  runresult made = makevideo(pf.path("hurt.mkv"), "testsrc2=size=352x288:rate=25", 600, {"-g", "50", "-bf", "3"});
  ASSERT_EQ(made.status, 0) << made.err;
  std::string bytes = pf.read("hurt.mkv");
  for (double at : {0.2, 0.2004, 0.75, 0.7503}) {
    const size_t k = size_t(at * double(bytes.size()));
    bytes[k] = char(bytes[k] ^ 0x10);
  }
  pf.write("hurt.mkv", bytes);
  pf.write("hurt.avs", "FFVideoSource(\"hurt.mkv\")\n");
  std::string stream8;
  std::vector<int> frames1;
  for (const char* threads : {"1", "8", "8", "3"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    runresult r = pf.ostrel({"-i", "hurt.avs", "-o", "out.m2v", "-cq", "4", "-log", "run.log"},
                            {std::string("OSTREL_THREADS=") + threads});
    EXPECT_EQ(r.status, 5) << described(r);
    std::vector<int> frames;
    EXPECT_EQ(damagedframes(r, pf.read("run.log"), "hurt.avs", frames), 2) << r.err;
    std::remove(pf.path("run.log").c_str());
    if (frames1.empty()) frames1 = frames;
    EXPECT_EQ(frames, frames1);
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
    if (std::string(threads) != "8") continue;
    if (stream8.empty())
      stream8 = pf.read("out.m2v");
    else
      EXPECT_TRUE(pf.read("out.m2v") == stream8) << "the stream differs from the run before at 8 threads";
  }
}

// An MPEG-2 elementary stream with many flipped bits behind a D2V project: the decoder conceals
// damaged slices as one thread does, so six runs side by side (their decoding threads racing
// for the processors) code one stream and count the same frames, and so do runs at one coding
// thread (which decodes on the caller's thread) and at eight (which decodes ahead on a thread
// of its own). (Today libavcodec's slice threads conceal by their timing: six streams.)
TEST(damaged, ad2vsourcegivesonestreamoneveryrun) {
  progfolder pf;
  makedamaged(pf, "hurt.m2v", 300);
  pf.write("hurt.d2v", "DGIndexProjectFile16\n1\nhurt.m2v\n\nFrame_Rate=25000 (25/1)\n");
  auto twopass = [](int k) {
    const std::string n = std::to_string(k);
    return std::vector<std::string>{"-i", "hurt.d2v", "-o", "out" + n + ".m2v", "-b", "3000", "-maxbitrate", "6000",
                                    "-log", "run" + n + ".log"};
  };
  std::vector<std::unique_ptr<liverun>> runs;
  for (int k = 1; k <= 6; ++k) runs.push_back(std::make_unique<liverun>(pf, twopass(k)));
  std::string stream;
  std::vector<int> first;
  auto same = [&](int k, int status, const std::string& err) {
    SCOPED_TRACE("run " + std::to_string(k));
    EXPECT_EQ(status, 5) << err;
    std::vector<int> frames;
    runresult r;
    r.err = err;
    EXPECT_GT(damagedframes(r, pf.read("run" + std::to_string(k) + ".log"), "hurt.d2v", frames), 0) << err;
    const std::string out = pf.read("out" + std::to_string(k) + ".m2v");
    if (stream.empty()) {
      stream = out;
      first = frames;
      std::string why;
      EXPECT_TRUE(decodesclean(pf.path("out" + std::to_string(k) + ".m2v"), &why)) << why;
      EXPECT_EQ(probetypes(pf.path("out" + std::to_string(k) + ".m2v")).size(), 100u);
    } else {
      EXPECT_TRUE(out == stream) << "the stream differs from the first run's";
      EXPECT_EQ(frames, first);
    }
  };
  for (int k = 1; k <= 6; ++k) {
    const int status = runs[size_t(k) - 1]->wait();
    same(k, status, runs[size_t(k) - 1]->err());
  }
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(std::string("OSTREL_THREADS=") + threads);
    const runresult r = pf.ostrel(twopass(7), {std::string("OSTREL_THREADS=") + threads});
    expectownlines(r.err);
    same(7, r.status, r.err);
    std::remove(pf.path("run7.log").c_str());
  }
}

// Where FFVideoSource names a damaged picture, per codec as the README states it: bits flipped
// in one picture (the first of more than 600 bytes that is no key picture from frame 280 on,
// shown as frame j) of an H.264 video with B pictures, of an MPEG-2 transport stream and of an
// H.264 video without B pictures; the first frame named lies 13 to 18, at most 3 and 0 frames
// before j (never after it), at one decoding thread and at four.
TEST(damaged, ffvideosourcenamesdamagewithinthereadmesbound) {
  progfolder pf;
  struct codeccase {
    const char* file;
    std::vector<std::string> encode;
    int early, least;  // frames before j at most, at least
  };
  const codeccase cases[] = {
      {"b.mkv", {"-c:v", "libx264", "-bf", "3"}, 18, 13},
      {"p.mkv", {"-c:v", "libx264", "-bf", "0"}, 0, 0},
      {"m.ts", {"-c:v", "mpeg2video", "-b:v", "2M", "-g", "12", "-bf", "2"}, 3, 0},
  };
  for (const codeccase& c : cases) {
    SCOPED_TRACE(c.file);
    const runresult made = makevideo(pf.path(c.file), "testsrc2=size=352x288:rate=25", 400, c.encode);
    ASSERT_EQ(made.status, 0) << made.err;
    const int j = damagepicture(pf, c.file, 280);
    ASSERT_GE(j, 280);
    pf.write("v.avs", "FFVideoSource(\"" + std::string(c.file) + "\")\n");
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string("threads ") + threads + ", frame " + std::to_string(j));
      const runresult r = pf.ostrel({"-i", "v.avs", "-o", "out.m2v", "-cq", "4", "-log", "run.log"},
                                    {std::string("OSTREL_THREADS=") + threads});
      EXPECT_EQ(r.status, 5) << described(r);
      std::vector<int> frames;
      EXPECT_GT(damagedframes(r, pf.read("run.log"), "v.avs", frames), 0) << r.err;
      std::remove(pf.path("run.log").c_str());
      if (frames.empty()) continue;
      EXPECT_LE(frames.front(), j - c.least) << r.err;
      EXPECT_GE(frames.front(), j - c.early) << r.err;
    }
  }
}
