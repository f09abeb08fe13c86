// What the start-up does not take as given is said: numbers brought into range, words it does
// not know, words of the command line that are no switch, settings that the program folder's
// KJ.ini brought in beside the switches, a 4:3 source flagged 16:9 by default; each as one
// " WARNING, " line on stderr and in the log, naming the word, where it came from and what is
// used. And the start-up errors whose fixed text does not say which: the second stderr line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/blackbox.h"

namespace {

using args = std::vector<std::string>;

// A small clip; "sq.avs" a 4:3 one that says so (a y4m header's pixel aspect 12:11 at 352x288),
// "wide.avs" a 16:9 one (16:11), "tff.avs" and "bff.avs" interlaced ones that say their order.
void writeclips(const progfolder& pf) {
  pf.write("a.avs", "BlankClip(length=8, width=352, height=288, fps=25)\n");
  for (const auto& [name, tags] : {std::pair<std::string, std::string>{"sq", "Ip A12:11"}, {"wide", "Ip A16:11"},
                                   {"tff", "It A12:11"}, {"bff", "Ib A12:11"}}) {
    std::string y4m = "YUV4MPEG2 W352 H288 F25:1 " + tags + " C420jpeg\n";
    for (int f = 0; f < 4; ++f) y4m += "FRAME\n" + std::string(352 * 288 * 3 / 2, char(60 + 20 * f));
    pf.write(name + ".y4m", y4m);
    pf.write(name + ".avs", "Y4MSource(\"" + name + ".y4m\")\n");
  }
}

// "sq.d2v": a D2V project whose MPEG source is flagged 4:3 ("wide.d2v" 16:9), both over a 4:3
// MPEG-2 stream; "plain.d2v" the README's minimal project of that stream, without the line.
void writeprojects(const progfolder& pf) {
  runresult r = runcommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=352x288:rate=25",
                            "-frames:v", "6", "-c:v", "mpeg2video", "-aspect", "4:3", pf.path("sq.m2v")});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* shape : {"4:3", "16:9"})
    pf.write(std::string(shape) == "4:3" ? "sq.d2v" : "wide.d2v",
             "DGIndexProjectFile16\n1\nsq.m2v\n\nStream_Type=1\nMPEG_Type=2\nAspect_Ratio=" + std::string(shape) +
                 "\nPicture_Size=352x288\nFrame_Rate=25000 (25/1)\n");
  pf.write("plain.d2v", "D2VProjectFile16\n1\nsq.m2v\n\nFrame_Rate=25000 (25/1)\n");
}

const args cq = {"-i", "a.avs", "-o", "out.m2v", "-cq", "4", "-log", "run.log"};
// A DVD's shape for the 352x288 clips (16:9 is a DVD's only 720 or 704 wide).
const args dvd = {"-aspectratio", "4:3"};
const args twopass = {"-i", "a.avs", "-o", "out.m2v", "-b", "5000", "-maxbitrate", "8000", "-log", "run.log"};

