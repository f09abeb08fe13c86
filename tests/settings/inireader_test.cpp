// The settings file reader: presets, every key's value form and clamp, the column rules,
// lists over line ends, error codes with their context, CRLF files, paths that keep their
// case, overlong lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "encoder/control/advisory.h"
#include "encoder/control/control.h"
#include "encoder/control/inireader.h"
#include "encoder/control/switches.h"
#include "common/matrices.h"
#include "tests/settings/settingsfixture.h"

namespace {

// Each test starts from freshsettings(), the same call the table loops make before every case, so
// no test or case sees a value left by an earlier run.
class inireader : public ::testing::Test {
 protected:
  void SetUp() override { freshsettings(); }
};

// Appends spaces until s is n characters long, so the next text starts at column n+1; for example,
// pad("*PROFILE", 74) puts the following word at column 75. n must be at least s.size(), because
// the subtraction is unsigned.
std::string pad(const std::string& s, size_t n) { return s + std::string(n - s.size(), ' '); }

// Builds the 64 values first..first+63 as list text, perline to a line and joined by sep;
// matrixlines(1, 8) gives eight lines from "1 2 ... 8" to "57 ... 64", and matrixlines(1, 5, ",")
// gives thirteen lines, the last holding 61..64.
std::string matrixlines(int first, int perline, const char* sep = " ") {
  std::string s;
  for (int i = 0; i < 64; ++i) {
    s += std::to_string(first + i);
    // A line ends after every perline-th value and always after the 64th, so the text ends with a
    // line end even when 64 is not a multiple of perline.
    s += (i + 1) % perline == 0 || i == 63 ? "\n" : sep;
  }
  return s;
}

// Reading a path in a folder that does not exist returns 0 and leaves every preset in place, with
// iniused still false.
TEST_F(inireader, presetswithoutfile) {
  settings.inifile = "/nonexistent-folder/KJ.ini";
  // The text starts non-empty so that the check below shows readini clears it.
  std::string text = "unchanged";
  EXPECT_EQ(readini(text), 0);
  EXPECT_EQ(text, "");
  checkini();
  EXPECT_FALSE(settings.iniused);
  EXPECT_EQ(settings.bitrate, 5000000);
  EXPECT_EQ(settings.maxbitrate, 8000000);
  EXPECT_EQ(settings.goplength, 15);
  EXPECT_EQ(settings.bframes, 2);
  EXPECT_EQ(settings.aspect, 3);
  EXPECT_EQ(settings.profile, 2);
  EXPECT_EQ(settings.passmode, 2);
  EXPECT_EQ(settings.dcprec, 1);
  EXPECT_TRUE(settings.autogop);
  EXPECT_EQ(settings.autogopmax, 15);
  EXPECT_TRUE(settings.seqendcode);
  EXPECT_EQ(settings.waitsecs, 5);
  EXPECT_EQ(settings.fillbytes[0], 16);
  EXPECT_EQ(settings.fillbytes[1], 128);
  EXPECT_EQ(settings.fillbytes[2], 128);
  EXPECT_EQ(settings.matrixno, 1);
  EXPECT_EQ(settings.firstframe, 0);
  EXPECT_EQ(settings.lastframe, 9999999);
  EXPECT_FLOAT_EQ(settings.cqvalue, 4.0f);
  EXPECT_FLOAT_EQ(settings.cqpfactor, 1.0f);
  // These flags all start off, so one combined check covers them.
  EXPECT_FALSE(settings.cqmode || settings.cqmbrmode || settings.bitrategiven ||
               settings.maxbitrategiven || settings.inputgiven || settings.outputgiven ||
               settings.logfileon || settings.interlaced || settings.altscan);
  EXPECT_FALSE(settings.tff);
  EXPECT_TRUE(settings.bff);
  EXPECT_EQ(settings.simdlevel, 4);
  EXPECT_EQ(zonefactors[0], 1.0f);
  EXPECT_EQ(zonefactors[maxframes - 1], 1.0f);
  // With no file, the custom pair equals builtin matrix 1, the same number as the matrixno preset.
  const builtinpair* mpeg = builtinmatrix(1);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(inivalues.customintra[i], mpeg->intra[i]);
    EXPECT_EQ(inivalues.customnonintra[i], mpeg->nonintra[i]);
  }
}

// A second run must not keep anything from the first: chapter flags, zone factors, keygiven and
// the file values all go back to their presets.
TEST_F(inireader, presetsarerestoredeveryrun) {
  // One chapter at frame 77, one zone with factor 1.5 from frame 10, and a given bitrate; each is
  // checked before the reset below.
  ASSERT_EQ(runini("*CHAPTER 1\n77\n*ZONE 1\n10 1.5\n*BITRATE 6000\n").code, 0);
  ASSERT_EQ(chapterflags[77], 1);
  ASSERT_TRUE(keygiven[keybitrate]);
  ASSERT_EQ(runini("; nothing\n").code, 0);
  EXPECT_TRUE(settings.iniused);
  EXPECT_EQ(chapterflags[77], 0);
  EXPECT_EQ(zonefactors[10], 1.0f);
  EXPECT_FALSE(keygiven[keybitrate]);
  // inivalues keeps the number in the file's unit, so its preset is 5000 while settings.bitrate
  // holds 5000000.
  EXPECT_EQ(inivalues.bitrate, 5000);
}

// One setting per case: the file text, the field, the value it must hold.
struct intcase {
  // The file text of one case, without its final line end; the loop adds it.
  const char* file;
  // A captureless function that reads the setting after the run, so one table can cover fields of
  // any type.
  int (*field)();
  int want;
};

// Wraps an expression in a captureless lambda that returns int, which converts to int (*)();
// bools, flag arrays and atomic loads therefore compare as 0 or 1.
#define F(expr) [] { return static_cast<int>(expr); }

