// The encoder without a window. In this process: the progress line and the countdown steps it
// makes of dialog 101. From outside: what reaches stdout through a pipe and through a terminal
// on a long run (progress held to a few lines, every message kept, the last progress at 100%,
// a countdown one line), every change with OSTREL_STATUSLINES=all, and runs that end without
// the countdowns' sleeps at the real time scale.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dialogs/dialogs.h"
#include "dialogs/layer.h"
#include "encoder/control/control.h"
#include "platform/clock.h"
#include "resources/encoder.h"
#include "tests/support/blackbox.h"

namespace {

using args = std::vector<std::string>;

std::vector<std::string> linesof(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) v.push_back(l);
  return v;
}

bool isprogress(const std::string& l) { return l.rfind(" pass 1, picture ", 0) == 0; }

std::string show(const runresult& r) {
  return "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "stderr:\n" + r.err;
}

// 2,000 frames of a moving picture: long enough to print thousands of progress changes; a
// DVD's size, coded as a DVD takes it (no warning that it is none).
// Long in pictures, many more than a run may print progress lines in its seconds; the longer
// one grows past 5 MB before its end. (On a busy machine a run's time goes with its count of
// pictures: each is a round trip to the source's helper process.)
const char* longclip = "TestPattern(length=2000, width=352, height=288, fps=25)\n";
const char* thousandclip = "TestPattern(length=1000, width=352, height=288, fps=25)\n";
const char* warning = " WARNING, *VBVSIZE 5 out of range, 16384 bits used";
const char* writeerror = "ERROR,  can't write to output file, aborting...";

struct timedrun {
  runresult r;
  double seconds = 0;
};

// Runs the encoder of pf headless at the tests' time scale; stdout a pipe or a terminal. With
// limitkb the files it writes may not grow past that size (the stream's write then fails).
timedrun encode(const progfolder& pf, bool terminal, int limitkb = 0, const args& env = {}) {
  args argv = {pf.path("ostrel"), "-i", "clip.avs", "-o", "out.m2v", "-cq", "4", "-aspectratio", "4:3"};
  if (limitkb > 0)
    argv.insert(argv.begin(), {"bash", "-c",
                               "ulimit -f " + std::to_string(limitkb) + "; trap '' XFSZ; exec \"$@\"",
                               "limit"});
  args e = {"OSTREL_TIMESCALE=0", "OSTREL_HEADLESS=1"};
  e.insert(e.end(), env.begin(), env.end());
  auto t0 = std::chrono::steady_clock::now();
  timedrun t;
  t.r = runcommand(argv, pf.dir(), e, runbound, terminal);
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return t;
}

// The progress drawings of a terminal's output: each text after a carriage return of the one
// line that holds them (trailing blanks, which wipe a longer text before, dropped).
std::vector<std::string> drawings(const std::vector<std::string>& lines) {
  std::vector<std::string> v;
  for (const std::string& l : lines) {
    if (l.find('\r') == std::string::npos) continue;
    std::istringstream s(l);
    for (std::string d; std::getline(s, d, '\r');) {
      if (d.empty()) continue;
      d.erase(d.find_last_not_of(' ') + 1);
      v.push_back(d);
    }
  }
  return v;
}

struct form {
  const char* name;
  bool terminal;
};
const form forms[] = {{"pipe", false}, {"terminal", true}};

// The end's countdown of 5 seconds as it reaches stdout: its first step in a log; on a terminal
// its five steps, each drawn over the one before.
std::vector<std::string> countdown(const form& f, const std::string& text) {
  std::vector<std::string> v;
  for (int d = 5; d >= (f.terminal ? 1 : 5); d--) v.push_back(" ( " + std::to_string(d) + ") " + text);
  return v;
}

}  // namespace

