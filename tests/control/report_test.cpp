// Start-up codes, their texts, and how the reporter shows them.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "dialogs/dialogs.h"
#include "dialogs/layer.h"
#include "encoder/control/control.h"
#include "encoder/control/report.h"
#include "platform/clock.h"
#include "platform/queue.h"
#include "resources/encoder.h"

// Checks both directions: each row's code gives exactly its text, then a scan from -10 to 999
// counts the codes that have any text and must find only the table's 48. A text added to starttext
// without a row here fails the final count. Codes 4 and 132 share one text, so texts are not
// unique, only codes.
TEST(messages, everycodehasitsexacttext) {
  const std::pair<int, const char*> table[] = {
      {1, "can't find Avisynth.dll"},
      {2, "can't load Avisynth CreateScriptEnvironment"},
      {3, "can't process AVS file, wait for Avisynth error message"},
      {4, "can't load movie"},
      {5, "wrong color space, add ConvertToYV12() to script"},
      {32, "width not a multiple of 16"},
      {33, "height not a multiple of 16"},
      {34, "width > 1920"},
      {35, "height > 1152"},
      {128, "can't find MPEG2 decoder"},
      {129, "can't free DGDecode.dll"},
      {130, "can't import routines from DGDecode.dll"},
      {131, "can't open d2v file"},
      {132, "can't load movie"},
      {133, "can't free Avisynth.dll"},
      {256, "input not complete, required input: input file, output file, maxbitrate"},
      {257, "input not complete, required input: input file, output file"},
      {258, "input not complete, required input: input file, output file, bitrate, maxbitrate"},
      {259, "can't find input file"},
      {260, "no avs or d2v input"},
      {261, "invalid MPEG2 framerate"},
      {262, "can't open m2v file"},
      {263, "can't open log file"},
      {264, "no MMX detected, aborting..."},
      {265, "can't process ini file"},
      {266, "can't open ini file"},
      {267, "no frames to encode"},
      {268, "can't open dbs file"},
      {269, "can't allocate memory"},
      {512, "can't process parameter -b"},
      {513, "can't process parameter -maxbitrate"},
      {514, "can't process parameter -bias"},
      {515, "can't process parameter -dc_prec"},
      {516, "can't process parameter -frames, can't read start frame"},
      {517, "can't process parameter -frames, can't read end frame"},
      {518, "error processing chapter file"},
      {519, "error opening chapter file"},
      {520, "can't find chapter file"},
      {521, "can't process parameter -gop, can't read length"},
      {522, "can't process parameter -gop, can't read # B-frames"},
      {523, "can't process parameter -cq, can't read CQ value"},
      {524, "can't process parameter -cq_maxbitrate, can't read CQ value"},
      {525, "can't process parameter -cq_pfactor, can't read value"},
      {526, "can't process parameter -cq_bfactor, can't read value"},
      {527, "error opening scd file"},
      {528, "can't process parameter"},  // a switch without its value, named after the text
      {600, "adaptive matrix flagged but can't find matrix.dll"},
      {601, "adaptive matrix flagged, matrix.dll found but can't load EXTMATRIX"},
  };
  // ASSERT_NE ends the test at the first code without a text, so EXPECT_STREQ is never handed a
  // null pointer, and listed counts only rows that passed that check.
  int listed = 0;
  for (auto [code, text] : table) {
    ASSERT_NE(starttext(code), nullptr) << code;
    EXPECT_STREQ(starttext(code), text) << code;
    listed++;
  }
  // Nothing else has a text.
  int found = 0;
  // A bool adds as 0 or 1, so found is the number of codes in the range with a non-null text.
  for (int code = -10; code < 1000; code++) found += starttext(code) != nullptr;
  EXPECT_EQ(found, listed);
  // Code 0 is success and must stay without a text, which the reporter tests below rely on for the
  // success path.
  EXPECT_EQ(starttext(0), nullptr);
}