TEST_F(inireader, integerkeysclampsandpresets) {
  // Worked values: *BITRATE is in kbit, so 6000 gives 6000000, and 10 or -10 gives the floor of
  // 50000. A later *MAXBITRATE 8500 lowers a bitrate of 9000 to 8500000, and 2147483647 stops at
  // 2147483000. *GOP 40 3 becomes 36 and 2. *DC_PREC 10, 12 and 7 give 2, 3 and 0. *AUTOGOP stays
  // in 12..18, and a bare or unreadable one keeps 15 and is not counted as given.
  const intcase cases[] = {
      {"*BITRATE 6000", F(settings.bitrate), 6000000},
      {"*BITRATE 6000", F(settings.bitrategiven), 1},
      {"*BITRATE 9000\n*MAXBITRATE 8500", F(settings.bitrate), 8500000},
      {"*BITRATE 10", F(settings.bitrate), 50000},
      {"*BITRATE -10", F(settings.bitrate), 50000},
      {"*MAXBITRATE 9000", F(settings.maxbitrate), 9000000},
      {"*MAXBITRATE 9000", F(settings.maxbitrategiven), 1},
      {"*MAXBITRATE 2147483647", F(settings.maxbitrate), 2147483000},
      {"*MAXBITRATE 2147483647\n*BITRATE 2147483647", F(settings.bitrate), 2147483000},
      {"*MAXBITRATE 0", F(settings.maxbitrate), 50000},
      {"*MAXBITRATE 10\n*BITRATE 30", F(settings.bitrate), 50000},
      {"*FRAMES 10 20", F(settings.firstframe), 10},
      {"*FRAMES 10 20", F(settings.lastframe), 20},
      {"*FRAMES 10,20", F(settings.lastframe), 20},
      {"*GOP 12 1", F(settings.goplength), 12},
      {"*GOP 12 1", F(settings.bframes), 1},
      {"*GOP 12 1", F(settings.autogop), 0},
      {"*GOP 40 3", F(settings.goplength), 36},
      {"*GOP 40 3", F(settings.bframes), 2},
      {"*GOP 40 3\n*AUTOGOP 18", F(settings.autogop), 0},
      {"*GOP 0 -1", F(settings.goplength), 1},
      {"*GOP -5 -1", F(settings.bframes), 0},
      {"*DC_PREC 10", F(settings.dcprec), 2},
      {"*DC_PREC 12", F(settings.dcprec), 3},
      {"*DC_PREC 7", F(settings.dcprec), 0},
      {"*AUTOGOP 14", F(settings.autogopmax), 14},
      {"*AUTOGOP 5", F(settings.autogopmax), 12},
      {"*AUTOGOP 30", F(settings.autogopmax), 18},
      {"*AUTOGOP", F(settings.autogopmax), 15},
      {"*AUTOGOP", F(keygiven[keyautogop]), 0},
      {"*AUTOGOP x", F(settings.autogopmax), 15},
      {"*AUTOGOP 16", F(keygiven[keyautogop]), 1},
      {"*BIAS 40", F(settings.bias), 40},
      {"*BIAS 150", F(settings.bias), 100},
      {"*BIAS -5", F(settings.bias), 0},
      {"*TIMECODE 1 2 3 4", F(settings.tcframes), 4},
      {"*TIMECODE 30 70 -1 99", F(settings.tchours), 23},
      {"*TIMECODE 30 70 -1 99", F(settings.tcminutes), 59},
      {"*TIMECODE 30 70 -1 99", F(settings.tcseconds), 0},
      {"*TIMECODE 30 70 -1 99", F(settings.tcframes), 59},
      {"*TIMECODE -3 0 0 0", F(settings.tchours), 0},
      {"*WAIT 7", F(settings.waitsecs), 7},
      {"*WAIT 200", F(settings.waitsecs), 100},
      {"*WAIT -1", F(settings.waitsecs), 0},
      {"*LUMGAIN 2", F(settings.lumgain), 2},
      {"*LUMGAIN 9", F(settings.lumgain), 4},
      {"*LUMGAIN -1", F(settings.lumgain), 0},
      {"*ADAPTIVEMATRIX", F(settings.adaptivematrix), 1},
      {"*ADAPTIVEMATRIX\n*LUMGAIN 1", F(settings.adaptivematrix), 0},
      {"*MASK_SHIFT 8 6 -4", F(settings.maskon), 1},
      {"*MASK_SHIFT 8 6 -4", F(settings.maskshift[0]), 8},
      {"*MASK_SHIFT 8 6 -4", F(settings.maskshift[1]), 6},
      {"*MASK_SHIFT 8 6 -4", F(settings.maskshift[2]), -4},
      {"*MASK_SHIFT 5000 -3 -5000", F(settings.maskshift[0]), 1152},
      {"*MASK_SHIFT 5000 -3 -5000", F(settings.maskshift[1]), 0},
      {"*MASK_SHIFT 5000 -3 -5000", F(settings.maskshift[2]), -1152},
      {"*MASK_VALUE 0 300 -1", F(settings.fillbytes[0]), 0},
      {"*MASK_VALUE 0 300 -1", F(settings.fillbytes[1]), 44},
      {"*MASK_VALUE 0 300 -1", F(settings.fillbytes[2]), 255},
      {"*MASK_VALUE 0 300 -1", F(settings.maskon), 0},
      {"*VBVSIZE 1000000", F(inivalues.vbvsize), 1000000},
      {"*VBVSIZE 1000000", F(inivalues.vbvsizegiven), 1},
      {"*VBVSIZE 0", F(inivalues.vbvsize), 16384},
      {"*CPU MMX", F(settings.simdlevel), 1},
      {"*CPU SSE2", F(settings.simdlevel), 2},
      {"*CPU SSE3", F(settings.simdlevel), 3},
      {"*CPU SSSE3", F(settings.simdlevel), 4},
      {"*CPU SSE4", F(settings.simdlevel), 4},
      {"*CPU AUTO", F(settings.simdlevel), 4},
      {"*CPU NONE", F(settings.simdlevel), 4},
      {"*PREVIEW", F(settings.previewini), 1},
      {"*LASTIFRAME", F(settings.lastiframe), 1},
      {"*PULLDOWN", F(settings.pulldown), 1},
      {"*CLOSEDGOPS", F(settings.closedgops), 1},
      {"*NOVBV", F(settings.novbv), 1},
      {"*NOSCD", F(settings.noscd), 1},
      {"*SCDFILE", F(settings.scdfile), 1},
      {"*SCDFILE\n*NOSCD", F(settings.scdfile), 0},
      {"*NOSEQ_ENDCODE", F(settings.seqendcode), 0},
      {"*SHUTDOWN", F(shutdownflag.load()), 1},
      {"*SHUTDOWN now please", F(shutdownflag.load()), 1},
      {"*SHUTDOWN", F(settings.waitsecs), 5},
      {"", F(shutdownflag.load()), 0},
      {"*bitrate 6000", F(settings.bitrate), 6000000},
      {"*Gop 9 2", F(settings.goplength), 9},
  };
  // More of the table: *TIMECODE is clamped field by field (30 70 -1 99 gives 23:59:00 and 59
  // frames); *MASK_SHIFT stays within ±1152; *MASK_VALUE keeps the low eight bits (300 gives 44,
  // -1 gives 255); keys match in any case, as in *bitrate and *Gop.
  for (const auto& c : cases) {
    // Every case starts from the presets, so a case's expected value never depends on the case
    // before it.
    freshsettings();
    // Each case's text is written as a settings file and read, and the line end is added here so
    // every case ends with a complete line.
    iniresult r = runini(std::string(c.file) + "\n");
    // A failing read stops the whole test at that case and prints the file and the returned text;
    // a wrong value below only marks the case and the loop goes on.
    ASSERT_EQ(r.code, 0) << c.file << " / " << r.text;
    EXPECT_EQ(c.field(), c.want) << "file: " << c.file;
  }
}

