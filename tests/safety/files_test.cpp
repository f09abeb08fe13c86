// The files of a run from outside: the output, the log and the scene-change list are never a
// file the run reads or loads, two runs never write one output, the scene-change list lies
// beside the output, and the run moves or removes no file it did not make.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "encoder/control/startup.h"
#include "tests/safety/safety.h"

namespace fs = std::filesystem;

namespace {

using args = std::vector<std::string>;

// A small video file made by ffmpeg (MPEG-2 video in the container its name asks for).
void makevideo(const progfolder& pf, const std::string& name, int frames = 10) {
  runresult r = runcommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                            "testsrc=size=176x144:rate=25", "-frames:v", std::to_string(frames),
                            "-c:v", "mpeg2video", "-y", pf.path(name)});
  ASSERT_EQ(r.status, 0) << r.err;
}

std::string d2vproject(const std::string& file) {
  return "DGIndexProjectFile16\n1\n" + file + "\n\nStream_Type=0\nFrame_Rate=25000 (25/1)\n";
}

struct refusal {
  const char* name;
  std::function<void(const progfolder&)> make;  // the files of the case
  args run;
  int code;                 // the start-up code
  const char* text;         // its text on stderr
  const char* reason;       // in the line naming the file and the reason
};

// A run may write no file it reads or loads: the source script or project, every media file
// they name (a .y4m, a file FFVideoSource opens, each file a D2V project lists, an imported
// script), the settings file, the chapter file, the programs and libraries of the program
// folder. Each is refused at start-up with its code, and every file of the folder stays as it
// was, byte for byte (today's faults: the video emptied with exit 2, the listed file
// overwritten with exit 0, the log appended to the source, the library emptied with SIGBUS).
TEST(files, nothingtherunreadsisoverwritten) {
  auto y4m = [](const progfolder& pf) {
    pf.write("clip.y4m", y4mclip(64, 64, 12));
    pf.write("clip.avs", "Y4MSource(\"clip.y4m\")\n");
  };
  const refusal cases[] = {
      {"output onto the .y4m", y4m, {"-i", "clip.avs", "-o", "clip.y4m", "-cq", "4"}, 262,
       "can't open m2v file", "output \"clip.y4m\" is a file that \"clip.avs\" reads"},
      {"output onto a link to the .y4m",
       [&](const progfolder& pf) {
         y4m(pf);
         fs::create_symlink("clip.y4m", pf.path("clip.m2v"));
       },
       {"-i", "clip.avs", "-o", "clip.m2v", "-cq", "4"}, 262, "can't open m2v file",
       "output \"clip.m2v\" is a file that \"clip.avs\" reads"},
      {"output onto another name of the .y4m (hard link)",
       [&](const progfolder& pf) {
         y4m(pf);
         fs::create_directory(pf.path("out"));
         fs::create_hard_link(pf.path("clip.y4m"), pf.path("out/holiday.m2v"));
       },
       {"-i", "clip.avs", "-o", "out/holiday.m2v", "-cq", "4"}, 262, "can't open m2v file",
       "is a file that \"clip.avs\" reads"},
      {"log onto the .y4m", y4m, {"-i", "clip.avs", "-o", "out.m2v", "-cq", "4", "-log", "clip.y4m"},
       263, "can't open log file", "log \"clip.y4m\" is a file that \"clip.avs\" reads"},
      {"output onto the video FFVideoSource opens",
       [](const progfolder& pf) {
         makevideo(pf, "holiday.mkv");
         pf.write("holiday.avs", "FFVideoSource(\"holiday.mkv\")\n");
       },
       {"-i", "holiday.avs", "-o", "holiday.mkv", "-cq", "4"}, 262, "can't open m2v file",
       "output \"holiday.mkv\" is a file that \"holiday.avs\" reads"},
      {"output onto a file the D2V project lists",
       [](const progfolder& pf) {
         makevideo(pf, "title.m2v", 30);
         pf.write("movie.d2v", d2vproject("title.m2v"));
       },
       {"-i", "movie.d2v", "-o", "title.m2v", "-cq", "4"}, 262, "can't open m2v file",
       "output \"title.m2v\" is a video file that \"movie.d2v\" lists"},
      {"output onto an imported script",
       [](const progfolder& pf) {
         pf.write("inner.avs", "BlankClip(length=5, width=64, height=64)\n");
         pf.write("outer.avs", "Import(\"inner.avs\")\n");
       },
       {"-i", "outer.avs", "-o", "inner.avs", "-cq", "4"}, 262, "can't open m2v file",
       "output \"inner.avs\" is a file that \"outer.avs\" reads"},
      {"output onto the frame server library",
       [](const progfolder& pf) { pf.write("a.avs", "BlankClip(length=5, width=64, height=64)\n"); },
       {"-i", "a.avs", "-o", "avisynth.dll", "-cq", "4"}, 262, "can't open m2v file",
       "output \"avisynth.dll\" is a program or library of the encoder"},
      {"output onto a library of the folder that this run does not load",
       [](const progfolder& pf) { pf.write("a.avs", "BlankClip(length=5, width=64, height=64)\n"); },
       {"-i", "a.avs", "-o", "DGDecode.dll", "-cq", "4"}, 262, "can't open m2v file",
       "output \"DGDecode.dll\" is a program or library of the encoder"},
      {"output onto the program",
       [](const progfolder& pf) { pf.write("a.avs", "BlankClip(length=5, width=64, height=64)\n"); },
       {"-i", "a.avs", "-o", "./ostrel", "-cq", "4"}, 262, "can't open m2v file",
       "is a program or library of the encoder"},
      {"scene-change list onto an imported script",
       [](const progfolder& pf) {
         pf.write("KJ.ini", "*SCDFILE\n");
         pf.write("x_scd.txt", "BlankClip(length=5, width=64, height=64)\n");
         pf.write("a.avs", "Import(\"x_scd.txt\")\n");
       },
       {"-i", "a.avs", "-o", "x.m2v", "-cq", "4"}, 527, "error opening scd file",
       "scene-change list \"x_scd.txt\" is a file that \"a.avs\" reads"},
  };
  for (const refusal& c : cases) {
    progfolder pf;
    c.make(pf);
    const auto before = snapshot(pf.dir());
    runresult r = pf.ostrel(c.run);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << described(r);
    EXPECT_NE(r.err.find(std::string("ostrel: ERROR, ") + c.text + "\n"), std::string::npos)
        << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << "\n" << r.err;
    // Every file is as it was; the only new one may be the index FFVideoSource keeps.
    const auto after = snapshot(pf.dir());
    for (const auto& [name, content] : before) {
      auto it = after.find(name);
      EXPECT_TRUE(it != after.end() && it->second == content) << c.name << ": " << name << " changed";
    }
    for (const auto& [name, content] : after)
      EXPECT_TRUE(before.count(name) || fs::path(name).extension() == ".ffindex")
          << c.name << ": " << name << " was made";
  }
}

