// The status output without a window: progress held to a line a second in a log and redrawn
// in place on a terminal, messages never dropped, every change with the "all" switch. The
// bytes and the clock are the test's own.
#include <gtest/gtest.h>

#include <string>

#include "platform/statusout.h"

namespace {
struct statusout : ::testing::Test {
  std::string bytes;
  double t = 100.0;  // seconds; steps exact in binary
  void use(int mode, int columns = 80) {
    setstatusout(mode, [this](const std::string& b) { bytes += b; }, [this] { return t; }, columns);
  }
  void TearDown() override { setstatusout(statusauto); }
};
}  // namespace

TEST_F(statusout, alogholdsprogresstoalineasecondandkeepsthenewestforthenextmessage) {
  use(statuspipe);
  statusprogress(" pass 1, picture 1 of 9, 11%");   // the first at once
  t += 0.4;
  statusprogress(" pass 1, picture 2 of 9, 22%");   // held back
  t += 0.4;
  statusprogress(" pass 1, picture 3 of 9, 33%");   // replaces it
  EXPECT_EQ(bytes, " pass 1, picture 1 of 9, 11%\n");
  t += 0.3;                                         // a second since the last line
  statusprogress(" pass 1, picture 4 of 9, 44%");
  statusprogress(" pass 1, picture 4 of 9, 44%");   // no change, no line
  t += 0.1;
  statusprogress(" pass 1, picture 5 of 9, 56%");
  statusmessage(" pass 1, Avisynth error in frame  5");  // the held one first
  statusprogress(" pass 1, picture 6 of 9, 67%");   // after a message at once
  t += 0.2;
  statusprogress(" pass 1, picture 9 of 9, 100%");
  statusprogress(" pass 2, picture 1 of 9, 11%");   // a new pass: the last of pass 1 first
  t += 0.1;
  statusprogress(" pass 2, picture 9 of 9, 100%");
  statusbreak();                                    // the end
  statusbreak();
  EXPECT_EQ(bytes,
            " pass 1, picture 1 of 9, 11%\n"
            " pass 1, picture 4 of 9, 44%\n"
            " pass 1, picture 5 of 9, 56%\n"
            " pass 1, Avisynth error in frame  5\n"
            " pass 1, picture 6 of 9, 67%\n"
            " pass 1, picture 9 of 9, 100%\n"
            " pass 2, picture 1 of 9, 11%\n"
            " pass 2, picture 9 of 9, 100%\n");
}

TEST_F(statusout, aterminalredrawsoneline) {
  use(statusterminal, 30);
  statusmessage(" input using arguments");
  statusprogress(" pass 1, picture 1 of 250, 0%");
  t += 0.0625;
  statusprogress(" pass 1, picture 2 of 250, 1%");  // held: a tenth of a second between draws
  t += 0.0625;
  statusprogress(" pass 1, picture 99 of 250, 40%, 310 fps");  // cut to 29 columns
  t += 0.125;
  statusprogress(" pass 1, picture 250 of 250");  // blanks over the longer text before
  statusprogress(" pass 2, picture 1 of 250");    // the next pass on a line of its own
  t += 0.0625;
  statusprogress(" pass 2, picture 7 of 250");    // held, drawn before the message
  statusmessage(" ( 5) encoding finished...");
  statusbreak();
  EXPECT_EQ(bytes,
            " input using arguments\n"
            "\r pass 1, picture 1 of 250, 0%"
            "\r pass 1, picture 99 of 250, 4"
            "\r pass 1, picture 250 of 250  \n"
            "\r pass 2, picture 1 of 250"
            "\r pass 2, picture 7 of 250\n"
            " ( 5) encoding finished...\n");
}

TEST_F(statusout, everychangewiththeswitch) {
  use(statusevery);
  EXPECT_EQ(statusmode(), statusevery);
  statusprogress(" pass 1, picture 1 of 2");
  statusprogress(" pass 1, picture 1 of 2");
  statusprogress(" pass 1, picture 2 of 2");
  statusmessage(" ( 1) encoding finished...");
  statusbreak();
  EXPECT_EQ(bytes, " pass 1, picture 1 of 2\n pass 1, picture 1 of 2\n pass 1, picture 2 of 2\n"
                   " ( 1) encoding finished...\n");
}

