// The defaults of every page control, and the DVD-compliance fixer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "common/fmtfield.h"
#include "dialogs/dialogs.h"
#include "dialogs/layer.h"
#include "frontend/settings/settings.h"
#include "frontend/window/front.h"
#include "tests/frontend/fixture.h"
#include "tests/frontend/pagestates.h"

namespace {
using defaults = frontfixture;

// Every control of the pages away from any default: texts, ticks, enabling, positions.
void scramble() {
  // Walks every page id from dlgmain to pagezones in turn, so those ids must form one consecutive
  // run.
  for (int page = dlgmain; page <= pagezones; page++) {
    dialogrecord& d = dlgof(page);
    for (dlgcontrol& c : d.rows) {
      // Only controls with a positive id are scrambled.
      if (c.id <= 0) continue;
      switch (c.kind) {
        case ctledit:
        case ctlcombo:
        case ctlpush:
          // Texts become "zz"; the table expects "zz" back where setdefaults leaves a text alone,
          // as it does with the file names when an input was named.
          dlgputtext(d, c.id, "zz");
          break;
        case ctlcheck:
        case ctlradio:
          // Ticks are inverted rather than set, so each pass changes them whatever state the
          // previous pass left.
          dlgputflag(d, c.id, !dlggetflag(d, c.id));
          break;
        case ctltrack:
        case ctlupdown:
          // The maximum moves before the position, so 7 lies inside the range; the range rows of
          // the table then show that setdefaults restores the range as well as the position.
          dlgputint(d, c.id, 77, ixmax);
          dlgputint(d, c.id, 7);
          break;
        default:
          break;
      }
      // Enabling is inverted for every scrambled control, whatever its kind.
      dlgputflag(d, c.id, !dlggetflag(d, c.id, ixenabled), ixenabled);
    }
  }
  // Both are set away from the 3 and 1 the test expects after setdefaults.
  guisettings.guiaspect = 1;
  guisettings.matrixindex = 7;
}

// The table of the defaults, for a source open or not and a settings file that named an input
// or not.
std::vector<want> table(bool source, bool input, bool output) {
  // The first row expects 1012 of page 101 enabled only when a source and an output are both set.
  std::vector<want> t = {{101, 1012, 'e', is(source && output)}, {102, 1008, 'e', "1"}};
  // Without an input named, the file texts fall back to their placeholders and 1029 and 1030 are
  // disabled; with one, the scrambled "zz" texts stay and both are enabled.
  if (!input) {
    t.insert(t.end(), {{102, 1008, 'x', "input file name (*.d2v, *.avs)"},
                       {102, 1029, 'e', "0"},
                       {102, 1029, 'x', "output file name (not set)"},
                       {102, 1030, 'e', "0"},
                       {102, 1030, 'x', "log file name (not set)"}});
  } else {
    t.insert(t.end(), {{102, 1008, 'x', "zz"}, {102, 1029, 'e', "1"}, {102, 1029, 'x', "zz"}, {102, 1030, 'e', "1"},
                       {102, 1030, 'x', "zz"}});
  }
  // These are enabled whatever the source.
  for (int id : {1009, 1010, 1012, 1013, 1078, 1079, 1080, 1081, 1082, 1083, 1084, 1046, 1047, 1048, 1049, 1041,
                 1011, 1091})
    t.push_back({102, id, 'e', "1"});
  // These follow the source: enabled only when one is open.
  for (int id : {1085, 1033, 1087, 1018}) t.push_back({102, id, 'e', is(source)});
  // Among these, the average 1087 and maximum 1018 read 4000 and 8000; on page 103, GOP text 1045
  // reads 15 and B frames 1544 read 2, with their trackbars 1023 and 1024 at the same values.
  t.insert(t.end(), {{102, 1086, 'e', "0"},     {102, 1085, 't', "1"},     {102, 1033, 't', "0"},
                     {102, 1087, 'x', "4000"},  {102, 1018, 'x', "8000"},  {102, 1078, 't', "0"},
                     {102, 1079, 't', "1"},     {102, 1080, 't', "0"},     {102, 1083, 't', "1"},
                     {102, 1081, 't', "0"},     {102, 1082, 't', "0"},     {102, 1084, 't', "0"},
                     {102, 1047, 't', "1"},     {102, 1046, 't', "0"},     {102, 1048, 't', "0"},
                     {102, 1049, 't', "0"},     {102, 1040, 't', "1"},     {102, 1077, 't', "1"},
                     {102, 1113, 'x', "15"},    {102, 1112, 'r', "12 18 15"}, {102, 1090, 't', "0"},
                     {102, 1041, 't', "0"},     {102, 1044, 't', "0"},
                     {103, 1092, 'e', "0"},     {103, 1093, 'e', "0"},     {103, 1093, 't', "1"},
                     {103, 1092, 't', "0"},     {103, 1019, 'e', "1"},     {103, 1020, 'e', "1"},
                     {103, 1019, 't', "1"},     {103, 1020, 't', "0"},     {103, 1055, 't', "0"},
                     {103, 1056, 'x', "5.000"}, {103, 1056, 'e', "0"},     {103, 1057, 't', "0"},
                     {103, 1057, 'e', "0"},     {103, 1038, 'x', "1.00"},  {103, 1038, 'e', "0"},
                     {103, 1109, 'e', "0"},     {103, 1109, 'r', "1 32 9"}, {103, 1037, 'x', "1.00"},
                     {103, 1037, 'e', "0"},     {103, 1110, 'e', "0"},     {103, 1110, 'r', "1 32 9"},
                     {103, 1045, 'x', "15"},    {103, 1544, 'x', "2"},     {103, 1045, 'e', "0"},
                     {103, 1544, 'e', "0"},     {103, 1023, 'e', "0"},     {103, 1024, 'e', "0"},
                     {103, 1023, 'r', "1 36 15"}, {103, 1024, 'r', "0 2 2"},
                     {104, 1035, 'x', "0"},     {104, 1017, 'x', "5"},     {104, 1022, 't', "1"},
                     {104, 2023, 't', "0"},     {104, 1018, 't', "0"},     {104, 1021, 't', "1"},
                     {104, 2021, 't', "0"},     {104, 2021, 'e', "1"},     {104, 2022, 't', "0"},
                     {104, 1039, 't', "0"},     {104, 1050, 't', "1"},     {104, 1031, 'x', "0"},
                     {104, 1032, 'x', "0"},     {104, 1033, 'x', "0"},     {104, 1034, 'x', "0"},
                     {104, 1011, 'e', "0"},     {104, 1036, 'x', "0"},     {104, 1044, 'x', "0"},
                     {104, 1045, 'x', "0"},     {104, 1012, 'r', "0 4 0"}, {104, 1056, 'x', "0"},
                     {105, 1025, 't', "0"},     {105, 1010, 'e', "1"},     {105, 1010, 't', "1"},
                     {105, 1011, 't', "0"},     {105, 1054, 'e', "1"},     {105, 1054, 'x', "MPEG"},
                     {105, 1102, 'e', "0"},     {105, 1104, 'e', "0"},     {105, 1103, 'e', "0"},
                     {106, 1061, 'r', "0 1000 0"}, {107, 1061, 'r', "0 1000 0"}, {107, 1017, 'x', "1.0"}});
  // Two runs of 64 controls on page 105, all disabled by default.
  for (int id = 1201; id <= 1264; id++) t.push_back({105, id, 'e', "0"});
  for (int id = 1301; id <= 1364; id++) t.push_back({105, id, 'e', "0"});
  return t;
}
}  // namespace