// *CPU can lower the SIMD level but never raise it above the detected one; with 2 detected, SSSE3
// asks for 4 and gets 2.
TEST_F(inireader, cpulevelnevergoesabovethedetectedone) {
  for (int detected = 1; detected <= 4; ++detected) {
    for (const char* word : {"MMX", "SSE2", "SSE3", "SSSE3"}) {
      // The argument sets the detected level for this pass; the table above runs with a detected
      // level of 4, so *SSE4, *AUTO and *NONE there leave 4.
      freshsettings(detected);
      ASSERT_EQ(runini(std::string("*CPU ") + word + "\n").code, 0);
      // Turns the word back into the level the table above expects: MMX 1, SSE2 2, SSE3 3, SSSE3
      // 4.
      int asked = std::string(word) == "MMX" ? 1 : std::string(word) == "SSE2" ? 2
                  : std::string(word) == "SSE3" ? 3 : 4;
      EXPECT_EQ(settings.simdlevel, std::min(asked, detected)) << word << " on " << detected;
    }
  }
}

// With no window shown, *WAIT is overridden to 0 whatever the file asks.
TEST_F(inireader, hiddenwindowhasnowait) {
  showwindow = false;
  ASSERT_EQ(runini("*WAIT 30\n").code, 0);
  EXPECT_EQ(settings.waitsecs, 0);
  // showwindow is set back by hand at the end.
  showwindow = true;
}

// The float form of intcase, used for the quantiser keys and for the modes read through the same
// table.
struct realcase {
  const char* file;
  float (*field)();
  float want;
};
// Same as F, converting to float so EXPECT_FLOAT_EQ can compare.
#define R(expr) [] { return static_cast<float>(expr); }

TEST_F(inireader, constantquantiserkeys) {
  // *CQ keeps its value within 1..31 and sets passmode to 1. *CQ_MAXBITRATE also sets cqvalue,
  // turns cqmode and keygiven[keycq] off, and keeps its own value within 31. *CQ_PFACTOR and
  // *CQ_BFACTOR stay at 1.0 without a CQ key, whichever line comes first, and do not change
  // passmode.
  const realcase cases[] = {
      {"*CQ 3.5", R(settings.cqvalue), 3.5f},
      {"*CQ 3.5", R(settings.cqmode), 1},
      {"*CQ 3.5", R(settings.passmode), 1},
      {"*CQ 3", R(settings.cqvalue), 3.0f},
      {"*CQ 40", R(settings.cqvalue), 31.0f},
      {"*CQ 0.5", R(settings.cqvalue), 1.0f},
      {"*CQ_MAXBITRATE 4", R(settings.cqmbrmode), 1},
      {"*CQ_MAXBITRATE 4", R(settings.cqmode), 0},
      {"*CQ_MAXBITRATE 4", R(settings.cqmbrvalue), 4.0f},
      {"*CQ_MAXBITRATE 4", R(settings.cqvalue), 4.0f},
      {"*CQ_MAXBITRATE 99", R(settings.cqmbrvalue), 31.0f},
      {"*CQ_MAXBITRATE 4", R(settings.passmode), 1},
      {"*CQ 3\n*CQ_MAXBITRATE 6", R(settings.cqmode), 0},
      {"*CQ 3\n*CQ_MAXBITRATE 6", R(keygiven[keycq]), 0},
      {"*CQ 3\n*CQ_MAXBITRATE 6", R(settings.cqmbrmode), 1},
      {"*CQ 3\n*CQ_MAXBITRATE 6", R(settings.cqmbrvalue), 6.0f},
      {"*CQ_PFACTOR 1.5", R(settings.cqpfactor), 1.0f},
      {"*CQ_PFACTOR 1.5\n*CQ 3", R(settings.cqpfactor), 1.5f},
      {"*CQ_BFACTOR 2.5\n*CQ_MAXBITRATE 3", R(settings.cqbfactor), 2.5f},
      {"*CQ_BFACTOR 2.5", R(settings.cqbfactor), 1.0f},
      {"*CQ_PFACTOR 2", R(settings.passmode), 2},
      {"", R(settings.cqvalue), 4.0f},
  };
  // The loop works like the integer one, compared with EXPECT_FLOAT_EQ.
  for (const auto& c : cases) {
    freshsettings();
    iniresult r = runini(std::string(c.file) + "\n");
    ASSERT_EQ(r.code, 0) << c.file << " / " << r.text;
    EXPECT_FLOAT_EQ(c.field(), c.want) << "file: " << c.file;
  }
}