// A countdown is one line: in a log its first step only (a step with the same text after its
// count goes on the same countdown), on a terminal every step drawn over the one before; a
// progress line before it is ended first, and a message or another countdown after it gets its
// own line.
TEST_F(statusout, acountdownisoneline) {
  auto steps = [](const std::string& text, int from) {
    for (int d = from; d >= 1; d--) statuscountdown(" (" + std::to_string(d) + ") " + text);
  };
  struct form {
    int mode;
    const char* bytes;
  };
  const form forms[] = {
      {statuspipe,
       " pass 1, picture 1 of 9, 11%\n"
       " pass 1, picture 9 of 9, 100%\n"
       " (3) encoding finished...\n"
       " WARNING, can't shut down\n"
       " (3) encoding finished...\n"
       " (9) ERROR, can't find input file\n"},
      {statusterminal,
       "\r pass 1, picture 1 of 9, 11%"
       "\r pass 1, picture 9 of 9, 100%\n"
       "\r (3) encoding finished...\r (2) encoding finished...\r (1) encoding finished...\n"
       " WARNING, can't shut down\n"
       "\r (3) encoding finished...\r (2) encoding finished...\r (1) encoding finished...\n"
       "\r (9) ERROR, can't find input file\r (8) ERROR, can't find input file"
       "\r (7) ERROR, can't find input file\r (6) ERROR, can't find input file"
       "\r (5) ERROR, can't find input file\r (4) ERROR, can't find input file"
       "\r (3) ERROR, can't find input file\r (2) ERROR, can't find input file"
       "\r (1) ERROR, can't find input file\n"},
      {statusevery,
       " pass 1, picture 1 of 9, 11%\n"
       " pass 1, picture 9 of 9, 100%\n"
       " (3) encoding finished...\n (2) encoding finished...\n (1) encoding finished...\n"
       " (1) encoding finished...\n"
       " WARNING, can't shut down\n"
       " (3) encoding finished...\n (2) encoding finished...\n (1) encoding finished...\n"
       " (9) ERROR, can't find input file\n (8) ERROR, can't find input file\n"
       " (7) ERROR, can't find input file\n (6) ERROR, can't find input file\n"
       " (5) ERROR, can't find input file\n (4) ERROR, can't find input file\n"
       " (3) ERROR, can't find input file\n (2) ERROR, can't find input file\n"
       " (1) ERROR, can't find input file\n"},
  };
  for (const form& f : forms) {
    SCOPED_TRACE(f.mode);
    bytes.clear();
    use(f.mode);
    statusprogress(" pass 1, picture 1 of 9, 11%");
    statusprogress(" pass 1, picture 9 of 9, 100%");  // held back in a log and on a terminal
    steps("encoding finished...", 3);
    statuscountdown(" (1) encoding finished...");  // no change (a line of its own with the switch)
    statusmessage(" WARNING, can't shut down");
    steps("encoding finished...", 3);
    steps("ERROR, can't find input file", 9);
    statusbreak();
    EXPECT_EQ(bytes, f.bytes);
  }
}

// The shutdown's countdown has its count in its words, not in brackets: in a log its first step
// only, as its count goes from three digits to two; on a terminal drawn in place, the shorter
// step wiping the longer.
TEST_F(statusout, ashutdowncountdownisoneline) {
  const struct {
    int mode;
    const char* bytes;
  } forms[] = {
      {statuspipe, " (1) encoding finished...\n shutdown in 100 s\n"},
      {statusterminal,
       "\r (1) encoding finished...\n\r shutdown in 100 s\r shutdown in 99 s \r shutdown in 98 s\n"},
      {statusevery, " (1) encoding finished...\n shutdown in 100 s\n shutdown in 99 s\n shutdown in 98 s\n"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.mode);
    bytes.clear();
    use(f.mode);
    statuscountdown(" (1) encoding finished...");
    for (int left = 100; left >= 98; left--) statuscountdown(" shutdown in " + std::to_string(left) + " s");
    statusbreak();
    EXPECT_EQ(bytes, f.bytes);
  }
}