// The status line's " pass P, picture n of N" with its percentage, and the window's frame rate
// and time left once the pass has shown its own; a countdown's step (its count of one or two
// digits in its first brackets) as it stands, the shutdown's banner as its words and count;
// every other status text is a message.
TEST(headlessprogressline, thestatuslineandthewindowsfiguresofthispass) {
  dlgsetresources(encoderresources, encoderresourcecount);
  dialogrecord* d = nullptr;
  ASSERT_TRUE(dlgload(101, d));
  constexpr int none = dlgheadlessline::none, progress = dlgheadlessline::progress,
                countdown = dlgheadlessline::countdown;
  struct step {
    const char *status, *fps, *left;
    int kind;
    const char* line;
  };
  const step steps[] = {
      {" pass 1, picture 40 of 250", "-", "-", progress, " pass 1, picture 40 of 250, 16%"},
      {" pass 1, picture 250 of 250", "310", "0:00:00", progress,
       " pass 1, picture 250 of 250, 100%, 310 fps, 0:00:00 left"},
      // Pass 2 begins with pass 1's figures in the window: they are left out until they change.
      {" pass 2, picture 1 of 250", "310", "0:00:00", progress, " pass 2, picture 1 of 250, 0%"},
      {" pass 2, picture 30 of 250", "295", "0:00:04", progress,
       " pass 2, picture 30 of 250, 12%, 295 fps, 0:00:04 left"},
      {" pass 2, Avisynth error in frame  5", "295", "0:00:04", none, ""},
      {" ( 5) encoding finished...", "295", "0:00:04", countdown, " ( 5) encoding finished..."},
      {" (99) encoding terminated on error...", "295", "0:00:04", countdown, " (99) encoding terminated on error..."},
      {" (9) ERROR, can't find input file", "-", "-", countdown, " (9) ERROR, can't find input file"},
      {" ( ) encoding finished...", "-", "-", none, ""},
      {" (x) ERROR, no count", "-", "-", none, ""},
      {" (100) three digits", "-", "-", none, ""},
      {"ERROR,  can't write to output file, aborting...", "295", "0:00:04", none, ""},
      {" pass 1, picture 3 of 0", "-", "-", none, ""},
      {" pass 1, picture 3 of 9 more", "-", "-", none, ""},
      // The shutdown's banner, wherever it stands on the line, is a countdown of its seconds.
      {" ---------> shutdown in 300 s <---------", "-", "-", countdown, " shutdown in 300 s"},
      {"                                                   ---------> shutdown in   5 s <---------", "-", "-",
       countdown, " shutdown in 5 s"},
      {" ---------> shutdown in     s <---------", "-", "-", none, ""},
  };
  for (const step& s : steps) {
    dlgputtext(*d, 1053, s.status);
    dlgputtext(*d, 1027, s.fps);
    dlgputtext(*d, 1019, s.left);
    const dlgheadlessline l = headlessprogress(*d);
    EXPECT_EQ(l.kind, s.kind) << s.status;
    EXPECT_EQ(l.text, s.line) << s.status;
  }
  dlgclose(d);
}