TEST_F(inireader, keywords) {
  // A word that matches nothing leaves the previous value: *PROFILE XYZ after BEST stays 4, and
  // *MATRIX NOSUCH after TGN keeps the preset 1, as TGN gives 1 as well. KJLOW and MPEGSTD get
  // their own numbers, 12 and 16, not those of KJ and MPEG that they start with. 4:3 and 3:4 both
  // give 2, and "2:21" counts as 2.21:1. An unknown scan method is not counted as given.
  const intcase cases[] = {
      {"*PROFILE FAST", F(settings.profile), 1},
      {"*PROFILE NORMAL", F(settings.profile), 2},
      {"*PROFILE GOOD", F(settings.profile), 2},
      {"*PROFILE best", F(settings.profile), 4},
      {"*PROFILE XYZ", F(settings.profile), 2},
      {"*PROFILE BEST\n*PROFILE XYZ", F(settings.profile), 4},  // no match leaves the value
      {"*ASPECT 1:1", F(settings.aspect), 1},
      {"*ASPECT 4:3", F(settings.aspect), 2},
      {"*ASPECT 3:4", F(settings.aspect), 2},
      {"*ASPECT 16:9", F(settings.aspect), 3},
      {"*ASPECT 2.21:1", F(settings.aspect), 4},
      {"*ASPECT 1:2.21", F(settings.aspect), 4},
      {"*ASPECT 2:21", F(settings.aspect), 4},
      {"*ASPECT 4:3\n*ASPECT foo", F(settings.aspect), 2},
      {"*MATRIX           KJLOW", F(settings.matrixno), 12},
      {"*MATRIX KJ", F(settings.matrixno), 2},
      {"*MATRIX MPEGSTD", F(settings.matrixno), 16},
      {"*MATRIX MPEG", F(settings.matrixno), 1},
      {"*MATRIX hvsbetter", F(settings.matrixno), 8},
      {"*MATRIX HVSBEST", F(settings.matrixno), 9},
      {"*MATRIX KIV3", F(settings.matrixno), 15},
      {"*MATRIX ZELMAT7", F(settings.matrixno), 11},
      {"*MATRIX TGN\n*MATRIX NOSUCH", F(settings.matrixno), 1},
      {"*SCANMETHOD ZIGZAG", F(inivalues.scanmethod), 1},
      {"*SCANMETHOD ALTERNATE", F(inivalues.scanmethod), 2},
      {"*SCANMETHOD ZIGZAG", F(keygiven[keyscanmethod]), 1},
      {"*SCANMETHOD OTHER", F(keygiven[keyscanmethod]), 0},
  };
  // The loop works like the one above; r.text is not printed here.
  for (const auto& c : cases) {
    freshsettings();
    iniresult r = runini(std::string(c.file) + "\n");
    ASSERT_EQ(r.code, 0) << c.file;
    EXPECT_EQ(c.field(), c.want) << "file: " << c.file;
  }
}

TEST_F(inireader, keywordlaststartposition) {
  // "*PROFILE" searches from column 10 with start positions 1..66 (columns 10..75).
  ASSERT_EQ(runini(pad("*PROFILE", 74) + "BEST\n").code, 0);
  // BEST starts at column 75, the last start position, so it is found.
  EXPECT_EQ(settings.profile, 4);
  ASSERT_EQ(runini(pad("*PROFILE", 75) + "BEST\n").code, 0);
  // One more space moves BEST to column 76, past the last start, so the preset 2 stays.
  EXPECT_EQ(settings.profile, 2);
  // "*MATRIX" from column 8, start positions 1..65 (columns 8..72); a word must end by
  // column 79.
  ASSERT_EQ(runini(pad("*MATRIX", 71) + "KJLOW\n").code, 0);
  // KJLOW fills columns 72..76 and is found.
  EXPECT_EQ(settings.matrixno, 12);
  ASSERT_EQ(runini(pad("*MATRIX", 72) + "KJLOW\n").code, 0);
  // Starting at column 73 is past column 72, so the matrix stays 1.
  EXPECT_EQ(settings.matrixno, 1);
  ASSERT_EQ(runini(pad("*MATRIX", 70) + "HVSBETTER\n").code, 0);
  // HVSBETTER fills columns 71..79 and ends in time.
  EXPECT_EQ(settings.matrixno, 8);
  ASSERT_EQ(runini(pad("*MATRIX", 71) + "HVSBETTER\n").code, 0);
  // Starting at 72 is allowed, but the nine letters end at column 80, one past 79, so the word is
  // not seen.
  EXPECT_EQ(settings.matrixno, 1);
}

TEST_F(inireader, numberendingatcolumn80) {
  // 6000 fills columns 77..80, the last columns a number can use.
  ASSERT_EQ(runini(pad("*BITRATE", 76) + "6000\n").code, 0);
  EXPECT_EQ(settings.bitrate, 6000000);
}

TEST_F(inireader, columnrules) {
  const intcase cases[] = {
      // One character after the key is skipped, whatever it is.
      {"*BITRATE5000", F(settings.bitrate), 50000},
      {"*BITRATE=6000", F(settings.bitrate), 6000000},
      {"*BITRATE 6000 7000", F(settings.bitrate), 6000000},
      // The front end's layout: key padded to 18 columns.
      {"*BITRATE          5000", F(settings.bitrate), 5000000},
      {"*BITRATE\t6000", F(settings.bitrate), 6000000},
      // Longer keys are tried first where a shorter one is their start.
      {"*CQ_MAXBITRATE 4", F(settings.cqmbrmode), 1},
      {"*CQ_MAXBITRATE 4", F(keygiven[keycq]), 0},
      // The chapter count begins right after the key.
      {"*CHAPTER2\n5\n6", F(chapterflags[6]), 1},
      // Lines that match no key.
      {"*SILENT", F(settings.bitrate), 5000000},
      {" *BITRATE 6000", F(settings.bitrate), 5000000},
      {";*BITRATE 6000", F(settings.bitrate), 5000000},
      {"*UNKNOWN 5", F(settings.bitrate), 5000000},
      {"BITRATE 6000", F(settings.bitrate), 5000000},
      // Flags ignore what follows them.
      {"*INTERLACED yes please", F(settings.interlaced), 1},
  };
  // Same loop as the integer table, again from the presets for every case.
  for (const auto& c : cases) {
    freshsettings();
    iniresult r = runini(std::string(c.file) + "\n");
    ASSERT_EQ(r.code, 0) << c.file << " / " << r.text;
    EXPECT_EQ(c.field(), c.want) << "file: " << c.file;
  }
}