args operator+(args a, const args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(advisories, eachSurpriseIsSaidOnStderrAndInTheLog) {
  struct c {
    const char* what;
    std::string ini;   // KJ.ini of the program folder ("" none)
    args run;
    std::vector<std::string> said;     // warnings (after " WARNING, "); <ini> is the settings file
    std::vector<std::string> unsaid;   // texts that must not be there
  } cases[] = {
      {"unknown switch", "", cq + args{"-frobnicate", "1"},
       {"\"-frobnicate\" on the command line is no switch (ostrel -h lists them), ignored",
        "\"1\" on the command line is no switch and no switch's value (ostrel -h lists them), ignored"}, {}},
      {"aspect 4/3", "", cq + args{"-aspectratio", "4/3"},
       {"-aspectratio \"4/3\" on the command line is none of 1:1, 4:3, 16:9, 2.21:1; 16:9 used"}, {}},
      {"aspect 1.33", "", cq + args{"-aspectratio", "1.33"},
       {"-aspectratio \"1.33\" on the command line is none of 1:1, 4:3, 16:9, 2.21:1; 16:9 used"}, {}},
      {"aspect foo in the file", "*ASPECT foo\n", cq,
       {"*ASPECT \"foo\" in \"<ini>\" is none of 1:1, 4:3, 16:9, 2.21:1; 16:9 used"}, {}},
      {"profile", "", cq + args{"-profile", "quick"},
       {"-profile \"quick\" on the command line is none of fast, normal, good, best; normal used"}, {}},
      {"maximum above Main Level", "", twopass + args{"-maxbitrate", "20000"},
       {"-maxbitrate 20000 on the command line is above the 15000 kbit/s of Main Level, 15000 used"}, {}},
      {"average below 50", "", twopass + args{"-b", "1"},
       {"-b 1 on the command line is out of range 50..2147483 kbit/s, 50 used"}, {}},
      {"GOP", "", cq + args{"-gop", "99", "5"},
       {"-gop length 99 on the command line is out of range 1..36 pictures, 36 used",
        "-gop B pictures 5 on the command line is out of range 0..2, 2 used"}, {}},
      {"GOP in the file", "*GOP 40 3\n", cq,
       {"*GOP length 40 in \"<ini>\" is out of range 1..36 pictures, 36 used",
        "*GOP B pictures 3 in \"<ini>\" is out of range 0..2, 2 used"}, {}},
      {"a file value a switch replaces", "*GOP 40 3\n", cq + args{"-gop", "12", "2"}, {}, {"*GOP length"}},
      // The file's quantiser factors count only in the file's own constant-quantiser mode.
      {"a factor of the file without its mode", "*CQ_BFACTOR 9\n", cq + dvd, {}, {"*CQ_BFACTOR"}},
      {"quantiser", "", cq + args{"-cq", "40"}, {"-cq 40 on the command line is out of range 1..31, 31 used"}, {}},
      // Numbers as given, never in exponent form ("2.14748e+09").
      {"quantiser beyond a whole number", "", cq + args{"-cq", "2147483648"},
       {"-cq 2147483648 on the command line is out of range 1..31, 31 used"}, {"e+"}},
      {"quantiser of the file beyond a whole number", "*CQ 2147483648\n",
       args{"-i", "a.avs", "-o", "out.m2v", "-log", "run.log"},
       {"*CQ 2147483648 in \"<ini>\" is out of range 1..31, 31 used"}, {"e+"}},
      {"quantiser as a decimal", "",
       args{"-i", "a.avs", "-o", "out.m2v", "-cq_maxbitrate", "0.3", "-maxbitrate", "8000", "-log", "run.log"},
       {"-cq_maxbitrate 0.3 on the command line is out of range 1..31, 1 used"}, {"e-"}},
      {"factors far out", "", cq + dvd + args{"-cq_pfactor", "1e9", "-cq_bfactor", "0.01"},
       {"-cq_pfactor 1000000000 on the command line makes the P pictures' quantiser 4 x 1000000000 = 4000000000, out "
        "of range 1..31, 31 used",
        "-cq_bfactor 0.01 on the command line makes the B pictures' quantiser 4 x 0.01 = 0.04, out of range 1..31, 1 "
        "used"},
       {"e+", "e-"}},
      {"VBV size", "*VBVSIZE 1000000000\n", cq,
       {"*VBVSIZE 1000000000 in \"<ini>\" is above the 1835008-bit VBV buffer of Main Level that the stream "
        "declares: the VBV check holds 1000000000 bits, more than a decoder of the stream is asked to hold"},
       {}},
      {"the program folder's KJ.ini", "*CQ 4\n*CLOSEDGOPS\n*CHAPTER 1\n5\n", twopass,
       {"settings file \"<ini>\" (the program folder's; the front end writes it at every encode) was read with "
        "the switches; in effect from it: *CQ 4, *CLOSEDGOPS, *CHAPTER 1; so this is one pass at a constant "
        "quantiser, not two passes to -b (-ini names another settings file)"},
       {}},
      {"4:3 source, no aspect", "", args{"-i", "sq.avs", "-o", "out.m2v", "-cq", "4", "-log", "run.log"},
       {"the source \"sq.avs\" is a 4:3 picture but no aspect was given: flagged 16:9, the default; "
        "-aspectratio 4:3 flags it 4:3"},
       {}},
      {"4:3 D2V project, no aspect", "", args{"-i", "sq.d2v", "-o", "out.m2v", "-cq", "4", "-log", "run.log"},
       {"the source \"sq.d2v\" is a 4:3 picture but no aspect was given: flagged 16:9, the default; "
        "-aspectratio 4:3 flags it 4:3"},
       {}},
      // 16:9 at 352 wide is no DVD picture: that is said, but no shape is.
      {"16:9 D2V project", "", args{"-i", "wide.d2v", "-o", "out.m2v", "-cq", "4", "-log", "run.log"},
       {"this stream is no DVD stream: aspect 16:9 on a picture 352 wide (a DVD takes 16:9 only 720 or 704 "
        "wide): -aspectratio 4:3, or FFVideoSource width=720"},
       {"picture but"}},
      {"4:3 source flagged 4:3", "", args{"-i", "sq.avs", "-o", "out.m2v", "-cq", "4", "-aspectratio", "4:3"}, {},
       {"WARNING"}},
      {"switches alone", "", cq + dvd, {}, {"WARNING"}},
      // A script given to -ini: no line of it is a setting.
      {"a script as the settings file", "", cq + dvd + args{"-ini", "a.avs"},
       {"settings file \"a.avs\" (-ini) holds no setting (no line is a key with its value, such as *BITRATE 5000); "
        "-ini names a settings file, -i the input; the presets and the switches make the run"},
       {}},
      // The switches of two passes beside a constant quantiser; -maxbitrate is the peak the
      // stream declares there, no switch without effect.
      {"-b and -bias beside -cq", "", cq + dvd + args{"-b", "2000", "-bias", "5", "-maxbitrate", "8000"},
       {"-b 2000 on the command line sets no average beside -cq: a run at a constant quantiser takes its size from "
        "the quantiser (the average only steers a few coding choices); two passes to an average are -b and "
        "-maxbitrate without -cq or -cq_maxbitrate",
        "-bias 5 on the command line has no effect beside -cq: it shapes the bits of a two-pass run (-b and "
        "-maxbitrate without -cq or -cq_maxbitrate)"},
       {"-maxbitrate 8000"}},
      {"-bias beside -cq_maxbitrate", "",
       args{"-i", "a.avs", "-o", "out.m2v", "-cq_maxbitrate", "4", "-maxbitrate", "8000", "-bias", "50", "-log",
            "run.log"} + dvd,
       {"-bias 50 on the command line has no effect beside -cq_maxbitrate: it shapes the bits of a two-pass run (-b "
        "and -maxbitrate without -cq or -cq_maxbitrate)"},
       {"-maxbitrate 8000"}},
      // The average's preset follows a low maximum unsaid: the file has no *BITRATE line.
      {"*CQ with *MAXBITRATE 0", "*CQ 4\n*MAXBITRATE 0\n", args{"-i", "a.avs", "-o", "out.m2v", "-log", "run.log"} + dvd,
       {"*MAXBITRATE 0 in \"<ini>\" is out of range 50..2147483 kbit/s, 50 used"}, {"*BITRATE 5000", "WARNING, *BITRATE"}},
      // The source against the switches.
      {"16:9 source flagged 4:3", "", args{"-i", "wide.avs", "-o", "out.m2v", "-cq", "4", "-log", "run.log"} + dvd,
       {"the source \"wide.avs\" is a 16:9 picture but -aspectratio 4:3 flags it 4:3 (players show it squeezed); "
        "-aspectratio 16:9 flags it 16:9"},
       {}},
      {"4:3 source flagged 16:9 in the file", "*ASPECT 16:9\n",
       args{"-i", "sq.avs", "-o", "out.m2v", "-cq", "4", "-log", "run.log"},
       {"the source \"sq.avs\" is a 4:3 picture but *ASPECT 16:9 in \"<ini>\" flags it 16:9 (players show it "
        "stretched); -aspectratio 4:3 flags it 4:3"},
       {}},
      {"interlaced source coded progressive", "", args{"-i", "tff.avs", "-o", "out.m2v", "-cq", "4", "-log", "run.log"} + dvd,
       {"the source \"tff.avs\" is interlaced (top field first) but is coded progressive, its fields as one "
        "picture: -interlaced -tff codes its fields"},
       {}},
      {"interlaced source in the other order", "",
       args{"-i", "bff.avs", "-o", "out.m2v", "-cq", "4", "-log", "run.log", "-interlaced", "-tff"} + dvd,
       {"the source \"bff.avs\" is interlaced bottom field first but is coded top field first (its motion jerks "
        "back and forth): -interlaced -bff codes it in its own order"},
       {}},
      {"interlaced source coded interlaced", "", args{"-i", "bff.avs", "-o", "out.m2v", "-cq", "4", "-interlaced", "-bff"} + dvd,
       {}, {"WARNING"}},
      {"pulldown at 25", "", cq + dvd + args{"-pulldown"},
       {"-pulldown on the command line: the source \"a.avs\" runs at 25.000 frames a second, and 3:2 pulldown "
        "takes 23.976 (film, shown at 29.97); no pulldown flags are written"},
       {}},
      // Every value brought into range.
      {"P factor", "", cq + dvd + args{"-cq_pfactor", "10", "-cq_bfactor", "0.1"},
       {"-cq_pfactor 10 on the command line makes the P pictures' quantiser 4 x 10 = 40, out of range 1..31, 31 used",
        "-cq_bfactor 0.1 on the command line makes the B pictures' quantiser 4 x 0.1 = 0.4, out of range 1..31, 1 used"},
       {}},
      {"B factor in the file", "*CQ 4\n*CQ_BFACTOR 9\n", args{"-i", "a.avs", "-o", "out.m2v", "-log", "run.log"} + dvd,
       {"*CQ_BFACTOR 9 in \"<ini>\" makes the B pictures' quantiser 4 x 9 = 36, out of range 1..31, 31 used"}, {}},
      {"zones", "*ZONE 2\n0 3.0\n700000 0.25\n", cq + dvd,
       {"*ZONE at frame 0: factor 3 in \"<ini>\" is out of range 0.5..2, 2 used",
        "*ZONE frame 700000 in \"<ini>\" is out of range 0..639999, 639999 used",
        "*ZONE at frame 639999: factor 0.25 in \"<ini>\" is out of range 0.5..2, 0.5 used"},
       {}},
      {"chapters of the file", "*CHAPTER 2\n-3\n700000\n", cq + dvd,
       {"*CHAPTER frame -3 in \"<ini>\" is out of range 0..639999, 0 used",
        "*CHAPTER frame 700000 in \"<ini>\" is out of range 0..639999, 639999 used"},
       {}},
      {"mask", "*MASK_SHIFT 2000 0 -5000\n*MASK_VALUE 300 128 -129\n", cq + dvd,
       {"*MASK_SHIFT top 2000 in \"<ini>\" is out of range 0..1152 lines, 1152 used",
        "*MASK_SHIFT shift -5000 in \"<ini>\" is out of range -1152..1152 lines, -1152 used",
        "*MASK_VALUE Y 300 in \"<ini>\" is out of range -128..255, 44 (its low byte) used",
        "*MASK_VALUE V -129 in \"<ini>\" is out of range -128..255, 127 (its low byte) used"},
       {"*MASK_VALUE U"}},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    progfolder pf;
    writeclips(pf);
    if (k.run[1].find(".d2v") != std::string::npos) writeprojects(pf);
    if (!k.ini.empty()) pf.write("KJ.ini", k.ini);
    runresult r = pf.ostrel(k.run);
    ASSERT_EQ(r.status, 0) << described(r);
    const std::string log = pf.exists("run.log") ? pf.read("run.log") : "";
    for (std::string w : k.said) {
      for (size_t p; (p = w.find("<ini>")) != std::string::npos;) w.replace(p, 5, pf.path("KJ.ini"));
      EXPECT_NE(r.err.find("ostrel: WARNING, " + w + "\n"), std::string::npos) << w << "\n" << r.err;
      EXPECT_NE(log.find(" WARNING, " + w + "\n"), std::string::npos) << w << "\n" << log;
    }
    for (const std::string& w : k.unsaid) EXPECT_EQ(r.err.find(w), std::string::npos) << r.err;
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
  }
}

// A 4:3 DVD re-encoded through a D2V project without an "Aspect_Ratio=" line: the shape comes
// from its MPEG-2 sequence header, so it is warned about as a 4:3 video file is, with no aspect
// given and with "-aspectratio 16:9", and the stream is flagged as the warning says; no INFO of a
// source without a shape.
TEST(advisories, aD2vProjectWithoutItsShapeTakesTheStreams) {
  struct c {
    const char* what;
    args more;
    const char* said;  // after " WARNING, " ("" none)
    const char* flag;  // the stream's display aspect
  } cases[] = {
      {"no aspect", {},
       "the source \"plain.d2v\" is a 4:3 picture but no aspect was given: flagged 16:9, the default; -aspectratio "
       "4:3 flags it 4:3",
       "16:9"},
      {"-aspectratio 16:9", {"-aspectratio", "16:9"},
       "the source \"plain.d2v\" is a 4:3 picture but -aspectratio 16:9 flags it 16:9 (players show it stretched); "
       "-aspectratio 4:3 flags it 4:3",
       "16:9"},
      {"-aspectratio 4:3", dvd, "", "4:3"},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    progfolder pf;
    writeprojects(pf);
    runresult r = pf.ostrel(args{"-i", "plain.d2v", "-o", "out.m2v", "-cq", "4", "-log", "run.log"} + k.more);
    ASSERT_EQ(r.status, 0) << described(r);
    const std::string log = pf.read("run.log");
    if (*k.said) {
      EXPECT_NE(r.err.find("ostrel: WARNING, " + std::string(k.said) + "\n"), std::string::npos) << r.err;
      EXPECT_NE(log.find(" WARNING, " + std::string(k.said) + "\n"), std::string::npos) << log;
    } else {
      EXPECT_EQ(r.err.find("picture but"), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.err.find("gives no picture shape"), std::string::npos) << r.err;
    runresult probed = runcommand({"ffprobe", "-v", "error", "-show_entries", "stream=display_aspect_ratio", "-of",
                                   "default=nw=1:nk=1", pf.path("out.m2v")});
    EXPECT_EQ(probed.out, std::string(k.flag) + "\n");
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
  }
}

// A two-pass plan that cannot reach the average (a flat clip needs far less) says so on stderr
// too, not only in the status line; and so does the pass that ends more than 2 % off "-b", with
// its figures, log or no log; the last line gives the stream's size and average, and the log.
TEST(advisories, aPlanThatMissesTheAverageIsSaidOnStderr) {
  for (bool log : {true, false}) {
    SCOPED_TRACE(log ? "with a log" : "without a log");
    progfolder pf;
    writeclips(pf);
    // twopass ends with "-log run.log".
    runresult r = pf.ostrel((log ? twopass : args(twopass.begin(), twopass.end() - 2)) + dvd);
    ASSERT_EQ(r.status, 0) << described(r);
    EXPECT_NE(r.err.find("ostrel: WARNING, bitrate set to "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(", different from specified bitrate\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(" WARNING, bitrate set to "), std::string::npos) << r.out;
    const std::string size = std::to_string(readfile(pf.path("out.m2v")).size());
    const long long kbits = std::llround(std::stod(size) * 8 / 0.32 / 1000);  // 8 frames at 25 a second
    const std::string off = "ostrel: *** INFO, average bitrate " + std::to_string(kbits) + " kb/s, ";
    const size_t at = r.err.find(off);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" % off the specified bitrate of 5000 kb/s; GOPs at quantiser 31 over their part: ", at),
              std::string::npos)
        << r.err;
    EXPECT_EQ(beforesummary(r.err).find("ostrel: \"out.m2v\""), std::string::npos);
    EXPECT_NE(r.err.find("ostrel: \"out.m2v\": " + size + " bytes, 8 frames (0:00:00.32), " + std::to_string(kbits) +
                         " kbit/s on average" + (log ? "; log \"run.log\"" : "") + "; the run took "),
              std::string::npos)
        << r.err;
    if (log) {
      EXPECT_NE(pf.read("run.log").find(" " + off.substr(8)), std::string::npos);
    }
  }
}

// Video files behind FFVideoSource: a 1280x720 one given without sizing is coded as it is and
// said to be no DVD stream, naming the arguments that make it one; an interlaced one (FFMS2
// says its field order) coded progressive is said, and coded interlaced in its order it is a
// DVD stream without a word.
TEST(advisories, videoFilesThatNeedSizingOrFieldsAreSaid) {
  progfolder pf;
  runresult made = runcommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=0.2",
                               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", pf.path("hd.mp4")});
  ASSERT_EQ(made.status, 0) << made.err;
  made = runcommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=720x576:r=25:d=0.2",
                     "-c:v", "mpeg2video", "-flags", "+ildct+ilme", "-top", "1", "-q:v", "4", pf.path("tv.mpg")});
  ASSERT_EQ(made.status, 0) << made.err;
  pf.write("hd.avs", "FFVideoSource(\"hd.mp4\")\n");
  pf.write("tv.avs", "FFVideoSource(\"tv.mpg\")\n");
  struct {
    args run;
    std::string said;  // the one warning ("" none)
  } cases[] = {
      {{"-i", "hd.avs"},
       "WARNING, this stream is no DVD stream: picture 1280x720 (a DVD at 25 frames a second takes 720x576, 704x576, "
       "352x576 or 352x288): FFVideoSource width=720, height=576; level MP@H-14 (a DVD is MP@ML, Main Level, which "
       "a DVD picture size and frame rate give)"},
      {{"-i", "tv.avs"},
       "WARNING, the source \"tv.avs\" is interlaced (top field first) but is coded progressive, its fields as one "
       "picture: -interlaced -tff codes its fields"},
      {{"-i", "tv.avs", "-interlaced", "-tff"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run.back());
    runresult r = pf.ostrel(c.run + args{"-o", "out.m2v", "-cq", "10", "-log", "run.log"});
    ASSERT_EQ(r.status, 0) << described(r);
    const std::string log = pf.read("run.log");
    if (c.said.empty()) {
      EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(beforesummary(r.err), "ostrel: " + c.said + "\n");
      EXPECT_NE(log.find(" " + c.said + "\n"), std::string::npos) << log;
    }
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
    std::remove(pf.path("run.log").c_str());
  }
}

// A settings file the user named (-ini) is meant: what it brings in is not warned of.
TEST(advisories, aSettingsFileNamedByIniIsMeant) {
  progfolder pf;
  writeclips(pf);
  pf.write("mine.ini", "*CQ 4\n*CLOSEDGOPS\n");
  runresult r = pf.ostrel(cq + dvd + args{"-ini", "mine.ini"});
  ASSERT_EQ(r.status, 0) << described(r);
  EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
}

namespace {
const char* clip = "BlankClip(length=8, width=352, height=288, fps=25)\n";
const std::string chapterform =
    "a chapter file holds frame numbers (whole numbers, source frames from 0) separated by blanks, commas or line "
    "ends, alone or after a first line \"*CHAPTER\"";
const std::string othertimes =
    " (times such as 00:00:10.000 and CHAPTER01= lines are not taken: the frame of a time is its seconds times the "
    "frame rate)";
// Chapter files and settings files that are refused.
void writechapterfiles(const progfolder& pf) {
  pf.write("abc.txt", "*CHAPTER 2\nabc\n");
  pf.write("half.txt", "0\n\n10.5\n");
  pf.write("times.txt", "00:00:10.000\n");
  pf.write("ogm.txt", "CHAPTER01=00:00:00.000\nCHAPTER01NAME=Chapter 1\n");
  pf.write("bad.ini", "*CQ 4\n; the average\n*BITRATE          5000k\n");
  pf.write("short.ini", "*CQ 4\n*ZONE 1\n");
  pf.write("nul.ini", std::string("*INFILE a.avs\0.old\n", 19));
  pf.write("a.bin", std::string("\x7f" "ELF\2\1\1\0\0\0\n\0\0\0\3\0", 16));
}
// What every refused picture size is told (a size the encoder takes).
const std::string scaled =
    "FFVideoSource(\"file\", width=1920, height=1080) scales a video file to HD, width=720, height=576 to a PAL "
    "DVD, width=720, height=480 to an NTSC one";
}  // namespace

// The fixed texts stay; the line after them says which file, switch or value, what was found
// and what is taken.
TEST(advisories, startupErrorsSayWhichOnTheirSecondLine) {
  struct c {
    const char* script;  // a.avs ("" none)
    args run;
    std::string first, second;
  } cases[] = {
      {"", {"-i", "none.avs", "-o", "out.m2v", "-cq", "4"}, "can't find input file",
       "input \"none.avs\" does not exist (names are taken from the folder <dir>); a script (.avs) or a D2V "
       "project (.d2v) is taken"},
      {"BlankClip(length=8, width=352, height=288, fps=10)\n", {"-i", "a.avs", "-o", "out.m2v", "-cq", "4"},
       "invalid MPEG2 framerate",
       "the source \"a.avs\" gives 10/1 = 10.000 frames a second; MPEG-2 takes 23.976, 24, 25, 29.97, 30, 50, "
       "59.94 or 60 (within 0.01): FFVideoSource(\"file\", fpsnum=25, fpsden=1) gives 25, fpsnum=30000, "
       "fpsden=1001 gives 29.97"},
      {"", {"-i", "a.avs", "-b", "5000"},
       "input not complete, required input: input file, output file, bitrate, maxbitrate",
       "missing for two passes: output file (-o or *OUTFILE), maxbitrate (-maxbitrate or *MAXBITRATE) "
       "(ostrel -h lists the switches)"},
      {"", {"-o", "out.m2v", "-cq", "4"}, "input not complete, required input: input file, output file",
       "missing for one pass at a constant quantiser: input file (-i or *INFILE) (ostrel -h lists the switches)"},
      {"", {"-i", "a.avs", "-o", "out.m2v", "-cq_maxbitrate", "4"},
       "input not complete, required input: input file, output file, maxbitrate",
       "missing for one pass at a constant quantiser under a maximum bitrate: maxbitrate (-maxbitrate or "
       "*MAXBITRATE) (ostrel -h lists the switches)"},
      // The input given, the rest missing: only the rest is listed.
      {clip, {"-i", "tp.avs"}, "input not complete, required input: input file, output file, bitrate, maxbitrate",
       "missing for two passes: output file (-o or *OUTFILE), bitrate (-b or *BITRATE), maxbitrate (-maxbitrate or "
       "*MAXBITRATE) (ostrel -h lists the switches)"},
      // A switch without its value, at the end of the line: the switch is named, never "-b" for "-cq".
      {clip, {"-i", "a.avs", "-o", "out.m2v", "-cq", "4", "-aspectratio"}, "can't process parameter -aspectratio",
       "-aspectratio has no value (the command line ends there); -aspectratio RATIO: display shape: 1:1, 4:3, 16:9 "
       "(the default) or 2.21:1"},
      {clip, {"-i", "a.avs", "-o", "out.m2v", "-cq", "4", "-chapter"}, "can't process parameter -chapter",
       "-chapter has no value (the command line ends there); -chapter FILE: chapter file: frame numbers, each the "
       "first frame of a closed GOP"},
      {clip, {"-i", "a.avs", "-o", "out.m2v", "-cq", "4", "-frames", "10"},
       "can't process parameter -frames, can't read end frame",
       "-frames 10 has no second value (the command line ends there); -frames FIRST LAST: encode frames FIRST to "
       "LAST, both included"},
      {clip, {"-i", "a.avs", "-o", "out.m2v", "-cq"}, "can't process parameter -cq, can't read CQ value",
       "-cq has no value (the command line ends there); -cq Q: one pass at constant quantiser Q, 1 to 31 (no -b, no "
       "-maxbitrate)"},
      // A value that is no number of the kind taken.
      {clip, {"-i", "a.avs", "-o", "out.m2v", "-b", "5000k", "-maxbitrate", "8000"}, "can't process parameter -b",
       "-b \"5000k\" on the command line is no whole number; -b KBITS: average bitrate of a two-pass run, kbit/s, 50 "
       "to 2147483"},
      {clip, {"-i", "a.avs", "-o", "out.m2v", "-b", "2147483648", "-maxbitrate", "8000"}, "can't process parameter -b",
       "-b \"2147483648\" on the command line is too large for a whole number (at most 2147483647); -b KBITS: "
       "average bitrate of a two-pass run, kbit/s, 50 to 2147483"},
      // Files: a folder as the output, a chapter file missing or with what is no frame number.
      {clip, {"-i", "a.avs", "-o", "/", "-cq", "4"}, "can't open m2v file",
       "output \"/\" is a folder: -o or *OUTFILE names the stream's file (film.m2v)"},
      {clip, {"-i", "a.avs", "-o", "out.m2v", "-cq", "4", "-chapter", "none.txt"}, "can't find chapter file",
       "chapter file \"none.txt\" does not exist (names are taken from the folder <dir>); -chapter names a text file "
       "of frame numbers"},
      {clip, {"-i", "a.avs", "-o", "out.m2v", "-cq", "4", "-chapter", "abc.txt"}, "error processing chapter file",
       "chapter file \"abc.txt\": line 2: \"abc\" is no whole number; " + chapterform},
      {clip, {"-i", "a.avs", "-o", "out.m2v", "-cq", "4", "-chapter", "half.txt"}, "error processing chapter file",
       "chapter file \"half.txt\": line 3: \"10.5\" is no whole number (it has a decimal point or an exponent); " +
           chapterform},
      {clip, {"-i", "a.avs", "-o", "out.m2v", "-cq", "4", "-chapter", "times.txt"}, "error processing chapter file",
       "chapter file \"times.txt\": line 1: \"00:00:10.000\" is no frame number; " + chapterform + othertimes},
      {clip, {"-i", "a.avs", "-o", "out.m2v", "-cq", "4", "-chapter", "ogm.txt"}, "error processing chapter file",
       "chapter file \"ogm.txt\": line 1: \"CHAPTER01=00:00:00.000\" is no frame number; " + chapterform +
           othertimes},
      // A settings file's value: the key, the value, what the key takes, the line and the file.
      {clip, {"-i", "a.avs", "-o", "out.m2v", "-ini", "bad.ini"}, "can't process ini file: *BITRATE",
       "*BITRATE \"5000k\" is no whole number; it takes *BITRATE KBITS, a whole number: kbit/s (line 3 of settings "
       "file \"bad.ini\")"},
      {clip, {"-i", "a.avs", "-o", "out.m2v", "-ini", "short.ini"}, "can't process ini file: *ZONE",
       "*ZONE: the file ends before its list does; it takes *ZONE COUNT, a whole number, then a frame number and a "
       "factor (0.5 to 2.0) a line, COUNT lines (line 2 of settings file \"short.ini\")"},
      // A NUL byte would end a path for the system: refused, never cut.
      {clip, {"-o", "out.m2v", "-cq", "4", "-ini", "nul.ini"}, "can't process ini file: *INFILE",
       "*INFILE: the path holds a NUL byte (the file is no text file, or is damaged) (line 1 of settings file "
       "\"nul.ini\")"},
      // A binary file given to -ini: no line of it is a setting.
      {clip, {"-i", "a.avs", "-o", "out.m2v", "-cq", "4", "-ini", "a.bin"}, "can't process ini file",
       "settings file \"a.bin\" (-ini) is no text file (it holds NUL bytes) and holds no setting (no line is a key "
       "with its value, such as *BITRATE 5000); -ini names a settings file, -i the input"},
      // A log named like the run's own scratch file (which it holds locked, so the log would be
      // said to be written by another encoder).
      {clip, {"-i", "a.avs", "-o", "out.m2v", "-b", "3000", "-maxbitrate", "5000", "-log", "KJ01.dbs"},
       "can't open log file",
       "log \"KJ01.dbs\" is the run's own scratch file (the statistics between the two passes, KJ01.dbs to "
       "KJ08.dbs); -log or *LOGFILE names the log's file (film.log)"},
      // Picture sizes the encoder does not take: the source and its size named.
      {"BlankClip(length=8, width=1936, height=1088, fps=25)\n", {"-i", "a.avs", "-o", "out.m2v", "-cq", "4"},
       "width > 1920", "the source \"a.avs\" gives a picture of 1936x1088; the encoder takes a width of at most 1920: " +
           scaled},
      {"BlankClip(length=8, width=720, height=1160, fps=25)\n", {"-i", "a.avs", "-o", "out.m2v", "-cq", "4"},
       "height > 1152", "the source \"a.avs\" gives a picture of 720x1160; the encoder takes a height of at most 1152: " +
           scaled},
      {"BlankClip(length=8, width=360, height=288, fps=25)\n", {"-i", "a.avs", "-o", "out.m2v", "-cq", "4"},
       "width not a multiple of 16",
       "the source \"a.avs\" gives a picture of 360x288; the encoder takes a width that is a multiple of 16: " + scaled},
      {"BlankClip(length=8, width=352, height=290, fps=25)\n", {"-i", "a.avs", "-o", "out.m2v", "-cq", "4"},
       "height not a multiple of 16",
       "the source \"a.avs\" gives a picture of 352x290; the encoder takes a height that is a multiple of 16 (1080 "
       "is coded as 1088): " + scaled},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.first);
    progfolder pf;
    if (*k.script) pf.write("a.avs", k.script);
    writechapterfiles(pf);
    runresult r = pf.ostrel(k.run);
    EXPECT_EQ(r.status, 1) << described(r);
    std::string second = k.second;
    if (size_t p = second.find("<dir>"); p != std::string::npos) second.replace(p, 5, pf.dir());
    EXPECT_NE(r.err.find("ostrel: ERROR, " + k.first + "\nostrel: " + second + "\n"), std::string::npos) << r.err;
  }
}

// A video file given as the input, whatever its name ends in (or none), and a device: the fixed
// text stays and the second line names the file and the script of one line that takes it, beside
// it; that line, written there as said, codes the video at a PAL DVD's size and rate, and with
// the NTSC arguments it names at an NTSC DVD's.
TEST(advisories, aVideoFileAsTheInputIsToldTheScriptThatTakesIt) {
  progfolder pf;
  std::filesystem::create_directory(pf.path("clips"));
  runresult made = runcommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=0.2",
                               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", pf.path("film.mp4")});
  ASSERT_EQ(made.status, 0) << made.err;
  std::filesystem::copy_file(pf.path("film.mp4"), pf.path("clips/Holiday.MKV"));
  std::filesystem::copy_file(pf.path("film.mp4"), pf.path("clips/noending"));
  struct c {
    const char *input, *script, *named;  // named: the video as the script names it
  } cases[] = {
      {"film.mp4", "film.avs", "film.mp4"},
      {"clips/Holiday.MKV", "clips/Holiday.avs", "Holiday.MKV"},
      {"clips/noending", "clips/noending.avs", "noending"},
      {"/dev/zero", "/dev/zero.avs", "zero"},
  };
  const std::string sizing = "width=720, height=576, fpsnum=25, fpsden=1";
  // A stream's picture size and frame rate as ffprobe gives them: "720x576 at 25/1".
  auto picture = [](const std::string& m2v) {
    const runresult p = runcommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "stream=width,height,r_frame_rate", "-of", "default=nw=1:nk=1", m2v});
    std::istringstream in(p.out);
    std::string w, h, rate;
    in >> w >> h >> rate;
    return w + "x" + h + " at " + rate;
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.input);
    runresult r = pf.ostrel({"-i", k.input, "-o", "out.m2v", "-cq", "4"});
    EXPECT_EQ(r.status, 1) << described(r);
    const std::string line = "FFVideoSource(\"" + std::string(k.named) + "\", " + sizing + ")";
    EXPECT_EQ(r.err, "ostrel: ERROR, no avs or d2v input\nostrel: input \"" + std::string(k.input) +
                         "\" is no script (.avs) and no D2V project (.d2v); a script \"" + k.script +
                         "\" of the one line " + line +
                         " takes it at a PAL DVD's size and rate (height=480, fpsnum=30000, fpsden=1001 for NTSC): -i " +
                         k.script + "\n");
    EXPECT_FALSE(pf.exists("out.m2v"));
    if (std::string(k.input) == "/dev/zero") continue;
    pf.write(k.script, line + "\n");
    r = pf.ostrel({"-i", k.script, "-o", "out.m2v", "-cq", "4", "-aspectratio", "4:3"});
    ASSERT_EQ(r.status, 0) << described(r);
    EXPECT_EQ(beforesummary(r.err).find("WARNING"), std::string::npos) << r.err;
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
    EXPECT_EQ(picture(pf.path("out.m2v")), "720x576 at 25/1");
    std::filesystem::remove(pf.path("out.m2v"));
  }
  std::string ntsc = "FFVideoSource(\"film.mp4\", width=720, height=480, fpsnum=30000, fpsden=1001)\n";
  pf.write("film.avs", ntsc);
  runresult r = pf.ostrel({"-i", "film.avs", "-o", "out.m2v", "-cq", "4", "-aspectratio", "4:3"});
  ASSERT_EQ(r.status, 0) << described(r);
  EXPECT_EQ(beforesummary(r.err).find("WARNING"), std::string::npos) << r.err;
  EXPECT_EQ(picture(pf.path("out.m2v")), "720x480 at 30000/1001");
  std::string why;
  EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
}