// Without a window the pauses that keep a text up for the user return at once, whatever the
// time scale (tests/window/window_test.cpp has the window's wait).
TEST(headlessprogressline, statuspausedoesnotwaitwithoutawindow) {
  setclockscale(1.0);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; i++) statuspause(60000);
  setclockscale(-1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// A run that ends well: the warning and the end countdown are there, the progress is a handful
// of lines (at most one a second in a log, ten redraws a second on a terminal) and its last one
// says 100%; the countdown is one line (its first step in a log, every step drawn over the one
// before on a terminal).
TEST(headlessoutput, alongrunprintsfewprogresslinesandeverymessage) {
  for (const form& f : forms) {
    SCOPED_TRACE(f.name);
    progfolder pf;
    pf.write("clip.avs", thousandclip);
    pf.write("KJ.ini", "*VBVSIZE 5\n");
    timedrun t = encode(pf, f.terminal);
    const runresult& r = t.r;
    ASSERT_EQ(r.status, 0) << show(r);
    // The program folder's settings file read beside the switches is said first.
    const std::string infile = " WARNING, settings file \"" + pf.path("KJ.ini") +
                               "\" (the program folder's; the front end writes it at every encode) was read "
                               "with the switches; in effect from it: *VBVSIZE 5 (-ini names another settings file)";
    EXPECT_EQ(beforesummary(r.err), "ostrel: " + infile.substr(1) + "\n" + std::string("ostrel: ") + (warning + 1) + "\n");
    std::vector<std::string> l = linesof(r.out);
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[0], infile);
    l.erase(l.begin());
    ASSERT_GE(l.size(), 4u) << r.out;
    EXPECT_EQ(l[0], warning);
    EXPECT_EQ(l[1], " input using arguments and ini file");
    EXPECT_EQ(f.terminal ? drawings({l.back()}) : std::vector<std::string>{l.back()}, countdown(f, "encoding finished..."))
        << r.out;
    std::vector<std::string> progress(l.begin() + 2, l.end() - 1);
    if (f.terminal) {
      // One line of the terminal, drawn over and over, ended once.
      ASSERT_EQ(progress.size(), 1u) << r.out;
      progress = drawings(progress);
      EXPECT_LE(progress.size(), 10 * t.seconds + 3) << r.out;
    } else {
      EXPECT_LE(progress.size(), t.seconds + 3) << r.out;
    }
    ASSERT_FALSE(progress.empty()) << r.out;
    for (const std::string& p : progress) EXPECT_TRUE(isprogress(p)) << p;
    EXPECT_EQ(progress.front(), " pass 1, picture 1 of 1000, 0%");
    EXPECT_EQ(progress.back().rfind(" pass 1, picture 1000 of 1000, 100%, ", 0), 0u) << progress.back();
    EXPECT_NE(progress.back().find(" fps, "), std::string::npos) << progress.back();
    EXPECT_EQ(progress.back().substr(progress.back().size() - 5), " left") << progress.back();
    EXPECT_LE(progress.back().size(), 79u);
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
  }
}

// The stream's write fails part of the way (the file may not grow past 5 MB): the error line
// and the countdown of the error come, after a progress that stopped short of 100%.
TEST(headlessoutput, anerrorpartofthewayisnevertakenforprogress) {
  for (const form& f : forms) {
    SCOPED_TRACE(f.name);
    progfolder pf;
    pf.write("clip.avs", longclip);
    timedrun t = encode(pf, f.terminal, 5000);
    const runresult& r = t.r;
    ASSERT_EQ(r.status, 2) << show(r);
    // The stream is cut at its last whole GOP, with its end code; with no earlier stream it is
    // at the output, and the lines after the error say so, naming the file.
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
    const std::string frames = std::to_string(probetypes(pf.path("out.m2v")).size()) + " of 2000 frames";
    EXPECT_EQ(beforesummary(r.err), "ostrel: ERROR, can't write to output file, aborting... (\"out.m2v\": File too large)\n"
                                    "ostrel: ERROR, the new stream \"out.m2v\" holds only " + frames +
                                        ", in whole GOPs: the run ended on the error above before its end\n");
    EXPECT_NE(r.err.find("ostrel: \"out.m2v\": " + std::to_string(std::filesystem::file_size(pf.path("out.m2v"))) + " bytes, " + frames),
              std::string::npos) << r.err;
    const std::vector<std::string> l = linesof(r.out);
    ASSERT_GE(l.size(), 4u) << r.out;
    EXPECT_EQ(l[0], " input using arguments");
    EXPECT_EQ(l[l.size() - 2], writeerror) << r.out;
    EXPECT_EQ(f.terminal ? drawings({l.back()}) : std::vector<std::string>{l.back()},
              countdown(f, "encoding terminated on error..."))
        << r.out;
    std::vector<std::string> progress(l.begin() + 1, l.end() - 2);
    if (f.terminal) progress = drawings(progress);
    ASSERT_FALSE(progress.empty()) << r.out;
    EXPECT_LE(progress.size(), (f.terminal ? 10 : 1) * t.seconds + 3) << r.out;
    for (const std::string& p : progress) EXPECT_TRUE(isprogress(p)) << p;
    EXPECT_EQ(progress.back().find(" of 2000, 100%"), std::string::npos) << progress.back();
  }
}