TEST_F(inireader, numberbeyondcolumn80isnotseen) {
  // The number starts at column 81, so *BITRATE reads as having no value and the file is refused.
  std::string line = pad("*BITRATE", 80) + "6000";
  iniresult r = runini(line + "\n");
  // 265 is the code for a value the reader cannot use; the text names the key.
  EXPECT_EQ(r.code, 265);
  EXPECT_EQ(r.text, ": *BITRATE");
}

TEST_F(inireader, fieldorder) {
  // The four field-order outcomes of each file, checked after its run.
  struct {
    const char* file;
    bool interlaced, tff, bff, altscan;
  } cases[] = {
      {"", false, false, true, false},
      {"*TFF", false, false, true, false},
      {"*INTERLACED", true, true, false, true},
      {"*INTERLACED\n*BFF", true, false, true, true},
      {"*BFF\n*TFF\n*INTERLACED", true, true, false, true},
      {"*INTERLACED\n*SCANMETHOD ZIGZAG", true, true, false, false},
  };
  for (const auto& c : cases) {
    freshsettings();
    ASSERT_EQ(runini(std::string(c.file) + "\n").code, 0);
    EXPECT_EQ(settings.interlaced, c.interlaced) << c.file;
    EXPECT_EQ(settings.tff, c.tff) << c.file;
    EXPECT_EQ(settings.bff, c.bff) << c.file;
    EXPECT_EQ(settings.altscan, c.altscan) << c.file;
  }
}

TEST_F(inireader, pathskeeptheircase) {
  // Leading and trailing spaces are dropped, but the inner space and the letter case are kept;
  // *OutFile matches in mixed case.
  ASSERT_EQ(runini("*INFILE   /Video/My Clip.AVS  \n*OutFile /Out/Movie.M2V\n"
                   "*LOGFILE /Logs/Run.Log\n").code, 0);
  EXPECT_EQ(settings.inpath, "/Video/My Clip.AVS");
  EXPECT_TRUE(settings.inputgiven);
  EXPECT_EQ(settings.outpath, "/Out/Movie.M2V");
  EXPECT_TRUE(settings.outputgiven);
  EXPECT_EQ(settings.logpath, "/Logs/Run.Log");
  EXPECT_TRUE(settings.logfileon);
}

TEST_F(inireader, blankpathstillgiven) {
  // A key with nothing after it still counts as given, with an empty path.
  ASSERT_EQ(runini("*INFILE      \n*OUTFILE\n").code, 0);
  EXPECT_EQ(settings.inpath, "");
  EXPECT_TRUE(settings.inputgiven);
  EXPECT_TRUE(settings.outputgiven);
}

TEST_F(inireader, pathsof500charactersandnomore) {
  // 500 characters are a path; one more is refused with the key named, never cut (a cut
  // "*OUTFILE" could name another existing stream).
  std::string p = "/";
  while (p.size() < 600) p += "Abc/";
  const std::string fits = p.substr(0, 500), longer = p.substr(0, 501);
  for (const char* key : {"*INFILE", "*OUTFILE", "*LOGFILE"}) {
    freshsettings();
    // The two trailing spaces make the line's value 502 characters, yet it is accepted, so the
    // limit is counted after trailing spaces are dropped.
    ASSERT_EQ(runini(std::string(key) + " " + fits + "  \n").code, 0) << key;
    std::string got = std::string(key) == "*INFILE"    ? settings.inpath
                      : std::string(key) == "*OUTFILE" ? settings.outpath
                                                       : settings.logpath;
    EXPECT_EQ(got, fits) << key;
    freshsettings();
    std::string text, why;
    // Written and read directly so the explanation string is returned; the valid *BITRATE line
    // before it shows the refusal comes from the path line.
    settings.inifile = writefile("KJ.ini", std::string("*BITRATE 6000\n") + key + " " + longer + "\n");
    EXPECT_EQ(readini(text, &why), 265) << key;
    EXPECT_EQ(text, std::string(": ") + key);
    EXPECT_NE(why.find("longer than 500 characters"), std::string::npos) << why;
    EXPECT_NE(why.find(key), std::string::npos) << why;
  }
  // Lines of a list are read whole up to 1 MB; a longer one is refused, not cut.
  freshsettings();
  std::string text, why;
  // The list's first line is 1 MB plus 10 spaces before its number; reading it must fail with 265
  // and name *CHAPTER instead of reading 7.
  settings.inifile = writefile("KJ.ini", "*CHAPTER 2\n" + std::string((1 << 20) + 10, ' ') + "7\n9\n");
  EXPECT_EQ(readini(text, &why), 265);
  EXPECT_EQ(text, ": *CHAPTER");
  EXPECT_NE(why.find("longer than"), std::string::npos) << why;
}

TEST_F(inireader, custommatrixacrosslines) {
  // 8 a line, an empty line between the two reads (skipped by the second read).
  std::string file = "*CUSTOMMATRIX\n" + matrixlines(1, 8) + "\n" + matrixlines(101, 8) +
                     "*BITRATE 6000\n";
  ASSERT_EQ(runini(file).code, 0);
  // matrixno 0 means the custom pair is used instead of a built-in matrix.
  EXPECT_EQ(settings.matrixno, 0);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(inivalues.customintra[i], 1 + i);
    EXPECT_EQ(inivalues.customnonintra[i], 101 + i);
  }
  EXPECT_EQ(settings.bitrate, 6000000);  // reading goes on after the list
}