// A source that gives no picture shape (our generated clips) coded without an aspect: an INFO
// line names the shape the stream is flagged with and the switch that changes it, on stderr and
// in the log. An aspect given (switch or settings file) or a source that gives its shape: none.
TEST(advisories, aSourceWithoutShapeIsToldItsFlag) {
  const std::string info = "*** INFO, the source \"a.avs\" gives no picture shape: the stream is flagged 16:9, the "
                           "default; -aspectratio 4:3 (or *ASPECT 4:3) flags it 4:3";
  struct c {
    const char* what;
    std::string ini;
    args run;
    bool said;
  } cases[] = {
      {"no aspect", "", cq, true},
      {"-aspectratio 16:9", "", cq + args{"-aspectratio", "16:9"}, false},
      {"-aspectratio 4:3", "", cq + dvd, false},
      {"*ASPECT in the file", "*ASPECT 16:9\n", cq, false},
      {"a source that gives its shape", "", args{"-i", "sq.avs", "-o", "out.m2v", "-cq", "4", "-log", "run.log"}, false},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.what);
    progfolder pf;
    writeclips(pf);
    if (!k.ini.empty()) pf.write("KJ.ini", k.ini);
    runresult r = pf.ostrel(k.run);
    ASSERT_EQ(r.status, 0) << described(r);
    const std::string log = pf.read("run.log");
    EXPECT_EQ(r.err.find("ostrel: " + info + "\n") != std::string::npos, k.said) << r.err;
    EXPECT_EQ(log.find(" " + info + "\n") != std::string::npos, k.said) << log;
    EXPECT_EQ(r.err.find("gives no picture shape") != std::string::npos, k.said) << r.err;
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
  }
}