// The last line of a run: the stream's size, frames, playing time and average (its whole
// file over its playing time), the log it wrote, and the run's time.
TEST(messages, runsummarygivesthestreamanditstime) {
  // One summary call per row. all is the stream's total frames, rate is frames per second, seconds
  // is the run's wall time, and an empty log leaves out the log part. complete picks the quoted
  // file name over "the new stream", and zero bytes gives the short "no new stream written" line.
  struct {
    bool complete;
    int64_t bytes;
    int frames, all;
    double rate, seconds;
    const char* log;
    const char* want;
  } cases[] = {
      {true, 3125000, 250, 250, 25.0, 7.4, "",
       "\"film.m2v\": 3125000 bytes, 250 frames (0:00:10.00), 2500 kbit/s on average; the run took 0:00:07"},
      {true, 1000, 120, 250, 25.0, 0.4, "",
       "\"film.m2v\": 1000 bytes, 120 of 250 frames (0:00:04.80), 2 kbit/s on average; the run took 0:00:00"},
      {false, 4500000000LL, 107892, 215784, 30000.0 / 1001.0, 3725.6, "",
       "the new stream: 4500000000 bytes, 107892 of 215784 frames (1:00:00.00), 10000 kbit/s on average; the run "
       "took 1:02:06"},
      {true, 0, 0, 250, 25.0, 1.6, "", "no new stream written; the run took 0:00:02"},
      {true, 1753, 1, 1, 25.0, 0.2, "",
       "\"film.m2v\": 1753 bytes, 1 frame (0:00:00.04), 351 kbit/s on average; the run took 0:00:00"},
      // The log the run wrote, before the run's time.
      {true, 4970000, 1988, 1988, 25.0, 41.2, "/p/film.log",
       "\"film.m2v\": 4970000 bytes, 1988 frames (0:01:19.52), 500 kbit/s on average; log \"/p/film.log\"; the run "
       "took 0:00:41"},
      {true, 0, 0, 250, 25.0, 1.6, "film.log", "no new stream written; log \"film.log\"; the run took 0:00:02"},
  };
  // First row traced: 250 frames at 25/s play 10 s, 3125000 bytes × 8 / 10 s = 2500 kbit/s, and
  // 7.4 s shows as 0:00:07. With frames below all, "X of Y" appears. The third row plays 107892 ×
  // 1001 / 30000 ≈ 3600 s, giving 36e9 bits / 3600 s = 10000 kbit/s. One frame reads "1 frame",
  // and 1753 × 8 / 0.04 s rounds to 351 kbit/s.
  for (const auto& c : cases)
    EXPECT_EQ(runsummary("film.m2v", c.complete, c.bytes, c.frames, c.all, c.rate, c.seconds, c.log), c.want);
}

// Each of CRLF, LF and CR becomes one space, and trailing whitespace is dropped. So the final
// "\r\n" leaves no trailing space, and "plain  " loses both spaces.
TEST(messages, onelinejoinslinebreaks) {
  EXPECT_EQ(oneline("a\r\nb\nc\rd\r\n"), "a b c d");
  EXPECT_EQ(oneline("plain  "), "plain");
}

namespace {
// Loads dialog 101 into maindialog and shows it without a screen. Every status line the dialog
// layer writes lands in lines, so each test compares exactly what a user would have seen.
struct reporter : ::testing::Test {
  std::mutex m;
  std::vector<std::string> lines;
  void SetUp() override {
    setclockscale(0);
    // The queue is emptied first so that wokenup sees only what this test's report posted.
    clearqueue();
    dlgsetresources(encoderresources, encoderresourcecount);
    ASSERT_TRUE(dlgload(101, maindialog));
    dlgshow(*maindialog, 1);
    // The lock keeps appends from any writing thread from interleaving in lines.
    dlgsetheadlessout([this](const std::string& s) {
      std::lock_guard<std::mutex> g(m);
      lines.push_back(s);
    });
    // These shared globals outlive a test, and the reporter changes runstate and nextstep, so each
    // test starts from a shown window, state 0 and no pending step.
    showwindow = true;
    runstate = 0;
    nextstep = 0;
    keeprunning = true;
    abortlatched = false;
  }
  void TearDown() override {
    dlgsetheadlessout(nullptr);
    dlgclose(maindialog);
  }
  // The nine lines an error shows, counting 9 down to 1 with no padding; e.g. stamp("x").front()
  // is " (9) ERROR, x".
  std::vector<std::string> stamp(const std::string& text) {
    std::vector<std::string> v;
    for (int d = 9; d >= 1; d--) v.push_back(" (" + std::to_string(d) + ") ERROR, " + text);
    return v;
  }
  // Runs the reporter for a code; gives the stderr text.
  std::string report(int code, const std::string& message = "") {
    statusrec s{code, message, ""};
    // Capture must start before reportinit so that every stderr line the reporter writes is
    // returned, and only one capture can be active at a time.
    testing::internal::CaptureStderr();
    reportinit(&s);
    return testing::internal::GetCapturedStderr();
  }
  // Drains every queued message, so a second call returns false unless something new was posted;
  // true if any of them was a wake.
  bool wokenup() {
    message msg;
    bool woke = false;
    while (peekmsg(msg)) woke |= msg.kind == msgwake;
    return woke;
  }
};
}  // namespace