TEST_F(inireader, listlayouts) {
  struct {
    std::string file;
    // Expected values: intra[5] is first+5, so 6 for a list from 1, and nonintra[63] is 101+63,
    // 164.
    int intra5, nonintra63, matrixno;
  } cases[] = {
      {"*CUSTOMMATRIX\n" + matrixlines(1, 64) + matrixlines(101, 64), 6, 164, 0},
      {"*CUSTOMMATRIX\n" + matrixlines(1, 5, ",") + matrixlines(101, 3, ", "), 6, 164, 0},
      // Each read drops the rest of its last line: 64 and more on one line.
      {"*CUSTOMMATRIX\n" + matrixlines(1, 64).replace(matrixlines(1, 64).size() - 1, 1,
                                                     " 999 998\n") +
           matrixlines(101, 16),
       6, 164, 0},
      {"*INTRAMATRIX\n" + matrixlines(1, 8) + "*MATRIX KJ\n", 6, 33, 2},
      {"*MATRIX KJ\n*INTERMATRIX\n" + matrixlines(101, 8), 27, 164, 2},
  };
  for (const auto& c : cases) {
    freshsettings();
    iniresult r = runini(c.file);
    ASSERT_EQ(r.code, 0) << c.file << r.text;
    EXPECT_EQ(inivalues.customintra[5], c.intra5) << c.file;
    EXPECT_EQ(inivalues.customnonintra[63], c.nonintra63) << c.file;
    EXPECT_EQ(settings.matrixno, c.matrixno) << c.file;
  }
}

TEST_F(inireader, chapterlist) {
  // Every read takes one number and drops the rest of its line; empty lines are skipped;
  // frames beyond the table count as its last, frames below 0 as frame 0.
  ASSERT_EQ(runini("*CHAPTER 5\n10\n20 30\n\n40\n700000\n-3\n*BITRATE 6000\n").code, 0);
  // The five reads are 10, 20 (30 dropped), 40, 700000 (becomes maxframes-1) and -3 (becomes 0);
  // the blank line is not counted.
  for (int f : {0, 10, 20, 40, maxframes - 1}) EXPECT_EQ(chapterflags[f], 1) << f;
  // 30 shares a line with 20 and is dropped; 1 and 639998 were never listed.
  for (int f : {30, 1, 639998}) EXPECT_EQ(chapterflags[f], 0) << f;
  EXPECT_EQ(inivalues.chaptercount, 5);
  EXPECT_EQ(settings.bitrate, 6000000);  // the line after the list is read as usual
}

TEST_F(inireader, chaptercountzeroreadsnolist) {
  // A count of 0 reads no list, so the next line is taken as a key and not as a frame number.
  ASSERT_EQ(runini("*CHAPTER 0\n*BITRATE 6000\n").code, 0);
  EXPECT_EQ(settings.bitrate, 6000000);
}

TEST_F(inireader, zones) {
  // Each zone runs from its frame to the end, and the later line for frame 50 overwrites the 1.5
  // from 100 on; frame 49 stays 1.0.
  ASSERT_EQ(runini("*ZONE 2\n100 1.5\n50, 0.8\n").code, 0);
  EXPECT_EQ(zonefactors[49], 1.0f);
  for (int f : {50, 100, 5000, maxframes - 1}) EXPECT_FLOAT_EQ(zonefactors[f], 0.8f) << f;

  // 700000 lands on the last frame and 3.0 is capped at 2.0; the frame before keeps 1.0, which
  // also shows the first call's zones were reset.
  ASSERT_EQ(runini("*ZONE 1\n700000 3.0\n").code, 0);
  EXPECT_FLOAT_EQ(zonefactors[maxframes - 1], 2.0f);
  EXPECT_FLOAT_EQ(zonefactors[maxframes - 2], 1.0f);

  // A factor of 0.1 is raised to 0.5, and the frame and factor may sit on separate lines.
  ASSERT_EQ(runini("*ZONE 2\n10\n0.1\n20 2\n").code, 0);  // a zone's two values over two lines
  EXPECT_FLOAT_EQ(zonefactors[10], 0.5f);
  EXPECT_FLOAT_EQ(zonefactors[20], 2.0f);
}

struct errorcase {
  // The file text without its final line end, and the code and text readini must return.
  std::string file;
  int code;
  const char* text;
  const char* why = "";  // how the refusal begins (the line and file follow at its end)
  int line = 0;          // the line it names
};