// OSTREL_STATUSLINES=all: every change of the status line as one line, as it comes.
TEST(headlessoutput, statuslinesallprintseverychange) {
  progfolder pf;
  pf.write("clip.avs", "TestPattern(length=30, width=352, height=288, fps=25)\n");
  runresult r = encode(pf, false, 0, {"OSTREL_STATUSLINES=all"}).r;
  ASSERT_EQ(r.status, 0) << show(r);
  std::vector<std::string> want = {" input using arguments"};
  for (int k = 1; k <= 30; k++) want.push_back(" pass 1, picture " + std::to_string(k) + " of 30");
  for (int d = 5; d >= 1; d--) want.push_back(" ( " + std::to_string(d) + ") encoding finished...");
  EXPECT_EQ(linesof(r.out), want);
}

// At the real time scale a headless run does not sit through the warning's two seconds and the
// end countdown's five, nor a start-up error through its nine; the lines are printed. The
// run at the real time scale is held against the same run at the tests' scale 0 (which has no
// sleeps at all): it may not take longer by half of what its sleeps would cost, whatever the
// machine's speed.
TEST(headlessoutput, countdownsdonotsleepwithoutawindow) {
  progfolder pf;
  pf.write("clip.avs", "BlankClip(length=10, width=64, height=64, fps=25)\n");
  pf.write("KJ.ini", "*VBVSIZE 5\n");
  const timedrun base = encode(pf, false);
  ASSERT_EQ(base.r.status, 0) << show(base.r);
  std::filesystem::remove(pf.path("out.m2v"));
  const timedrun t = encode(pf, false, 0, {"OSTREL_TIMESCALE=1"});
  ASSERT_EQ(t.r.status, 0) << show(t.r);
  EXPECT_LT(t.seconds - base.seconds, 7.0 / 2)
      << "the warning's 2 s and the countdown's 5 s: " << t.seconds << " s against " << base.seconds << " s without";
  EXPECT_NE(t.r.out.find(std::string(warning) + "\n"), std::string::npos) << t.r.out;
  EXPECT_NE(t.r.out.find(" ( 5) encoding finished...\n"), std::string::npos) << t.r.out;

  auto missing = [&](const std::string& scale) {
    const auto t0 = std::chrono::steady_clock::now();
    timedrun m;
    m.r = pf.ostrel({"-i", "missing.avs", "-o", "out.m2v", "-cq", "4"}, {"OSTREL_TIMESCALE=" + scale});
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(m.r.status, 1) << show(m.r);
    return m;
  };
  const timedrun mbase = missing("0"), m = missing("1");
  EXPECT_LT(m.seconds - mbase.seconds, 9.0 / 2)
      << "the start-up error's countdown of 9 s: " << m.seconds << " s against " << mbase.seconds << " s without";
  EXPECT_NE(m.r.out.find(" (9) ERROR, can't find input file\n"), std::string::npos) << m.r.out;
}

// *SHUTDOWN on a console: the five minutes' banner is one line after the end's countdown (in a
// log its first step; on a terminal its 300 steps drawn over each other), then the command runs.
TEST(headlessoutput, theshutdowncountdownisoneline) {
  for (const form& f : forms) {
    SCOPED_TRACE(f.name);
    progfolder pf;
    pf.write("clip.avs", "BlankClip(length=10, width=64, height=64, fps=25)\n");
    pf.write("KJ.ini", "*SHUTDOWN\n");
    const runresult r = encode(pf, f.terminal, 0, {"OSTREL_SHUTDOWN_CMD=touch poweredoff"}).r;
    ASSERT_EQ(r.status, 0) << show(r);
    EXPECT_TRUE(std::filesystem::exists(pf.path("poweredoff"))) << show(r);
    const std::vector<std::string> l = linesof(r.out);
    ASSERT_GE(l.size(), 2u) << r.out;
    EXPECT_EQ(f.terminal ? drawings({l[l.size() - 2]}) : std::vector<std::string>{l[l.size() - 2]},
              countdown(f, "encoding finished..."))
        << r.out;
    std::vector<std::string> want;
    for (int left = 300; left >= (f.terminal ? 1 : 300); left--)
      want.push_back(" shutdown in " + std::to_string(left) + " s");
    EXPECT_EQ(f.terminal ? drawings({l.back()}) : std::vector<std::string>{l.back()}, want) << r.out;
  }
}