// Every control of the defaults' table, from pages scrambled away from them, with and without
// a valid source and an input named by the last settings file.
TEST_F(defaults, thewholecontroltable) {
  // Started once; each of the eight combinations scrambles again, so setdefaults never begins from
  // the previous pass's defaults.
  start("");
  for (bool source : {false, true})
    for (bool input : {false, true})
      for (bool output : {false, true}) {
        scramble();
        // The trackbars and spins keep their minimum 0 where the defaults set none.
        dlgputint(dlgof(pagesettings2), 1012, 0, ixmin);
        for (int p : {pagechapters, pagezones}) dlgputint(dlgof(p), 1061, 0, ixmin);
        // The three inputs setdefaults reads: a valid source, an input named by the settings file,
        // an output set.
        movieinfovalid = source;
        iniseen[keyinfile] = input;
        outputset = output;
        setdefaults();
        // A failure names the page, the control, the property and the combination.
        for (const want& w : table(source, input, output))
          EXPECT_EQ(property(w), w.value) << w.page << ":" << w.id << " " << w.what << ", source " << source
                                          << ", input " << input << ", output " << output;
        // Aspect 3 is the 16:9 code, as the fixer test shows.
        EXPECT_EQ(guisettings.guiaspect, 3);
        EXPECT_EQ(guisettings.matrixindex, 1);
      }
}

namespace {
// A source as the preview opens it: its picture and rate.
void source(int width, int height, float fps) {
  movieinfovalid = true;
  previewstate.width = width, previewstate.height = height;
  guisettings.sourcefps = fps;
  // Within 0.01 of 23.976 counts as film rate; 25 and 29.97 do not.
  src23976 = std::fabs(fps - 23.976f) < 0.01f;
}
// Reads at most 40 characters, trailing blanks trimmed.
std::string pagetext(int page, int id) { return trimright(dlggettext(dlgof(page), id, 40)); }
bool ticked(int page, int id) { return dlggetflag(dlgof(page), id); }
bool enabled(int page, int id) { return dlggetflag(dlgof(page), id, ixenabled); }
}  // namespace