// Every refused value is named: the key, the value as written, what is wrong with it and what
// the key takes, the line (of the list, for a list) and the settings file.
TEST_F(inireader, unreadablevaluesfailwithcontext) {
  // Each row gives the file, code 265, the returned ": KEY" text and, for some rows, how the
  // explanation begins and the line it must name; in a list, the line is the list's own line, for
  // example 3 when the file ends after one of two chapters.
  const errorcase cases[] = {
      {"*FRAMES 5", 265, ": *FRAMES", "*FRAMES lacks a value; it takes *FRAMES FIRST LAST, two whole numbers", 1},
      {"*FRAMES", 265, ": *FRAMES", "*FRAMES lacks a value", 1},
      {"*BITRATE 5.5", 265, ": *BITRATE", "*BITRATE \"5.5\" is no whole number (it has a decimal point", 1},
      {"*BITRATE 5000kbit", 265, ": *BITRATE", "*BITRATE \"5000kbit\" is no whole number; it takes *BITRATE KBITS", 1},
      {"*MAXBITRATE", 265, ": *MAXBITRATE"},
      {"*CQ abc", 265, ": *CQ", "*CQ \"abc\" is no number; it takes *CQ Q, a number from 1 to 31", 1},
      {"*CQ_MAXBITRATE", 265, ": *CQ_MAXBITRATE"},
      {"*CQ_PFACTOR x", 265, ": *CQ_PFACTOR", "*CQ_PFACTOR \"x\" is no number; it takes *CQ_PFACTOR F, a number", 1},
      {"*CQ_BFACTOR", 265, ": *CQ_BFACTOR"},
      {"*GOP 12", 265, ": *GOP", "*GOP lacks a value; it takes *GOP LENGTH BFRAMES, two whole numbers", 1},
      {"*GOP 12 2.0", 265, ": *GOP", "*GOP \"2.0\" is no whole number"},
      {"*DC_PREC nine", 265, ": *DC_PREC"},
      {"*TIMECODE 1 2 3", 265, ": *TIMECODE"},
      {"*MASK_SHIFT 1,2", 265, ": *MASK_SHIFT"},
      {"*MASK_VALUE 1 2 x", 265, ": *MASK_VALUE", "*MASK_VALUE \"x\" is no whole number; it takes *MASK_VALUE Y U V"},
      {"*BIAS", 265, ": *BIAS"},
      {"*WAIT", 265, ": *WAIT"},
      {"*LUMGAIN 1.5", 265, ": *LUMGAIN"},
      {"*VBVSIZE 99999999999", 265, ": *VBVSIZE", "*VBVSIZE \"99999999999\" is too large for a whole number"},
      {"*CHAPTER", 265, ": *CHAPTER"},
      {"*CHAPTER 2\n100\n", 265, ": *CHAPTER", "*CHAPTER: the file ends before its list does; it takes *CHAPTER COUNT", 3},
      {"*CHAPTER 1\nten\n", 265, ": *CHAPTER", "*CHAPTER \"ten\" is no whole number", 2},
      {"*ZONE 1\n100\n", 265, ": *ZONE"},
      {"*ZONE 1\n100 x\n", 265, ": *ZONE", "*ZONE \"x\" is no number", 2},
      {"*ZONE x", 265, ": *ZONE"},
      {"*CUSTOMMATRIX\n1 2 x\n", 265, ": *CUSTOMMATRIX", "*CUSTOMMATRIX \"x\" is no whole number; it takes *CUSTOMMATRIX 64", 2},
      {"*CUSTOMMATRIX\n" + matrixlines(1, 8), 265, ": *CUSTOMMATRIX"},
      {"*INTRAMATRIX\n1 2 3\n", 265, ": *INTRAMATRIX"},
      {"*INTERMATRIX\n1.5\n", 265, ": *INTERMATRIX"},
      {"; a comment\n*BIAS 5\n\n*WAIT x\n*BITRATE 6000", 265, ": *WAIT", "*WAIT \"x\"", 4},
  };
  // Each case gets fresh presets; the line end is added here, as in the tables above.
  for (const auto& c : cases) {
    freshsettings();
    iniresult r = runini(c.file + "\n");
    EXPECT_EQ(r.code, c.code) << c.file;
    EXPECT_EQ(r.text, c.text) << c.file;
    // rfind at position 0 checks that the explanation begins with the expected words; an empty
    // expectation matches any explanation.
    EXPECT_EQ(r.why.rfind(c.why, 0), 0u) << c.file << "\n" << r.why;
    // The line and file are checked only for rows that give a line.
    if (c.line > 0) {
      EXPECT_NE(r.why.find(" (line " + std::to_string(c.line) + " of settings file \"" + settings.inifile + "\")"),
                std::string::npos)
          << c.file << "\n" << r.why;
    }
  }
  // Values read before the failing line stay in the file values.
  EXPECT_EQ(inivalues.bias, 5);
  EXPECT_EQ(inivalues.bitrate, 5000);
}

TEST_F(inireader, unopenablefileis266) {
  // A folder with a .ini name exists but cannot be read as a file, so the result is 266, not the 0
  // of a missing file.
  auto dir = std::filesystem::path(tempdir()) / "folder.ini";
  std::filesystem::create_directories(dir);
  settings.inifile = dir.string();
  std::string text;
  EXPECT_EQ(readini(text), 266);
  // Removed at the end, so the temporary folder holds no stray directory.
  std::filesystem::remove(dir);
}

TEST_F(inireader, crlffilewithmixedcasepaths) {
  // CRLF endings, tabs after keys and mixed-case keys, all in one file.
  std::string file =
      "*InFile\t/Media/Holiday 2024/Clip.AVS\r\n"
      "*OUTFILE  /Media/Out/Holiday.M2V\r\n"
      "*BITRATE\t6000\r\n"
      "*MaxBitrate 9000\r\n"
      "*GOP 12 2\r\n"
      "*CQ 3.5\r\n"
      "*MATRIX\tNOTCH\r\n"
      "*CHAPTER 2\r\n"
      "100\r\n"
      "200\r\n"
      "*CUSTOMMATRIX\r\n";
  // 128 values, 10..73 twice, eight to a line, tab-separated with CRLF ends; so intra[63] is 10+63
  // = 73, and nonintra[0], from i = 64, is 10 again.
  for (int i = 0; i < 128; ++i) file += std::to_string(10 + i % 64) + ((i + 1) % 8 ? "\t" : "\r\n");
  file += "*INTERLACED\r\n*BFF\r\n";
  ASSERT_EQ(runini(file).code, 0);
  EXPECT_EQ(settings.inpath, "/Media/Holiday 2024/Clip.AVS");
  EXPECT_EQ(settings.outpath, "/Media/Out/Holiday.M2V");
  EXPECT_EQ(settings.bitrate, 6000000);
  EXPECT_EQ(settings.maxbitrate, 9000000);
  EXPECT_EQ(settings.goplength, 12);
  EXPECT_FLOAT_EQ(settings.cqvalue, 3.5f);
  EXPECT_EQ(settings.matrixno, 0);  // the custom pair came after *MATRIX
  EXPECT_EQ(chapterflags[100], 1);
  EXPECT_EQ(chapterflags[200], 1);
  EXPECT_EQ(inivalues.customintra[63], 73);
  EXPECT_EQ(inivalues.customnonintra[0], 10);
  EXPECT_TRUE(settings.interlaced);
  EXPECT_TRUE(settings.bff);
  EXPECT_FALSE(settings.tff);
}