// Two runs writing one output: the second refuses at start-up (the first holds a lock on it
// while it writes) and leaves the first one's stream alone, by the same name and by another
// name of the same file. Today both exit 0 over a file that holds neither stream.
TEST(files, asecondrunonthesameoutputrefuses) {
  progfolder pf;
  pf.write("long.avs", "TestPattern(length=30000, width=352, height=288, fps=25)\n");
  pf.write("short.avs", "BlankClip(length=5, width=64, height=64)\n");
  fs::create_directory(pf.path("sub"));
  liverun first(pf, {"-i", "long.avs", "-o", "out.m2v", "-cq", "4"});
  ASSERT_TRUE(waitfor([&] { return filesize(pf.path("out.m2v.partial")) > 0; }, "the first run's first bytes"))
      << first.err();
  fs::create_symlink("../out.m2v", pf.path("sub/alias.m2v"));
  for (const char* name : {"out.m2v", "sub/alias.m2v"}) {
    runresult second = pf.ostrel({"-i", "short.avs", "-o", name, "-cq", "4"});
    EXPECT_EQ(second.status, 1) << name << "\n" << described(second);
    EXPECT_NE(second.err.find("ostrel: ERROR, can't open m2v file\n"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("is being written by another encoder"), std::string::npos) << second.err;
  }
  EXPECT_GT(filesize(pf.path("out.m2v.partial")), 0) << "the second run emptied the first one's stream";
  first.signal(SIGINT);
  EXPECT_EQ(first.wait(), 3) << first.err();
  std::string why;
  EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
  // Once the first run has ended, the output is free again.
  runresult third = pf.ostrel({"-i", "short.avs", "-o", "out.m2v", "-cq", "4"});
  EXPECT_EQ(third.status, 0) << described(third);
  EXPECT_EQ(probetypes(pf.path("out.m2v")).size(), 5u);
}

// The scene-change list is named from the output less its extension, or from the whole name
// when it has none: it always lies beside the output (today "-o outdir/abc" overwrites
// "outdir_scd.txt" in the folder above).
TEST(files, scenelistliesbesidetheoutput) {
  progfolder pf;
  pf.write("KJ.ini", "*SCDFILE\n");
  pf.write("a.avs", "TestPattern(length=30, width=64, height=64, fps=25, cut=12)\n");
  fs::create_directory(pf.path("outdir"));
  pf.write("outdir_scd.txt", "a file of the user's\n");
  pf.write("_scd.txt", "another file of the user's\n");
  struct listcase {
    const char *out, *list;
  };
  for (const listcase& c : {listcase{"outdir/abc", "outdir/abc_scd.txt"},
                            listcase{"outdir/film.m2v", "outdir/film_scd.txt"},
                            listcase{"b.m2", "b_scd.txt"}}) {
    runresult r = pf.ostrel({"-i", "a.avs", "-o", c.out, "-cq", "4"});
    EXPECT_EQ(r.status, 0) << c.out << "\n" << described(r);
    EXPECT_TRUE(pf.exists(c.list)) << c.out;
    EXPECT_NE(pf.read(c.list).find("      12\n"), std::string::npos) << c.out << ": " << pf.read(c.list);
  }
  EXPECT_EQ(pf.read("outdir_scd.txt"), "a file of the user's\n");
  EXPECT_EQ(pf.read("_scd.txt"), "another file of the user's\n");
}

// Two runs given one log: the second stops at start-up with "can't open log file" and why, and
// adds nothing to the log the first one writes (today both exit 0 and their lines mix).
TEST(files, asecondrunonthesamelogrefuses) {
  progfolder pf;
  pf.write("long.avs", "TestPattern(length=30000, width=176, height=144, fps=25)\n");
  pf.write("short.avs", "BlankClip(length=5, width=64, height=64)\n");
  liverun first(pf, {"-i", "long.avs", "-o", "first.m2v", "-cq", "4", "-log", "run.log"});
  ASSERT_TRUE(waitfor([&] { return filesize(pf.path("first.m2v.partial")) > 0; }, "the first run's first bytes"))
      << first.err();
  const std::string before = pf.read("run.log");
  runresult second =
      pf.ostrel({"-i", "short.avs", "-o", "second.m2v", "-cq", "4", "-log", "run.log", "-aspectratio", "4:3"});
  EXPECT_EQ(second.status, 1) << described(second);
  EXPECT_EQ(second.err, "ostrel: ERROR, can't open log file\n"
                        "ostrel: log \"run.log\" is being written by another encoder\n");
  EXPECT_FALSE(pf.exists("second.m2v"));
  EXPECT_EQ(pf.read("run.log").substr(0, before.size()), before);
  EXPECT_EQ(pf.read("run.log").find("short.avs"), std::string::npos);
  first.signal(SIGINT);
  EXPECT_EQ(first.wait(), 3) << first.err();
}

// A second pass that fills the disk (a small tmpfs holds the output): the run ends on the error
// with the file and the reason on stderr, and the stream it leaves at the output path is cut at
// its last whole GOP with the end code, so it decodes strictly (today it ends inside a picture
// and has no end code). Mounting needs root; without it the case is skipped.
TEST(files, afulldiskinthesecondpasskeepswholegops) {
  progfolder pf;
  scratchmount disk(pf.path("disk"), "tmpfs", "size=2m");
  if (!disk.mounted()) GTEST_SKIP() << "can't mount a tmpfs here: " << disk.why();
  pf.write("clip.avs", "TestPattern(length=250, width=176, height=144, fps=25)\n");
  runresult r = pf.ostrel({"-i", "clip.avs", "-o", "disk/out.m2v", "-b", "6000", "-maxbitrate", "8000", "-log", "run.log"});
  EXPECT_EQ(r.status, 2) << described(r);
  EXPECT_NE(r.err.find("ostrel: ERROR, can't write to output file, aborting... (\"disk/out.m2v\": No space left on "
                       "device)\n"), std::string::npos) << r.err;
  const std::string m2v = pf.path("disk/out.m2v");
  std::string why;
  ASSERT_TRUE(decodesclean(m2v, &why)) << why;
  const std::string s = readfile(m2v);
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(s.substr(s.size() - 4), std::string("\0\0\1\xB7", 4));
  const size_t frames = probetypes(m2v).size();
  EXPECT_GT(frames, 0u);
  EXPECT_LT(frames, 250u);
  EXPECT_NE(pf.read("run.log").find(" *** the stream ends after its last whole GOP: " + std::to_string(frames) +
                                    " of 250 frames\n"), std::string::npos) << pf.read("run.log");
  EXPECT_FALSE(fs::exists(m2v + ".partial"));
  EXPECT_FALSE(scratchleft(pf));
}

// Runs the encoder of the program folder headless under another program (prlimit, setpriv):
// prefix, then the encoder and its arguments, in the program folder.
runresult rununder(const progfolder& pf, args prefix, const args& a) {
  prefix.push_back(pf.path("ostrel"));
  prefix.insert(prefix.end(), a.begin(), a.end());
  return runcommand(prefix, pf.dir(), {"OSTREL_TIMESCALE=0", "OSTREL_HEADLESS=1"});
}

// A stream pass that fails (a file over "ulimit -f", as a full disk would do) keeps yesterday's
// complete stream and its scene-change list byte for byte; the cut new stream (whole GOPs and
// the end code) stays beside them as out.m2v.partial with its list, the error line and the log
// name both, and the run exits 2 (today the cut stream replaced the complete one, and the list
// moved in with it named frames past its end).
TEST(files, afailedstreampasskeepstheearlierstream) {
  struct passcase {
    const char* name;
    args run;
    long long limit;  // bytes a file may grow to: above the scratch file, below the stream
  };
  const passcase cases[] = {
      {"second pass", {"-b", "6000", "-maxbitrate", "8000"}, 1000000},
      {"one pass", {"-cq", "4"}, 500000},
  };
  for (const passcase& c : cases) {
    SCOPED_TRACE(c.name);
    progfolder pf;
    pf.write("KJ.ini", "*SCDFILE\n");
    pf.write("earlier.avs", "TestPattern(length=50, width=176, height=144, fps=25)\n");
    ASSERT_EQ(pf.ostrel({"-i", "earlier.avs", "-o", "out.m2v", "-cq", "4"}).status, 0);
    const std::string earlier = pf.read("out.m2v"), earlierscd = pf.read("out_scd.txt");
    ASSERT_FALSE(earlierscd.empty());
    pf.write("clip.avs", "TestPattern(length=250, width=176, height=144, fps=25, cut=125)\n");
    args a{"-i", "clip.avs", "-o", "out.m2v", "-log", "run.log"};
    a.insert(a.end(), c.run.begin(), c.run.end());
    runresult r = rununder(pf, {"prlimit", "--fsize=" + std::to_string(c.limit)}, a);
    EXPECT_EQ(r.status, 2) << described(r);
    EXPECT_NE(r.err.find("ostrel: ERROR, can't write to output file, aborting... (\"out.m2v\": File too large)\n"),
              std::string::npos) << r.err;
    EXPECT_EQ(pf.read("out.m2v"), earlier);
    EXPECT_EQ(pf.read("out_scd.txt"), earlierscd);
    const std::string cut = pf.path("out.m2v.partial");
    std::string why;
    ASSERT_TRUE(decodesclean(cut, &why)) << why;
    const size_t frames = probetypes(cut).size();
    EXPECT_GT(frames, 0u);
    EXPECT_LT(frames, 250u);
    const std::string text = "ERROR, the earlier stream \"out.m2v\" is kept as it was; the new one, " +
                             std::to_string(frames) + " of 250 frames in whole GOPs, is \"" + cut +
                             "\", its scene-change list \"" + pf.path("out_scd.txt.partial") + "\"\n";
    EXPECT_NE(r.err.find("ostrel: " + text), std::string::npos) << r.err;
    EXPECT_NE(pf.read("run.log").find(" *** " + text), std::string::npos) << pf.read("run.log");
    // The cut stream's list names only frames it holds (the first pass of two listed the cut at
    // frame 125 too).
    std::istringstream list(pf.read("out_scd.txt.partial"));
    int listed = 0;
    for (long frame; list >> frame; ++listed) EXPECT_LT(frame, (long)frames);
    EXPECT_GT(listed, 0);
    EXPECT_FALSE(scratchleft(pf));
  }
}

// The same failed pass when another program wrote over the earlier stream during the run: the
// line keeps the new stream beside it without saying the earlier one is as it was, and the
// other program's bytes stay.
TEST(files, afailedpassdoesnotcallachangedearlierstreamkept) {
  progfolder pf;
  pf.write("earlier.avs", "TestPattern(length=50, width=176, height=144, fps=25)\n");
  ASSERT_EQ(pf.ostrel({"-i", "earlier.avs", "-o", "out.m2v", "-cq", "4"}).status, 0);
  pf.write("clip.avs", "TestPattern(length=250, width=176, height=144, fps=25)\n");
  liverun run(pf, {"-i", "clip.avs", "-o", "out.m2v", "-cq", "4"});
  ASSERT_TRUE(waitfor([&] { return hasopen(run.pid(), pf.path("out.m2v.partial")); }, "the run to open its stream"));
  run.pause();
  // The stream's file may not grow past 100 KB from now on (the whole stream is larger).
  ASSERT_EQ(runcommand({"prlimit", "--pid", std::to_string(run.pid()), "--fsize=100000"}).status, 0);
  const std::string theirs(4000, 'x');
  {
    std::ofstream over(pf.path("out.m2v"), std::ios::binary | std::ios::trunc);
    over << theirs;
  }
  run.resume();
  EXPECT_EQ(run.wait(), 2) << run.err();
  EXPECT_EQ(pf.read("out.m2v"), theirs);
  const std::string cut = pf.path("out.m2v.partial");
  std::string why;
  EXPECT_TRUE(decodesclean(cut, &why)) << why;
  EXPECT_EQ(run.err().find("is kept as it was"), std::string::npos) << run.err();
  EXPECT_NE(run.err().find("in whole GOPs, is \"" + cut + "\" (\"out.m2v\" changed during the run and is left as it is)"),
            std::string::npos)
      << run.err();
}

// A log that takes no more lines ends the run with one line naming the file and the system's
// reason (today "can't write to log file" once per line, 43 times in a run, with neither); a
// log that takes not even its first lines ("/dev/full", appended to as an existing file) stops
// the start-up with the same on the second line (today none).
TEST(files, alogthatfillsupissaidonce) {
  progfolder pf;
  pf.write("clip.avs", "TestPattern(length=100, width=352, height=288, fps=25)\n");
  // A file may grow to 1,000 bytes: the log's title box and settings do not fit (the stream
  // goes to a device, which no such limit holds).
  runresult r = rununder(pf, {"prlimit", "--fsize=1000"},
                         {"-i", "clip.avs", "-o", "/dev/null", "-cq", "4", "-log", "run.log"});
  EXPECT_EQ(r.status, 2) << described(r);
  EXPECT_EQ(occurrences(r.err, "can't write to log file"), 1) << r.err;
  EXPECT_NE(r.err.find("ostrel: ERROR, can't write to log file, aborting... (\"run.log\": File too large)\n"),
            std::string::npos) << r.err;
  EXPECT_LE(filesize(pf.path("run.log")), 1000);
  r = pf.ostrel({"-i", "clip.avs", "-o", "out.m2v", "-cq", "4", "-log", "/dev/full", "-aspectratio", "4:3"});
  EXPECT_EQ(r.status, 1) << described(r);
  EXPECT_EQ(r.err, "ostrel: ERROR, can't open log file\nostrel: log \"/dev/full\": No space left on device\n");
  EXPECT_FALSE(pf.exists("out.m2v"));
}

// A log that fills only after the stream's last GOP (the pass's closing lines do not fit): the
// stream is complete, so it takes the earlier one's place, and the run says so plainly after the
// error, naming the file, in one pass and in two; exit status 2 all the same (the log is
// short). Today the run said only "aborting" and "the new stream", with the complete stream
// already in the earlier one's place. The log may grow to 5 bytes into the first line the run
// writes after its last GOP (measured by a run that goes through); it holds 1,000,000 bytes of
// earlier runs, so that the stream itself fits under the limit.
TEST(files, alogthatfillsafterthelastgopsayswherethestreamis) {
  struct endcase {
    const char* name;
    args run;
    const char* endline;  // the first line after the last GOP
  };
  const endcase cases[] = {
      {"one pass", {"-cq", "4"}, "pass1 encoding time:"},
      {"two passes", {"-b", "3000", "-maxbitrate", "6000"}, "pass 2 encoding time:"},
  };
  for (const endcase& c : cases) {
    SCOPED_TRACE(c.name);
    progfolder pf;
    pf.write("clip.avs", "TestPattern(length=30, width=176, height=144, fps=25)\n");
    pf.write("earlier.avs", "BlankClip(length=5, width=64, height=64)\n");
    const std::string history(1000000, '-');
    pf.write("run.log", history);
    args a{"-i", "clip.avs", "-o", "ref.m2v", "-log", "run.log"};
    a.insert(a.end(), c.run.begin(), c.run.end());
    ASSERT_EQ(pf.ostrel(a).status, 0);
    const std::string log = pf.read("run.log");
    const size_t end = log.find(c.endline, history.size());
    ASSERT_NE(end, std::string::npos) << log;
    ASSERT_EQ(pf.ostrel({"-i", "earlier.avs", "-o", "out.m2v", "-cq", "4"}).status, 0);
    pf.write("run.log", history);
    a[3] = "out.m2v";
    runresult r = rununder(pf, {"prlimit", "--fsize=" + std::to_string(end + 5)}, a);
    EXPECT_EQ(r.status, 2) << described(r);
    const std::string bytes = pf.read("out.m2v");
    EXPECT_EQ(bytes, pf.read("ref.m2v"));
    EXPECT_EQ(beforesummary(r.err).substr(beforesummary(r.err).find("ostrel: ERROR")),
              "ostrel: ERROR, can't write to log file, aborting... (\"run.log\": File too large)\n"
              "ostrel: *** INFO, the stream \"out.m2v\" is complete, all 30 frames, and in its place: the run ended "
              "on the error above after its last GOP\n");
    EXPECT_NE(r.err.find("\nostrel: \"out.m2v\": " + std::to_string(bytes.size()) + " bytes, 30 frames ("),
              std::string::npos) << r.err;
    EXPECT_FALSE(pf.exists("out.m2v.partial"));
    EXPECT_FALSE(scratchleft(pf));
  }
}

// An output whose folder takes no new file, so that the new stream cannot grow beside it as
// out/film.m2v.partial, is refused at start-up with the file and the reason, and an earlier
// stream and scene-change list stay byte for byte; likewise when only the scene-change list's
// temporary file cannot be made (today the output is written in place and emptied at start-up,
// and a stop before the first GOP leaves 0 bytes). The folder without write permission is
// tried as another user (needs root; skipped without).
TEST(files, anoutputthatcannotgrowbesideisrefused) {
  struct foldercase {
    const char* name;
    const char* blocked;  // a folder of this name below out/ takes the temporary name
    bool otheruser;       // out/ is not writable for the user who runs the encoder
    int code;             // the start-up's
    const char* text;
    const char* file;     // the file refused, and its temporary name
    const char* reason;
  };
  const foldercase cases[] = {
      {"a folder holds the temporary name", "film.m2v.partial", false, 262, "can't open m2v file",
       "output \"out/film.m2v\"", "Is a directory"},
      {"the folder takes no new file", nullptr, true, 262, "can't open m2v file", "output \"out/film.m2v\"",
       "Permission denied"},
      {"the scene-change list's temporary name is held", "film_scd.txt.partial", false, 527, "error opening scd file",
       "scene-change list \"out/film_scd.txt\"", "Is a directory"},
  };
  for (const foldercase& c : cases) {
    SCOPED_TRACE(c.name);
    progfolder pf;
    if (c.otheruser && (geteuid() != 0 || runcommand({"setpriv", "--version"}).status != 0)) {
      std::printf("(skipped \"%s\": needs root and setpriv)\n", c.name);
      continue;
    }
    pf.write("scd.ini", "*SCDFILE\n*ASPECT 4:3\n");
    pf.write("clip.avs", "TestPattern(length=50, width=176, height=144, fps=25)\n");
    fs::create_directory(pf.path("out"));
    ASSERT_EQ(pf.ostrel({"-ini", "scd.ini", "-i", "clip.avs", "-o", "out/film.m2v", "-cq", "4"}).status, 0);
    const auto before = snapshot(pf.path("out"));
    ASSERT_EQ(before.size(), 2u);
    if (c.blocked) fs::create_directory(pf.path("out/") + c.blocked);
    runresult r;
    if (c.otheruser) {
      // The files stay the user's own; only the folder is closed to them.
      chmod(pf.dir().c_str(), 0755);
      for (const char* f : {"out/film.m2v", "out/film_scd.txt"})
        ASSERT_EQ(chown(pf.path(f).c_str(), 65534, 65534), 0);
      chmod(pf.path("out").c_str(), 0555);
      r = rununder(pf, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
                   {"-ini", "scd.ini", "-i", "clip.avs", "-o", "out/film.m2v", "-cq", "4"});
    } else {
      r = pf.ostrel({"-ini", "scd.ini", "-i", "clip.avs", "-o", "out/film.m2v", "-b", "3000", "-maxbitrate", "6000"});
    }
    EXPECT_EQ(r.status, 1) << described(r);
    const std::string temporary = pf.path("out/") + (c.code == 262 ? "film.m2v.partial" : "film_scd.txt.partial");
    EXPECT_EQ(r.err, "ostrel: ERROR, " + std::string(c.text) + "\nostrel: " + c.file + ": can't create \"" +
                         temporary + "\" (the new file is written there until it is whole): " + c.reason +
                         "; the earlier file is left as it was\n");
    auto after = snapshot(pf.path("out"));
    if (c.blocked) after.erase(c.blocked);
    EXPECT_EQ(after, before);
    EXPECT_FALSE(scratchleft(pf));
  }
}

// When the program folder cannot hold the scratch file, a two-pass run still makes its stream:
// the scratch file goes to the output's folder, else to the system's temporary folder, and
// stderr and the log say where (today every two-pass run of an installed copy fails with
// "can't open dbs file" and no reason). The eight names are taken by folders of that name, or
// the program folder is mounted read-only (needs root; skipped without). With no place at all
// the start-up fails with every folder and its reason named.
TEST(files, scratchfilefindsaplace) {
  struct placecase {
    const char* name;
    bool readonly;        // the program folder read-only, else its scratch names taken
    bool outputtaken;     // the output folder's names are taken too
    const char* where;    // the scratch file's folder below the program folder
  };
  const placecase cases[] = {
      {"names taken", false, false, "out/"},
      {"names taken here and beside the output", false, true, "tmp/"},
      {"read-only program folder", true, false, "out/"},
  };
  for (const placecase& c : cases) {
    SCOPED_TRACE(c.name);
    progfolder pf;
    pf.write("clip.avs", "TestPattern(length=30, width=176, height=144, fps=25)\n");
    for (const char* d : {"out", "tmp"}) fs::create_directory(pf.path(d));
    auto takenames = [&](const std::string& dir) {
      for (int k = 1; k <= 8; k++) fs::create_directory(dir + "KJ0" + std::to_string(k) + ".dbs");
    };
    struct unmount {
      std::string at;
      ~unmount() {
        if (!at.empty()) umount2(at.c_str(), MNT_DETACH);
      }
    } guard;
    // Output and temporary folder outside the program folder for the read-only case.
    progfolder other;
    const std::string outdir = c.readonly ? other.path("out/") : pf.path("out/");
    const std::string tmpdir = c.readonly ? other.path("tmp/") : pf.path("tmp/");
    fs::create_directories(outdir);
    fs::create_directories(tmpdir);
    if (c.readonly) {
      if (mount(pf.dir().c_str(), pf.dir().c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "can't bind-mount here: " << std::strerror(errno);
      guard.at = pf.dir();
      if (mount(nullptr, pf.dir().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "can't mount read-only here: " << std::strerror(errno);
    } else {
      takenames(pf.dir() + "/");
    }
    if (c.outputtaken) takenames(outdir);
    const std::string log = tmpdir + "../run.log";
    runresult r = pf.ostrel({"-i", pf.path("clip.avs"), "-o", outdir + "film.m2v", "-b", "3000", "-maxbitrate",
                             "6000", "-log", log},
                            {"TMPDIR=" + tmpdir});
    ASSERT_EQ(r.status, 0) << described(r);
    std::string why;
    EXPECT_TRUE(decodesclean(outdir + "film.m2v", &why)) << why;
    const std::string place = (std::string(c.where) == "out/" ? outdir : tmpdir) + "KJ01.dbs";
    const std::string info = "*** INFO, the scratch file is \"" + place + "\" (\"" + pf.dir() + "/\": ";
    EXPECT_NE(r.err.find("ostrel: " + info), std::string::npos) << r.err;
    EXPECT_NE(readfile(log).find(" " + info), std::string::npos) << readfile(log);
    EXPECT_FALSE(fs::exists(place));
  }
  // Nowhere to go: every folder and why.
  progfolder pf;
  pf.write("clip.avs", "TestPattern(length=30, width=176, height=144, fps=25)\n");
  for (int k = 1; k <= 8; k++) fs::create_directory(pf.path("KJ0" + std::to_string(k) + ".dbs"));
  runresult r =
      pf.ostrel({"-i", "clip.avs", "-o", "film.m2v", "-b", "3000", "-maxbitrate", "6000", "-aspectratio", "4:3"},
                {"TMPDIR=" + pf.path("missing")});
  EXPECT_EQ(r.status, 1) << described(r);
  EXPECT_EQ(r.err, "ostrel: ERROR, can't open dbs file\n"
                   "ostrel: no folder can hold the scratch file: \"" + pf.dir() + "/\": all eight names are in use; \"" + pf.path("missing") + "/\": No such file or directory\n");
  EXPECT_FALSE(pf.exists("film.m2v"));
}

// Only the encoder's own scratch files go: a leftover of a killed run (it begins with the
// scratch file's header and nobody holds it) is removed from the program folder, the output's
// folder and the temporary folder by the next run, whatever it is, with an INFO line on stderr
// and in the log for each; a file of the user's that carries one of the names stays byte for
// byte wherever it lies, and so does another user's leftover (today every unheld KJ01.dbs ...
// KJ08.dbs of those folders is deleted without a word).
TEST(files, onlytheencodersownscratchfilesareremoved) {
  const std::string note = "my notes for the disc";
  for (const args& run : {args{"-cq", "4"}, args{"-b", "3000", "-maxbitrate", "6000"}}) {
    SCOPED_TRACE(run[0]);
    progfolder pf;
    pf.write("clip.avs", "BlankClip(length=5, width=64, height=64)\n");
    const std::vector<std::string> dirs{pf.dir() + "/", pf.path("out/"), pf.path("tmp/")};
    for (const std::string& d : dirs) {
      fs::create_directories(d);
      writefile(d + "KJ04.dbs", note);
      writefile(d + "KJ03.dbs", scratchheader() + "records of a run that was killed");
    }
    // Another user's leftover (changing a file's owner needs root).
    writefile(dirs[2] + "KJ05.dbs", scratchheader());
    const bool otheruser = chown((dirs[2] + "KJ05.dbs").c_str(), 65534, 65534) == 0;
    args a{"-i", "clip.avs", "-o", "out/film.m2v", "-log", "run.log"};
    a.insert(a.end(), run.begin(), run.end());
    runresult r = pf.ostrel(a, {"TMPDIR=" + dirs[2]});
    ASSERT_EQ(r.status, 0) << described(r);
    const std::string log = pf.read("run.log");
    const std::vector<std::string> named{dirs[0], "out/", dirs[2]};  // as the run names them
    for (size_t k = 0; k < dirs.size(); ++k) {
      const std::string& d = dirs[k];
      EXPECT_EQ(readfile(d + "KJ04.dbs"), note) << d;
      EXPECT_FALSE(fs::exists(d + "KJ03.dbs")) << d;
      const std::string info =
          "*** INFO, removed \"" + named[k] + "KJ03.dbs\", the scratch file of an earlier run that was killed\n";
      EXPECT_EQ(occurrences(r.err, "ostrel: " + info), 1) << r.err;
      EXPECT_EQ(occurrences(log, " " + info), 1) << log;
      for (const char* own : {"KJ01.dbs", "KJ02.dbs"}) EXPECT_FALSE(fs::exists(d + own)) << d << own;
    }
    if (otheruser) {
      EXPECT_EQ(readfile(dirs[2] + "KJ05.dbs"), scratchheader());
    }
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path("out/film.m2v"), &why)) << why;
  }
}

}  // namespace

namespace {

// The last line of a run's stderr (its summary: what it leaves, and where).
std::string lastline(const std::string& err) {
  const size_t end = err.size() && err.back() == '\n' ? err.size() - 1 : err.size();
  const size_t start = err.rfind('\n', end == 0 ? 0 : end - 1);
  return err.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// Bytes that are no stream, seeded (a user's file of 5 MB).
std::string userbytes(size_t n) {
  std::mt19937 pick(6501);
  std::string s(n, '\0');
  for (char& c : s) c = char(pick());
  return s;
}

}  // namespace

// The stream's temporary file replaced, removed or moved away while the run writes it (the run
// held, the name changed, the run let go): the run ends with exit status 2 and one error that
// names the file and what happened; the earlier out.m2v stays as it was, a file that took the
// temporary name stays as it is and is never reported as the stream, and the new stream, all
// its frames, lies where the error and the summary line say (made again from the run's open
// file). Today a replaced .partial was moved onto out.m2v with exit 0 and the summary line
// counted the stream's frames for it, and a removed one was "kept as" a name that held no file.
TEST(files, atemporaryfilechangedduringtherunisnevermovedonto) {
  struct changecase {
    const char* name;
    const char* says;   // after the "can't move ..." of the error
    const char* kept;   // where the new stream lies then
    const char* other;  // a file left at the temporary name ("" none)
  };
  const changecase cases[] = {
      {"replaced", "the new stream's temporary file was replaced by another file during the run (that file is left "
                   "as it is)", "out.m2v.kept", "other\n"},
      {"removed", "the new stream's temporary file was removed during the run", "out.m2v.partial", ""},
      {"moved away", "the new stream's temporary file was moved away during the run", "out.m2v.partial", ""},
  };
  for (const changecase& c : cases) {
    SCOPED_TRACE(c.name);
    progfolder pf;
    const std::string dir = fs::canonical(pf.dir()).string();
    pf.write("clip.avs", "TestPattern(length=1000, width=352, height=288, fps=25)\n");
    pf.write("out.m2v", "an earlier stream of the user's\n");
    const std::string part = pf.path("out.m2v.partial");
    liverun run(pf, {"-i", "clip.avs", "-o", "out.m2v", "-cq", "4"});
    ASSERT_TRUE(waitfor([&] { return filesize(part) > 0; }, "the stream's first bytes")) << run.err();
    run.pause();
    if (std::string(c.name) == "moved away") {
      fs::rename(part, pf.path("away.m2v"));
    } else {
      fs::remove(part);
      if (*c.other) pf.write("out.m2v.partial", c.other);
    }
    run.resume();
    EXPECT_EQ(run.wait(), 2) << run.err();
    const std::string err = run.err();
    const std::string kept = dir + "/" + c.kept;
    EXPECT_NE(err.find("ostrel: ERROR, can't move \"" + dir + "/out.m2v.partial\" to \"" + dir + "/out.m2v\": " +
                       c.says + "; the new stream is kept as \"" + kept + "\" and the earlier stream \"" + dir +
                       "/out.m2v\" is left as it was\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(occurrences(err, "ERROR"), 1) << err;
    EXPECT_EQ(lastline(err).rfind("ostrel: \"" + kept + "\": ", 0), 0u) << err;
    EXPECT_EQ(pf.read("out.m2v"), "an earlier stream of the user's\n");
    if (*c.other) {
      EXPECT_EQ(pf.read("out.m2v.partial"), c.other);
    }
    std::string why;
    EXPECT_TRUE(decodesclean(kept, &why)) << why;
    EXPECT_EQ(probetypes(kept).size(), 1000u);
  }
}

// Two ordinary runs: B writes "-o out.m2v.partial" (its own temporary file out.m2v.partial.partial)
// and A, started while B runs, writes "-o out.m2v" (its temporary file out.m2v.partial, which is
// B's output). B ends first and finds its output's name taken by a file that came during its run:
// it moves nothing onto A's file, ends with status 2 and says where its stream is; A ends well
// with its own stream. Neither stream is lost (today both exited 0, out.m2v held B's 60 frames
// and A's stream and B's output were gone). Each run is held while the other starts, so the
// order is the one described.
TEST(files, tworunsthatsharenamesloseneitherstream) {
  progfolder pf;
  const std::string dir = fs::canonical(pf.dir()).string();
  pf.write("b.avs", "TestPattern(length=60, width=352, height=288, fps=25)\n");
  pf.write("a.avs", "TestPattern(length=1000, width=352, height=288, fps=25)\n");
  liverun b(pf, {"-i", "b.avs", "-o", "out.m2v.partial", "-cq", "4"});
  ASSERT_TRUE(waitfor([&] { return filesize(pf.path("out.m2v.partial.partial")) > 0; }, "B's first bytes"));
  b.pause();
  liverun a(pf, {"-i", "a.avs", "-o", "out.m2v", "-cq", "4"});
  ASSERT_TRUE(waitfor([&] { return filesize(pf.path("out.m2v.partial")) > 0; }, "A's first bytes")) << a.err();
  a.pause();
  b.resume();
  EXPECT_EQ(b.wait(), 2) << b.err();
  a.resume();
  EXPECT_EQ(a.wait(), 0) << a.err();
  const std::string bkept = dir + "/out.m2v.partial.partial";
  EXPECT_NE(b.err().find("ostrel: ERROR, can't move \"" + bkept + "\" to \"" + dir +
                         "/out.m2v.partial\": a file came to \"" + dir +
                         "/out.m2v.partial\" during the run (it is left as it is); the new stream is kept as \"" +
                         bkept + "\"\n"),
            std::string::npos)
      << b.err();
  EXPECT_EQ(lastline(b.err()).rfind("ostrel: \"" + bkept + "\": ", 0), 0u) << b.err();
  EXPECT_EQ(lastline(a.err()).rfind("ostrel: \"out.m2v\": ", 0), 0u) << a.err();
  std::string why;
  for (const auto& [file, frames] : {std::pair<std::string, size_t>{bkept, 60}, {pf.path("out.m2v"), 1000}}) {
    EXPECT_TRUE(decodesclean(file, &why)) << file << ": " << why;
    EXPECT_EQ(probetypes(file).size(), frames) << file;
  }
  EXPECT_FALSE(pf.exists("out.m2v.partial"));
}

// A file of the user's that has a name the run gives its temporary files (the stream's
// out.m2v.partial, the list's out_scd.txt.partial, out_scd.txt.earlier where an earlier list is
// set aside during the move; 5 MB of anything, or another run's finished stream) is never
// removed or taken: a run that needs the name stops at start-up with an error naming the file,
// and one that does not leaves it; every such file stays byte for byte, and nothing is said of
// a run that never was. Today each was removed without a word, and "put the earlier
// scene-change list back ... was killed" was said.
TEST(files, ausersfileswithtemporarynamesarekept) {
  struct usercase {
    const char* name;
    std::vector<const char*> files;  // the user's
    bool list;                       // the run writes a scene-change list
    int status;
    const char* text;                // the start-up's error (status 1)
    const char* named;               // the file the next line names
    bool finished = false;           // out.m2v.partial is another run's finished stream
  };
  const usercase cases[] = {
      {"the stream's temporary name", {"out.m2v.partial"}, true, 1, "can't open m2v file", "out.m2v.partial"},
      {"the list's temporary name", {"out_scd.txt.partial"}, true, 1, "error opening scd file", "out_scd.txt.partial"},
      {"the earlier list's name aside", {"out_scd.txt.earlier"}, true, 1, "error opening scd file",
       "out_scd.txt.earlier"},
      {"all three", {"out.m2v.partial", "out_scd.txt.partial", "out_scd.txt.earlier"}, true, 1,
       "can't open m2v file", "out.m2v.partial"},
      {"the list's two names, a run without a list", {"out_scd.txt.partial", "out_scd.txt.earlier"}, false, 0, "", ""},
      {"another run's finished stream", {}, false, 1, "can't open m2v file", "out.m2v.partial", true},
  };
  for (const usercase& c : cases) {
    SCOPED_TRACE(c.name);
    progfolder pf;
    const std::string dir = fs::canonical(pf.dir()).string();
    pf.write("clip.avs", "TestPattern(length=30, width=64, height=64, fps=25, cut=12)\n");
    pf.write("scd.ini", "*SCDFILE\n");
    pf.write("out.m2v", "an earlier stream\n");
    pf.write("out_scd.txt", "an earlier list\n");
    for (const char* f : c.files) pf.write(f, userbytes(5 << 20));
    if (c.finished) {
      runresult made = pf.ostrel({"-i", "clip.avs", "-o", "out.m2v.partial", "-cq", "4"});
      ASSERT_EQ(made.status, 0) << described(made);
    }
    const auto before = snapshot(pf.dir());
    args a{"-i", "clip.avs", "-o", "out.m2v", "-cq", "4"};
    if (c.list) a.insert(a.begin(), {"-ini", "scd.ini"});
    runresult r = pf.ostrel(a);
    EXPECT_EQ(r.status, c.status) << described(r);
    auto after = snapshot(pf.dir());
    if (c.status == 0) {
      after.erase("out.m2v");
      auto kept = before;
      kept.erase("out.m2v");
      EXPECT_EQ(after, kept);
    } else {
      EXPECT_EQ(after, before);
      const std::string error = "ostrel: ERROR, " + std::string(c.text) + "\nostrel: ";
      const size_t at = r.err.find(error);
      ASSERT_NE(at, std::string::npos) << r.err;
      const std::string next = r.err.substr(at + error.size(), r.err.find('\n', at + error.size()) - at - error.size());
      EXPECT_NE(next.find("\"" + dir + "/" + c.named + "\""), std::string::npos) << next;
      EXPECT_NE(next.find("it is no file the run made (it lacks the mark the run puts on its temporary files): move "
                          "it away or remove it"),
                std::string::npos)
          << next;
      EXPECT_EQ(occurrences(r.err, "ERROR"), 1) << r.err;
    }
    EXPECT_EQ(r.err.find("put the earlier"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("removed"), std::string::npos) << r.err;
  }
}

// On a file system that keeps no marks of a run's temporary files (no user extended attributes:
// a ramfs here, as FAT or an older tmpfs), runs go as they do elsewhere, but no file at a
// temporary name can be told for a run's own there: a killed run's leftover is refused like a
// file of the user's, said so, never removed. Mounting needs root; without it the case is
// skipped.
TEST(files, afilesystemwithoutmarksremovesnothing) {
  progfolder pf;
  scratchmount disk(pf.path("disk"), "ramfs", nullptr);
  if (!disk.mounted()) GTEST_SKIP() << "can't mount a ramfs here: " << disk.why();
  pf.write("clip.avs", "TestPattern(length=30, width=64, height=64, fps=25)\n");
  pf.write("long.avs", "TestPattern(length=100000, width=176, height=144, fps=25)\n");
  runresult r = pf.ostrel({"-i", "clip.avs", "-o", "disk/out.m2v", "-cq", "4"});
  ASSERT_EQ(r.status, 0) << described(r);
  EXPECT_EQ(probetypes(pf.path("disk/out.m2v")).size(), 30u);
  {
    liverun run(pf, {"-i", "long.avs", "-o", "disk/out.m2v", "-cq", "4"});
    ASSERT_TRUE(waitfor([&] { return filesize(pf.path("disk/out.m2v.partial")) > 0; }, "the stream's first bytes"));
    run.signal(SIGKILL);
    EXPECT_EQ(run.wait(), 128 + SIGKILL);
  }
  const auto before = snapshot(pf.dir());
  r = pf.ostrel({"-i", "clip.avs", "-o", "disk/out.m2v", "-cq", "4"});
  EXPECT_EQ(r.status, 1) << described(r);
  EXPECT_NE(r.err.find("ostrel: output \"disk/out.m2v\": can't create \"" + fs::canonical(disk.path()).string() +
                       "/out.m2v.partial\" (the new file is written there until it is whole): the run can't tell it "
                       "from a file of yours, as the file system of its folder keeps no marks of a run's temporary "
                       "files: move it away, or remove it if a run that was killed left it; the earlier file is left "
                       "as it was\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(snapshot(pf.dir()), before);
}