// Standard output and standard error on one terminal: each warning and each error is shown
// once, as stderr words it ("ostrel: WARNING, ..."), and so is the detail after an error (the
// script that takes a video file); the error's countdown, which repeats the error, is not drawn.
// Everything else still reaches the terminal: the input line, the progress, the end's
// countdown and the last line.
TEST(headlessoutput, oneterminalshowseachwarninganderroronce) {
  // Every "ostrel: " line, each as often as the terminal shows its text (with or without the
  // "ostrel: ", leading blanks, "*** " and "ERROR, " as the status line words it).
  auto counts = [](const std::string& out) {
    std::vector<std::pair<std::string, int>> said;
    std::vector<std::string> lines;
    for (const std::string& l : linesof(out)) {
      std::istringstream s(l);
      for (std::string d; std::getline(s, d, '\r');)
        if (!d.empty()) lines.push_back(d);
    }
    for (const std::string& l : lines) {
      if (l.rfind("ostrel: ", 0) != 0) continue;
      std::string text = l.substr(8);
      if (text.rfind("ERROR, ", 0) == 0) text.erase(0, 7);
      int n = 0;
      for (const std::string& m : lines)
        n += m.find(text) != std::string::npos;
      said.emplace_back(text, n);
    }
    return said;
  };
  progfolder pf;
  pf.write("clip.avs", "TestPattern(length=30, width=352, height=288, fps=25)\n");
  pf.write("KJ.ini", "*BIAS 500\n");
  pf.write("film.mp4", "");
  struct run {
    const char* name;
    args argv;
    int status, lines;  // the exit status; the "ostrel: " lines at least
  } runs[] = {
      // The settings file, *BIAS, no DVD stream (the maximum, 16:9 on 352 wide); the last line.
      {"three warnings", {"-i", "clip.avs", "-o", "out.m2v", "-b", "13000", "-maxbitrate", "13000"}, 0, 4},
      {"an error and its detail", {"-i", "film.mp4", "-o", "out.m2v", "-cq", "4"}, 1, 2},
  };
  for (const run& r : runs) {
    SCOPED_TRACE(r.name);
    args argv = {pf.path("ostrel")};
    argv.insert(argv.end(), r.argv.begin(), r.argv.end());
    const runresult res = runcommand(argv, pf.dir(), {"OSTREL_TIMESCALE=0", "OSTREL_HEADLESS=1"}, runbound,
                                     bothonterminal);
    ASSERT_EQ(res.status, r.status) << show(res);
    EXPECT_TRUE(res.err.empty()) << res.err;
    const auto said = counts(res.out);
    EXPECT_GE(said.size(), (size_t)r.lines) << res.out;
    int warnings = 0;
    for (const auto& [text, n] : said) {
      EXPECT_EQ(n, 1) << text << "\n" << res.out;
      warnings += text.rfind("WARNING, ", 0) == 0;
    }
    if (r.status == 0) {
      EXPECT_EQ(warnings, 3) << res.out;
      EXPECT_NE(res.out.find(" input using arguments and ini file"), std::string::npos) << res.out;
      EXPECT_NE(res.out.find(" pass 2, picture 30 of 30, 100%"), std::string::npos) << res.out;
      EXPECT_NE(res.out.find(" ( 1) encoding finished..."), std::string::npos) << res.out;
      std::string why;
      EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
    } else {
      EXPECT_NE(res.out.find("ostrel: ERROR, no avs or d2v input"), std::string::npos) << res.out;
      EXPECT_NE(res.out.find("FFVideoSource(\"film.mp4\""), std::string::npos) << res.out;
      EXPECT_EQ(res.out.find("(9) ERROR"), std::string::npos) << res.out;
    }
  }
}