// Mistyped values are refused, never taken in part: a number written with a decimal comma (a
// list-directed read would take "2,9" as 2, today's fault) on the command line and in a settings
// file, and a switch given again at the end of the line without its value (today the earlier
// value was used: "-cq 4 -cq" coded at 4, "-frames 0 49 -frames 5" coded 5 to 49). Each names
// the switch or key, the value and what is taken; nothing is written.
TEST(advisories, mistypedValuesAreRefusedNamingTheSwitch) {
  const args in = {"-i", "a.avs", "-o", "out.m2v"};
  const std::string q = "-cq Q: one pass at constant quantiser Q, 1 to 31 (no -b, no -maxbitrate)";
  const std::string comma = " on the command line is no whole number (it has a comma); ";
  struct c {
    std::string ini;  // mis.ini, given by -ini ("" none)
    args run;
    std::string first, second;
  } cases[] = {
      {"", in + args{"-cq", "2,9"}, "can't process parameter -cq, can't read CQ value",
       "-cq \"2,9\" on the command line has a decimal comma (a number takes a decimal point: 2.9); " + q},
      {"", in + args{"-cq", "4", "-cq_pfactor", "1,5"}, "can't process parameter -cq_pfactor, can't read value",
       "-cq_pfactor \"1,5\" on the command line has a decimal comma (a number takes a decimal point: 1.5); "
       "-cq_pfactor F: P-picture quantiser factor of a constant-quantiser pass (default 1.0)"},
      {"", in + args{"-cq_maxbitrate", "4,5", "-maxbitrate", "8000"},
       "can't process parameter -cq_maxbitrate, can't read CQ value",
       "-cq_maxbitrate \"4,5\" on the command line has a decimal comma (a number takes a decimal point: 4.5); "
       "-cq_maxbitrate Q: one pass at constant quantiser Q, held under -maxbitrate"},
      {"", in + args{"-b", "2000,9", "-maxbitrate", "8000"}, "can't process parameter -b",
       "-b \"2000,9\"" + comma + "-b KBITS: average bitrate of a two-pass run, kbit/s, 50 to 2147483"},
      {"", in + args{"-b", "3000", "-maxbitrate", "8000", "-bias", "5,5"}, "can't process parameter -bias",
       "-bias \"5,5\"" + comma + "-bias PERCENT: two-pass bias of the peaks towards the average, 0 to 100 (default 0)"},
      {"", in + args{"-cq", "4", "-dc_prec", "9,5"}, "can't process parameter -dc_prec",
       "-dc_prec \"9,5\"" + comma + "-dc_prec BITS: intra DC precision, 8 to 11 bits (default 9; a DVD takes 8 to 10)"},
      {"*CQ 2,9\n", in, "can't process ini file: *CQ",
       "*CQ \"2,9\" has a decimal comma (a number takes a decimal point: 2.9); it takes *CQ Q, a number from 1 to 31 "
       "(line 1 of settings file \"mis.ini\")"},
      {"*CQ 4\n*CQ_PFACTOR       1,5\n", in, "can't process ini file: *CQ_PFACTOR",
       "*CQ_PFACTOR \"1,5\" has a decimal comma (a number takes a decimal point: 1.5); it takes *CQ_PFACTOR F, a "
       "number (line 2 of settings file \"mis.ini\")"},
      {"*BITRATE 2000,9\n*MAXBITRATE 8000\n", in, "can't process ini file: *BITRATE",
       "*BITRATE \"2000,9\" is no whole number (it has a comma); it takes *BITRATE KBITS, a whole number: kbit/s "
       "(line 1 of settings file \"mis.ini\")"},
      {"*BITRATE 2000\n*MAXBITRATE 8000\n*BIAS 5,5\n", in, "can't process ini file: *BIAS",
       "*BIAS \"5,5\" is no whole number (it has a comma); it takes *BIAS PERCENT, a whole number from 0 to 100 "
       "(line 3 of settings file \"mis.ini\")"},
      {"*CQ 4\n*ZONE 1\n0 1,5\n", in, "can't process ini file: *ZONE",
       "*ZONE \"1,5\" has a decimal comma (a number takes a decimal point: 1.5); it takes *ZONE COUNT, a whole "
       "number, then a frame number and a factor (0.5 to 2.0) a line, COUNT lines (line 3 of settings file "
       "\"mis.ini\")"},
      {"*CQ 4\n*FRAMES 0 49,5\n", in, "can't process ini file: *FRAMES",
       "*FRAMES \"49,5\" is no whole number (it has a comma); it takes *FRAMES FIRST LAST, two whole numbers: frames "
       "from 0 (line 2 of settings file \"mis.ini\")"},
      // The switch again at the end of the line, without its value.
      {"", in + args{"-cq", "4", "-cq"}, "can't process parameter -cq, can't read CQ value",
       "-cq has no value (the command line ends there; the earlier -cq 4 does not count); " + q},
      {"", in + args{"-cq", "4", "-gop", "12", "2", "-gop", "15"}, "can't process parameter -gop, can't read # B-frames",
       "-gop 15 has no second value (the command line ends there; the earlier -gop 12 2 does not count); -gop LENGTH "
       "BFRAMES: fixed GOP of 1 to 36 pictures with 0 to 2 B pictures (default automatic)"},
      {"", in + args{"-cq", "4", "-frames", "0", "49", "-frames", "5"},
       "can't process parameter -frames, can't read end frame",
       "-frames 5 has no second value (the command line ends there; the earlier -frames 0 49 does not count); -frames "
       "FIRST LAST: encode frames FIRST to LAST, both included"},
      {"", args{"-i", "a.avs", "-o", "x.m2v", "-cq", "4", "-o"}, "can't process parameter -o",
       "-o has no value (the command line ends there; the earlier -o x.m2v does not count); -o FILE: output: the "
       "MPEG-2 video stream (.m2v)"},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.second);
    progfolder pf;
    pf.write("a.avs", clip);
    args run = k.run;
    if (!k.ini.empty()) {
      pf.write("mis.ini", k.ini);
      run = run + args{"-ini", "mis.ini"};
    }
    runresult r = pf.ostrel(run);
    EXPECT_EQ(r.status, 1) << described(r);
    EXPECT_NE(r.err.find("ostrel: ERROR, " + k.first + "\nostrel: " + k.second + "\n"), std::string::npos) << r.err;
    EXPECT_FALSE(pf.exists("out.m2v") || pf.exists("x.m2v"));
  }
}