// The fixer on a table of pages: what it changes (and says it changed, by the pages' names and
// the new values), what it leaves, the warning it gives.
TEST_F(defaults, makedvdfixeswhatadvdcannottake) {
  struct row {
    const char* name;
    std::function<void()> set;
    std::function<void()> check;
    // An empty status means the row expects nothing added after the start-up notice.
    const char* status = "";
  };
  const row rows[] = {
      {"GOP 18 becomes 15, B 3 becomes 2, average 9500 becomes 9000, a maximum of 9000 stays",
       [] {
         // GOP 18 exceeds 15 and 3 B frames exceed 2; the average 9500 comes down to the maximum
         // 9000, and the status names only the three values changed.
         settext(103, 1045, "18"), settext(103, 1544, "3");
         settext(102, 1087, "9500"), settext(102, 1018, "9000");
       },
       [] {
         EXPECT_EQ(pagetext(103, 1045), "15");
         // The trackbars follow the corrected texts.
         EXPECT_EQ(dlggetint(dlgof(103), 1023), 15);
         EXPECT_EQ(pagetext(103, 1544), "2");
         EXPECT_EQ(dlggetint(dlgof(103), 1024), 2);
         EXPECT_EQ(pagetext(102, 1087), "9000");
         EXPECT_EQ(pagetext(102, 1018), "9000");
       },
       ", changed: GOP 15, B frames 2, average 9000"},
      {"GOP 0 becomes 1; a maximum above 9800 comes down, and the average never stays above it",
       [] {
         // The average 8500 is above the maximum 8000 and comes down to it; the maximum is within
         // 9800, so the status names the average only.
         settext(103, 1045, "0"), settext(102, 1087, "8500"), settext(102, 1018, "8000");
       },
       [] {
         EXPECT_EQ(pagetext(103, 1045), "1");
         EXPECT_EQ(pagetext(102, 1087), "8000");
         EXPECT_EQ(pagetext(102, 1018), "8000");
       },
       ", changed: GOP 1, average 8000"},
      {"maximum 12000 becomes 9800; average 7000 stays",
       [] { settext(102, 1087, "7000"), settext(102, 1018, "12000"); },
       [] {
         EXPECT_EQ(pagetext(102, 1087), "7000");
         // 9800 is the ceiling a maximum is cut to.
         EXPECT_EQ(pagetext(102, 1018), "9800");
       },
       ", changed: maximum 9800"},
      {"time code: 25 hours and 75 minutes become 23 and 59; a negative second 0",
       [] {
         // Hours clamp to 23, minutes to 59, a negative second to 0; frame 12 is in range and
         // stays, giving 23:59:00:12.
         settext(104, 1031, "25"), settext(104, 1032, "75"), settext(104, 1033, "-4"), settext(104, 1034, "12");
       },
       [] {
         EXPECT_EQ(pagetext(104, 1031), "23");
         EXPECT_EQ(pagetext(104, 1032), "59");
         EXPECT_EQ(pagetext(104, 1033), "0");
         EXPECT_EQ(pagetext(104, 1034), "12");
       },
       ", changed: time code 23:59:00:12"},
      {"aspect 1:1 becomes 4:3, dc precision 11 becomes 10, the VBV check on",
       [] { tick(102, 1081), tick(102, 1049), tick(104, 1021, false); },
       [] {
         EXPECT_TRUE(ticked(102, 1082));
         EXPECT_EQ(guisettings.guiaspect, 2);
         EXPECT_TRUE(ticked(102, 1048));
         EXPECT_TRUE(ticked(104, 1021));
       },
       ", changed: aspect 4:3, dc precision 10, VBV check on"},
      {"aspect 2.21:1 becomes 16:9; a constant quantiser goes under the maximum bitrate",
       [] { tick(102, 1084), tick(103, 1055), enable(102, 1018, false); },
       [] {
         EXPECT_TRUE(ticked(102, 1083));
         EXPECT_EQ(guisettings.guiaspect, 3);
         EXPECT_TRUE(enabled(102, 1018));
         EXPECT_TRUE(ticked(103, 1057));
       },
       ", changed: aspect 16:9, check VBV/max bitrate on"},
      {"a 23.976 source: progressive with pulldown, and the longest automatic GOP 12",
       [] {
         source(720, 480, 23.976f);
         // Interlaced and 1092 ticked and enabled: the fixer must untick and disable interlacing,
         // move to 1093, and set the longest automatic GOP to 12.
         tick(102, 1041), tick(103, 1092), enable(103, 1092, true), tick(103, 1020);
       },
       [] {
         EXPECT_FALSE(ticked(102, 1041));
         EXPECT_FALSE(enabled(102, 1041));
         EXPECT_TRUE(ticked(103, 1093));
         EXPECT_FALSE(enabled(103, 1092));
         EXPECT_FALSE(enabled(103, 1093));
         EXPECT_TRUE(ticked(103, 1019));
         EXPECT_TRUE(ticked(102, 1044));
         EXPECT_EQ(pagetext(102, 1113), "12");
         EXPECT_EQ(dlggetint(dlgof(102), 1112), 12);
       },
       ", changed: interlaced off, pulldown on, max. length 12"},
      {"a 25 frames/s source with pulldown: none, interlaced unticked but enabled; GOP 15",
       [] {
         source(720, 576, 25.0f);
         // Pulldown on at 25 frames/s with interlacing unticked and disabled: pulldown goes, 1041
         // is enabled again but stays unticked, and the GOP 18 comes down to 15.
         tick(102, 1044), tick(102, 1041, false), enable(102, 1041, false), settext(102, 1113, "18");
       },
       [] {
         EXPECT_FALSE(ticked(102, 1044));
         EXPECT_FALSE(ticked(102, 1041));
         EXPECT_TRUE(enabled(102, 1041));
         EXPECT_TRUE(ticked(103, 1093));
         EXPECT_TRUE(ticked(103, 1019));
         EXPECT_EQ(pagetext(102, 1113), "15");
       },
       ", changed: pulldown off, max. length 15"},
      {"a 29.97 source keeps interlacing and its longest automatic GOP",
       [] {
         source(720, 480, 29.97f);
         // At 29.97 the same settings stay, the GOP 18 included.
         tick(102, 1041), tick(103, 1092), enable(103, 1092, true), tick(103, 1020), settext(102, 1113, "18");
       },
       [] {
         EXPECT_TRUE(ticked(102, 1041));
         EXPECT_TRUE(ticked(103, 1092));
         EXPECT_TRUE(ticked(103, 1020));
         EXPECT_FALSE(ticked(102, 1044));
         EXPECT_EQ(pagetext(102, 1113), "18");
       },
       ", nothing to change"},
      // The resolution warning (the DVD check after the fixer) with the script's arguments that
      // give a DVD's size, for the system the rate is closest to; then the rate's.
      {"a 1920 x 1080 source: the resolution warning", [] { source(1920, 1080, 25.0f); }, [] {},
       ", nothing to change, WARNING, resolution NOT DVD-compliant: FFVideoSource width=720, height=576"},
      {"a 720 x 577 source: the resolution warning", [] { source(720, 577, 25.0f); }, [] {},
       ", nothing to change, WARNING, resolution NOT DVD-compliant: FFVideoSource width=720, height=576"},
      {"a 1280 x 720 source at 50", [] { source(1280, 720, 50.0f); }, [] {},
       ", nothing to change, WARNING, resolution NOT DVD-compliant: FFVideoSource width=720, height=576, WARNING, "
       "frame rate NOT DVD compliant: fpsnum=25, fpsden=1"},
      // NTSC's longer remedies do not fit after this start-up line: the warnings alone, nothing cut.
      {"a 1280 x 720 source at 59.94", [] { source(1280, 720, 59.94f); }, [] {},
       ", nothing to change, WARNING, resolution NOT DVD-compliant, WARNING, frame rate NOT DVD compliant"},
      {"a 1280 x 720 source at 15: PAL, whose 25 lies closest", [] { source(1280, 720, 15.0f); }, [] {},
       ", nothing to change, WARNING, resolution NOT DVD-compliant: FFVideoSource width=720, height=576, WARNING, "
       "frame rate NOT DVD compliant: fpsnum=25, fpsden=1"},
      {"no source: a stale 23.976 mark changes nothing",
       [] {
         // Only this row sets src23976 without a source; the fixer must ignore it, as
         // movieinfovalid stays false.
         src23976 = true;
         tick(102, 1041);
       },
       [] {
         EXPECT_TRUE(ticked(102, 1041));
         EXPECT_FALSE(ticked(102, 1044));
       },
       ", nothing to change"},
  };
  for (const row& r : rows) {
    // Each row after the first resets the fixture before starting again.
    if (&r != rows) again();
    start("");
    // Cleared before each row's setup, so only rows calling source() or setting it themselves have
    // it.
    src23976 = false;
    r.set();
    // As the button does: the fixer, then what it could not change.
    makedvd();
    // The resolution and rate warnings come from dvdcheck, run only with a valid source.
    if (movieinfovalid) dvdcheck(true);
    SCOPED_TRACE(r.name);
    r.check();
    // The status line as one line (its breaks are blanks again).
    std::string shown = statustext;
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    // start("") always leaves the notice that KJ.ini was not found; each row's status follows it.
    EXPECT_EQ(shown, std::string(" KJ.ini not found, using default GUI settings") + r.status);
  }
}