// Success writes nothing anywhere, moves the machine on to pass 1 and wakes the main loop.
TEST_F(reporter, successgoesontopass1) {
  EXPECT_EQ(report(0), "");
  EXPECT_EQ(nextstep.load(), steppass1);
  EXPECT_EQ(runstate.load(), 0);
  EXPECT_TRUE(wokenup());
  EXPECT_TRUE(lines.empty());
}

// Codes from four ranges; runstate is reset per code because each error sets it to 1. A known code
// shows nine stamped lines, writes one stderr line, leaves nextstep at 0 and posts a wake.
TEST_F(reporter, atablecodecountsdownninetimesthenquits) {
  for (int code : {259, 1, 264, 601}) {
    lines.clear();
    runstate = 0;
    std::string err = report(code);
    EXPECT_EQ(lines, stamp(starttext(code))) << code;
    EXPECT_EQ(err, std::string("ostrel: ERROR, ") + starttext(code) + "\n");
    EXPECT_EQ(nextstep.load(), 0);
    EXPECT_EQ(runstate.load(), 1);
    EXPECT_TRUE(wokenup());
  }
}

TEST_F(reporter, settingsfilecontextfollowsthetext) {
  // For code 265 the message carries its own ": " and is appended directly after the text.
  std::string err = report(265, ": *CUSTOMMATRIX");
  EXPECT_EQ(lines, stamp("can't process ini file: *CUSTOMMATRIX"));
  // ASSERT_FALSE guards front(), which must not be called on an empty vector.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), " (9) ERROR, can't process ini file: *CUSTOMMATRIX");
  EXPECT_EQ(err, "ostrel: ERROR, can't process ini file: *CUSTOMMATRIX\n");
}

TEST_F(reporter, aswitchwithoutitsvaluefollowsthetext) {
  // For 528 the message starts with a space, so the switch name follows the text as " -chapter".
  std::string err = report(528, " -chapter");
  EXPECT_EQ(lines, stamp("can't process parameter -chapter"));
  EXPECT_EQ(err, "ostrel: ERROR, can't process parameter -chapter\n");
}

TEST_F(reporter, frameserverfirstthefixedlinethenitsownmessageononeline) {
  // Code 3 first shows the fixed text as one unnumbered line, then stamps the frame server's own
  // message after oneline has joined its CRLF-split lines. stderr puts both on one line, separated
  // by ": ".
  std::string err = report(3, "Script error: no function named \"Foo\"\r\n(a.avs, line 3)");
  std::vector<std::string> want = {"ERROR, can't process AVS file, wait for Avisynth error message"};
  for (auto& l : stamp("Script error: no function named \"Foo\" (a.avs, line 3)")) want.push_back(l);
  EXPECT_EQ(lines, want);
  EXPECT_EQ(err,
            "ostrel: ERROR, can't process AVS file, wait for Avisynth error message: Script error: no "
            "function named \"Foo\" (a.avs, line 3)\n");
  EXPECT_EQ(runstate.load(), 1);
}

TEST_F(reporter, unknowncodequitswithouttext) {
  // A code with no text still quits with state 1, but shows nothing in the window and names the
  // number on stderr.
  std::string err = report(77);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(runstate.load(), 1);
  EXPECT_EQ(nextstep.load(), 0);
  EXPECT_EQ(err, "ostrel: ERROR, start-up failed with code 77\n");
}

TEST_F(reporter, hiddenwindowshowsnothingbutstderrstillhasthe_line) {
  // With the window hidden no status lines appear, yet the stderr line and the quit state are
  // unchanged.
  showwindow = false;
  std::string err = report(262);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(err, "ostrel: ERROR, can't open m2v file\n");
  EXPECT_EQ(runstate.load(), 1);
}

TEST_F(reporter, errorlineandstampsetrunstatefirstandcut) {
  // errorline keeps only the first 11 characters, "can't write", shown unstamped, and sets
  // runstate 2 rather than the start-up errors' 1.
  errorline("can't write to output file", 11);
  EXPECT_EQ(runstate.load(), 2);
  // errorstamp cuts to 3 characters, so nine stamped "abc" lines follow the cut line.
  errorstamp("abcdef", 3);
  std::vector<std::string> want = {"ERROR, can't write"};
  for (auto& l : stamp("abc")) want.push_back(l);
  EXPECT_EQ(lines, want);
  // The status line keeps a fixed length of 512 characters after these writes.
  EXPECT_EQ(getstatusline().size(), 512u);
}