// -h, --help: the usage on stdout, every switch on a line of its own, a PAL and an NTSC run;
// --version the release. Nothing is encoded, no settings file is read, the status is 0.
TEST(advisories, helpAndVersion) {
  progfolder pf;
  pf.write("KJ.ini", "*INFILE none.avs\n*OUTFILE out.m2v\n*CQ 4\n");
  for (const char* word : {"-h", "--help", "-H"}) {
    SCOPED_TRACE(word);
    runresult r = pf.ostrel({word});
    EXPECT_EQ(r.status, 0) << described(r);
    EXPECT_EQ(r.err, "");
    for (const char* sw : {"-i", "-o", "-log", "-ini", "-b", "-maxbitrate", "-aspectratio", "-gop", "-profile",
                           "-scene, -noscene", "-interlaced", "-nointerlaced", "-tff, -bff", "-pulldown", "-matrix",
                           "-bias", "-dc_prec", "-frames", "-chapter", "-cq", "-cq_maxbitrate", "-cq_pfactor",
                           "-cq_bfactor"})
      EXPECT_NE(r.out.find(std::string("\n  ") + sw + " "), std::string::npos) << sw;
    EXPECT_NE(r.out.find("-b KBITS              average bitrate of a two-pass run, kbit/s"), std::string::npos);
    EXPECT_NE(r.out.find("A PAL DVD (720x576 at 25 frames/s"), std::string::npos);
    EXPECT_NE(r.out.find("An NTSC DVD (720x480 at 29.97 frames/s"), std::string::npos);
  }
  runresult v = pf.ostrel({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "Ostrel 0.21 (file version 0.21.0.0)\n");
  // A switch's value is never a request for help: "-o -h" names the output "-h".
  runresult o = pf.ostrel({"-i", "a.avs", "-o", "-h", "-cq", "4"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("can't find input file"), std::string::npos) << o.err;
  EXPECT_FALSE(pf.exists("out.m2v"));
}