TEST_F(inireader, longlinesnevercrash) {
  // Lengths just below, at and above 512, and far above.
  for (size_t len : {511u, 512u, 513u, 1000u, 100000u}) {
    freshsettings();
    std::string junk(len, 'x');
    // The valid key is followed by trailing spaces up to the full length.
    std::string bitrate = pad("*BITRATE 6000", len);
    // The path is '/' plus up to 499 letters, so it is at most 500 characters and always within
    // the path limit.
    std::string path = "*INFILE /" + std::string(std::min<size_t>(len, 499), 'P');
    // The first read's last line goes on with a long unreadable rest, which it drops.
    std::string first = matrixlines(1, 64);
    // The final line end is removed so that a long unreadable rest of 7s ending in 'x' continues
    // the 64th value's line.
    first.pop_back();
    // A blank line of len spaces comes first and is skipped; the second table then reads 2..65, so
    // nonintra[63] is 65.
    std::string list = "*CUSTOMMATRIX\n" + std::string(len, ' ') + "\n" + first + " " +
                       std::string(len, '7') + "x\n" + matrixlines(2, 64);
    iniresult r = runini(junk + "\r\n" + bitrate + "\r\n" + path + "\n" + list + "*GOP 9 1" +
                         std::string(len, ' ') + "\r\n");
    ASSERT_EQ(r.code, 0) << len << r.text;
    EXPECT_EQ(settings.bitrate, 6000000) << len;
    EXPECT_EQ(settings.goplength, 9) << len;
    // The whole path is kept: len+1 characters, up to 500.
    EXPECT_EQ(settings.inpath.size(), std::min<size_t>(500, len + 1)) << len;
    EXPECT_EQ(inivalues.customnonintra[63], 65) << len;
  }
  // An overlong line's rest is never a line of its own: a key after column 512 is unseen.
  freshsettings();
  // The key starts after column 512 of a comment line and is not read as a separate line, so the
  // bitrate stays at its preset.
  ASSERT_EQ(runini(std::string(512, ';') + "*BITRATE 6000\n").code, 0);
  EXPECT_EQ(settings.bitrate, 5000000);
}

}  // namespace

// The program folder's file for another input than "-i": the lines that name frames or files of
// that input go back to their presets (what their lists brought into range unsaid with them),
// one advisory names those a switch does not replace; every other key counts. The run's own
// input, no "-i", no "*INFILE", or a file named by "-ini": the file counts whole.
TEST_F(inireader, aprogramfolderfileforanotherinputkeepsitsinputslines) {
  // Two script files in the temp folder: own is the run's input from -i, and other is named by
  // *INFILE in most rows.
  const std::string other = writefile("other.avs", "BlankClip()\n"), own = writefile("clip.avs", "BlankClip()\n");
  // Every input-specific key appears here, including a chapter frame of 700000 that gives a clamp
  // advisory when the list is read. *BITRATE is not tied to an input and must count in every row.
  const std::string file = "*OUTFILE other.m2v\n*FRAMES 0 19\n*LOGFILE other.log\n*CHAPTER 2\n5\n700000\n"
                           "*ZONE 1\n0 1.5\n*SCDFILE\n*BITRATE 6000\n";
  struct row {
    const char* name;
    // When empty, no *INFILE line is written at all.
    std::string infile;               // "" no *INFILE line
    std::vector<std::string> words;   // the command line
    // True when the input's lines are left out.
    bool left;
    const char* said;                 // the lines the advisory names ("" none)
  } rows[] = {
      {"another input", other, {"-i", own}, true,
       "*OUTFILE other.m2v, *FRAMES 0 19, *LOGFILE other.log, *CHAPTER 2, *ZONE 1, *SCDFILE"},
      {"switches replace some", other, {"-i", own, "-o", "x.m2v", "-log", "x.log", "-frames", "1", "2"}, true,
       "*CHAPTER 2, *ZONE 1, *SCDFILE"},
      {"the same input", own, {"-i", own}, false, ""},
      {"no -i", other, {"-b", "5000"}, false, ""},
      {"no *INFILE", "", {"-i", own}, false, ""},
      {"named by -ini", other, {"-i", own, "-ini", "KJ.ini"}, false, ""},
  };
  // Each row parses its command line after fresh presets, then reads the same file with or without
  // its *INFILE line.
  for (const row& r : rows) {
    // Labels any failure in this pass with the row's name.
    SCOPED_TRACE(r.name);
    freshsettings();
    // The first argument stands for the program name, so getargs sees only the row's switches
    // after it.
    std::vector<const char*> argv{"ostrel"};
    for (const std::string& w : r.words) argv.push_back(w.c_str());
    getargs(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(runini((r.infile.empty() ? "" : "*INFILE " + r.infile + "\n") + file).code, 0);
    EXPECT_EQ(settings.bitrate, 6000000) << "a key of no input counts";
    EXPECT_EQ(settings.firstframe, 0);
    // Left out, *FRAMES leaves lastframe at its preset 9999999; read, it gives 19. firstframe is 0
    // either way.
    EXPECT_EQ(settings.lastframe, r.left ? 9999999 : 19);
    EXPECT_EQ(settings.logfileon, !r.left);
    EXPECT_EQ(settings.outputgiven, !r.left);
    EXPECT_EQ(settings.scdfile, !r.left);
    EXPECT_EQ(chapterflags[5], r.left ? 0 : 1);
    EXPECT_EQ(zonefactors[0], r.left ? 1.0f : 1.5f);
    // The six input-specific keys are counted as given only when their lines are read.
    for (int k : {keyoutfile, keyframes, keylogfile, keychapter, keyzone, keyscdfile}) EXPECT_EQ(keygiven[k], !r.left) << k;
    // When left out, all six keys are recorded, even in the row where switches replace three of
    // them.
    EXPECT_EQ(otherinputkeys.size(), r.left ? 6u : 0u);
    int said = 0, clamp = 0;
    std::string text;
    // Counts the advisories about another input and the chapter clamp; the clamp appears only when
    // the chapter list was read.
    for (const advisory& a : advisories) {
      if (a.text.find("names another input") != std::string::npos) {
        said += 1;
        text = a.text;
      }
      clamp += a.text.find("*CHAPTER frame 700000") != std::string::npos;
    }
    EXPECT_EQ(clamp, r.left ? 0 : 1);
    // Exactly one advisory is expected when the row names lines, and none otherwise.
    EXPECT_EQ(said, *r.said ? 1 : 0);
    if (*r.said) {
      const std::string ini = settings.inifile;
      // The exact advisory text: the file, the two inputs, the left-out lines not replaced by
      // switches, and the -ini form that would take them.
      EXPECT_EQ(text,
                " WARNING, settings file \"" + ini +
                    "\" (the program folder's; the front end writes it at every encode) names another input, \"" +
                    other + "\", than -i \"" + own + "\": its lines for that input are left out: " + r.said + " (-ini \"" +
                    ini + "\" takes them)");
    }
  }
}
