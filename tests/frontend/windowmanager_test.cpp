// The front end under a real window manager (twm, with the focus following the pointer and
// with click to focus), driven from outside with real pointer moves, clicks and keys: the
// status line keeps its message whatever the window manager does with the focus (after a failed
// start, after a finished encode, after a file chooser, after the pointer left the window and
// came back), and the keys go to the control clicked last. After an encode that ended well it
// says the point of each warning of the encoder, where the whole lines are (the run's log, never
// standard error, which no terminal shows here) and the encoder's last line, within the status
// line's box also with the files in a folder of a long name; a maximum raised to the average
// typed (above a DVD's) is said whether the user leaves the edit by a click, Tab or Enter, and
// before "encode" where the run's line leaves room; "make DVD compliant" on an HD source at 50
// frames a second names the script's arguments that give a DVD's size and rate. What the window
// showed is read from the program's window dump at exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "common/fmtfield.h"
#include "dialogs/dialogs.h"
#include "dialogs/layer.h"
#include "dialogs/window.h"
#include "frontend/window/front.h"
#include "resources/frontend.h"
#include "tests/frontend/clips.h"
#include "tests/frontend/fixture.h"
#include "tests/support/blackbox.h"
#include "tests/support/display.h"

namespace {

const dlgitem& control(const dlgtemplate& t, int id) {
  for (int i = 0; i < t.count; i++)
    if (t.items[i].id == id) return t.items[i];
  throw std::runtime_error("no control " + std::to_string(id));
}

// The middle of a control in window pixels, as "x y": of the main dialog, or of a page (the
// pages lie in the tab control's display area).
std::string middle(const dlgtemplate& t, int id) {
  const dlgitem& c = control(t, id);
  int x = dlgpixelsx(c.x) + (dlgpixelsx(c.x + c.w) - dlgpixelsx(c.x)) / 2;
  int y = dlgpixelsy(c.y) + (dlgpixelsy(c.y + c.h) - dlgpixelsy(c.y)) / 2;
  if (&t != &frontdialog101) x += dlgpixelsx(4) + 2, y += dlgpixelsy(4) + 22;
  return std::to_string(x) + " " + std::to_string(y);
}

// The middle of tab n, as the tab control lays its captions out in the window's font.
std::string tabmiddle(int n) {
  const char* captions[] = {"Main", "Settings 1", "Settings 2", "Matrix", "Preview/Chapters", "Preview/Zones"};
  int x = dlgpixelsx(4) + 2;
  for (int i = 1; i < n; i++) x += windowtextwidth(captions[i - 1], false) + 12;
  x += (windowtextwidth(captions[n - 1], false) + 12) / 2;
  return std::to_string(x) + " " + std::to_string(dlgpixelsy(4) + 10);
}

// A row of the window dump: the text of control id of a dialog (101 the main dialog, 102..107
// its pages) as the control table holds it (widget false) or as its widget shows it (true).
// Texts may run over several lines (the status line's breaks).
std::string dumped(const std::string& dump, int dialog, int id, bool widget) {
  // The rows of the dialog: the main dialog's first, each page's after its "dialog N" line.
  std::string section = dump;
  if (dialog != 101) {
    const std::string mark = "dialog " + std::to_string(dialog) + "\n";
    size_t a = dump.find(mark);
    if (a == std::string::npos) return "(no dialog " + std::to_string(dialog) + ")";
    section = dump.substr(a + mark.size());
  }
  section = section.substr(0, section.find("\ndialog "));
  const std::string head = widget ? "widget " + std::to_string(id) + " " : std::to_string(id) + " kind=";
  size_t at = 0;
  if (section.compare(0, head.size(), head) != 0) {
    at = section.find("\n" + head);
    if (at == std::string::npos) return "(no row " + std::to_string(id) + ")";
    at++;
  }
  const std::string key = widget ? " shows=" : " text=";
  size_t from = section.find(key, at);
  if (from == std::string::npos) return "(no text)";
  // The text ends where the next row begins.
  static const std::regex nextrow("\n(\\d+ kind=|widget \\d+ )");
  const std::string rest = section.substr(from + key.size());
  std::smatch m;
  return std::regex_search(rest, m, nextrow) ? rest.substr(0, (size_t)m.position(0)) : trimright(rest);
}

// The status line's text broken into its lines, as the front end shows a message.
std::string shown(const std::string& message) {
  const std::string keep = statustext;
  showinfo(message, false);
  std::string s = statustext;
  statustext = keep;
  return s;
}

struct wmcase {
  const char* scenario;
  const char* mode;  // "pointer": the focus follows the pointer; "click": click to focus
};
void PrintTo(const wmcase& c, std::ostream* os) { *os << c.scenario << " with " << c.mode << " focus"; }

class windowmanager : public ::testing::TestWithParam<wmcase> {};

}  // namespace

// Each scenario under each focus mode; the status line (the table and what its widget shows,
// and ink in its area of the window's picture) holds the message the user's last action gave.
TEST_P(windowmanager, displaythestatuslinekeepsitsmessageandkeysfollowtheclick) {
  DISPLAYTEST();
  for (const char* p : {"xdotool", "twm", "xprop", "xwininfo"})
    if (!haveprogram(p)) GTEST_SKIP() << "no " << p;
  const wmcase& c = GetParam();
  const std::string scenario = c.scenario;
  progfolder pf;
  std::error_code ec;
  std::filesystem::remove(pf.path("matrix.dll"), ec);
  pf.write("clip.avs", smallclip);
  pf.write("other.avs", smallclip);  // the chooser's choice
  // A clip a DVD takes (at 4:3), so a run ends without a warning of its own.
  pf.write("dvd.avs", "TestPattern(length=30, width=352, height=288, fps=25)\n");
  // A 4:3 picture (720x576 of pixel aspect 16:15), which the pages leave at 16:9.
  std::vector<yuvframe> frames;
  for (int f = 0; f < 10; f++) frames.push_back(sceneframe(720, 576, f, {}));
  pf.write("square.y4m", y4m(frames, "16:15"));
  pf.write("square.avs", "Y4MSource(\"square.y4m\")\n");
  pf.write("hd.avs", "TestPattern(length=30, width=1280, height=720, fps=50)\n");
  // The two-warning run's files in a folder of 50 characters, named by their whole paths as the
  // choosers name them.
  const std::string deep = pf.path(std::string("a folder whose name alone is fifty characters long")) + "/";
  if (scenario == "deep") {
    std::filesystem::create_directories(deep);
    std::filesystem::copy_file(pf.path("square.y4m"), deep + "square.y4m");
    pf.write(deep.substr(pf.dir().size() + 1) + "square.avs", "Y4MSource(\"square.y4m\")\n");
  }
  const bool warned = scenario == "warned" || scenario == "deep";
  const bool encodes = scenario == "finished" || scenario == "nodvd" || warned;
  const std::string input = scenario == "deep"     ? deep + "square.avs"
                            : scenario == "warned"  ? "square.avs"
                            : scenario == "makedvd" ? "hd.avs"
                            : encodes               ? "dvd.avs"
                                                    : "clip.avs";
  const std::string output = scenario == "deep" ? deep + "clip.m2v" : "clip.m2v";
  std::string ini = "*INFILE           " + input + "\n*OUTFILE          " + output + "\n";
  // A silent run: the front end's status line is where it ends; the adaptive matrix without
  // matrix.dll stops the encoder at its start-up.
  if (scenario == "failed") ini += "*ADAPTIVEMATRIX\n*SILENT\n";
  if (warned) ini += "*BITRATE          13000\n*MAXBITRATE       13000\n*SILENT\n";
  else if (encodes) ini += "*ASPECT           4:3\n*SILENT\n";
  pf.write("KJ.ini", ini);
  runresult r = runcommand(
      {"bash", OSTREL_UNDERTWM, c.mode, "bash", OSTREL_DRIVEWM}, pf.dir(),
      {"OSTRELFRONT=" + pf.path("ostrelfront"), "OSTREL_HEADLESS=0", "OSTREL_WINDOW_DUMP=" + pf.path("dump"),
       "MODE=" + std::string(c.mode), "SCENARIO=" + scenario, "ENCODE=" + middle(frontdialog101, 1012),
       "NEUTRAL=" + middle(frontdialog101, statuscontrol), "INPUT=" + middle(frontpage102, 1008),
       "EDIT=" + middle(frontpage102, 1088), "AVERAGE=" + middle(frontpage102, 1087),
       "LONGEST=" + middle(frontpage102, 1113), "MAKEDVD=" + middle(frontpage102, 1091),
       "SETTINGS2=" + tabmiddle(3), "BIAS=" + middle(frontpage104, 1035), "AUTO=" + middle(frontpage104, 1050),
       "AWAY=790 590", lsanoptions()});  // AWAY: off the window, on the 800 x 600 screen
  ASSERT_EQ(r.status, 0) << described(r) << pf.read("err.txt");
  EXPECT_NE(r.out.find("status 0"), std::string::npos) << described(r) << pf.read("err.txt");
  const std::string dump = pf.read("dump.txt");
  ASSERT_FALSE(dump.empty()) << "no window dump";
  const std::string status = dumped(dump, 101, statuscontrol, false);
  EXPECT_EQ(dumped(dump, 101, statuscontrol, true), status) << "the widget shows what the table holds";
  if (scenario == "failed") {
    EXPECT_EQ(status.rfind(" encoding finished, ERROR, the encoder ended with exit status ", 0), 0u) << status;
    EXPECT_NE(status.find("matrix.dll"), std::string::npos) << status;
  } else if (encodes) {
    // " encoding finished", the points of the encoder's warnings (the stream's first), the log
    // that holds their whole lines, and the encoder's last line; the maximum raised by the
    // average typed before "encode" stays in front where the line has room for it.
    std::string flat = status;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    EXPECT_EQ(status, shown(flat));
    const std::string m2v = scenario == "deep" ? output : pf.path("clip.m2v");
    EXPECT_TRUE(finishedwith(status, m2v, "clip.m2v", warned ? 10 : 30));
    // The warnings' points, the log that holds their whole lines (by its name alone, beside the
    // output), the output by its name, the frames and the average reached.
    const std::string begins =
        scenario == "finished" ? " encoding finished, \"clip.m2v\": "
        // (The note of the maximum raised gives the room to the run's points and the average.)
        : scenario == "nodvd"  ? " encoding finished, WARNING, no DVD stream: maximum 12000, a DVD takes 9800, see "
                                 "\"clip.log\", \"clip.m2v\": "
                               : " encoding finished, WARNING, no DVD stream: maximum 13000, a DVD takes 9800; the "
                                 "source is 4:3, flagged 16:9, see \"clip.log\", \"clip.m2v\": ";
    EXPECT_EQ(flat.rfind(begins, 0), 0u) << flat;
    EXPECT_EQ(flat.find("standard error"), std::string::npos) << flat;
    // The average reached against the one asked, when it was off by more than 2 %.
    const std::string log = scenario == "deep" ? readfile(deep + "clip.log") : pf.read("clip.log");
    const size_t off = log.find(" % off the specified bitrate of ");
    if (warned && off != std::string::npos) {
      EXPECT_NE(flat.find(" the 13000 asked"), std::string::npos) << flat;
    }
    // The log the encode named beside the output holds the whole lines.
    EXPECT_EQ(log.find(" WARNING, this stream is no DVD stream") != std::string::npos, scenario != "finished");
    std::string why;
    EXPECT_TRUE(decodesclean(m2v, &why)) << why;
  } else if (scenario == "raised" || scenario == "tab" || scenario == "enter") {
    EXPECT_EQ(status, shown(" maximum bitrate raised to the average: 12000, WARNING, a DVD takes at most 9800"));
    EXPECT_EQ(dumped(dump, 102, 1018, true), "12000");
    EXPECT_EQ(dumped(dump, 102, 1087, true), "12000");
  } else if (scenario == "makedvd") {
    // What it cannot change, each with the script's arguments that give what a DVD takes.
    EXPECT_EQ(status, shown(" possible non-DVD compliant settings fixed, nothing to change, WARNING, resolution NOT "
                            "DVD-compliant: TestPattern width=720, height=576, WARNING, frame rate NOT DVD compliant: "
                            "fps=25"));
  } else if (scenario == "chooser") {
    EXPECT_EQ(status.rfind(" AVS file opened", 0), 0u) << status;
    EXPECT_EQ(dumped(dump, 102, 1008, true), "input: " + shortpath(pf.path("other.avs")));
  } else {
    // "20" typed, "auto" clicked, 5 pressed: the 5 went to the radio button, not the edit.
    EXPECT_EQ(dumped(dump, 104, 1035, false), "20");
    EXPECT_EQ(dumped(dump, 104, 1035, true), "20");
    EXPECT_EQ(status.rfind(" auto detection of CPU extensions", 0), 0u) << status;
  }
  // The status line's text fits its box: two lines at most, each within the box (its sunken
  // frame and margin of 3 pixels taken off), as the window's font measures them.
  const dlgitem& box = control(frontdialog101, statuscontrol);
  const int room = dlgpixelsx(box.x + box.w) - dlgpixelsx(box.x) - 6;
  std::istringstream lines(status);
  int count = 0;
  for (std::string l; std::getline(lines, l); count++) EXPECT_LE(windowtextwidth(l, false), room) << l;
  EXPECT_LE(count, 2) << status;
  // The status line's area of the window's picture holds its text.
  image im;
  ASSERT_TRUE(readppm(pf.path("dump.ppm"), im));
  const dlgitem& s = control(frontdialog101, statuscontrol);
  const int x = dlgpixelsx(s.x), y = dlgpixelsy(s.y);
  EXPECT_GT(im.dark(x + 4, y + 4, dlgpixelsx(s.x + s.w) - x - 8, dlgpixelsy(s.y + s.h) - y - 8), 40)
      << "the status line's area is blank";
}

INSTANTIATE_TEST_SUITE_P(display, windowmanager,
                         ::testing::Values(wmcase{"failed", "pointer"}, wmcase{"failed", "click"},
                                           wmcase{"finished", "pointer"}, wmcase{"finished", "click"},
                                           wmcase{"nodvd", "pointer"}, wmcase{"nodvd", "click"},
                                           wmcase{"warned", "pointer"}, wmcase{"warned", "click"},
                                           wmcase{"deep", "pointer"}, wmcase{"deep", "click"},
                                           wmcase{"raised", "pointer"}, wmcase{"raised", "click"},
                                           wmcase{"tab", "pointer"}, wmcase{"tab", "click"},
                                           wmcase{"enter", "pointer"}, wmcase{"enter", "click"},
                                           wmcase{"makedvd", "pointer"}, wmcase{"makedvd", "click"},
                                           wmcase{"chooser", "pointer"}, wmcase{"chooser", "click"},
                                           wmcase{"bias", "pointer"}, wmcase{"bias", "click"}),
                         [](const ::testing::TestParamInfo<wmcase>& i) {
                           return std::string(i.param.scenario) + "_" + i.param.mode;
                         });
