// The encoder program from outside: status lines on stdout, errors on stderr, exit status.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "tests/support/blackbox.h"

namespace {
std::vector<std::string> linesof(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) v.push_back(l);
  return v;
}

// A short clip of our frame server at a DVD's size, coded at a constant quantiser in one pass
// as a DVD takes it (no warning that it is none).
const char* clipscript = "BlankClip(length=10, width=352, height=288, fps=25)\n";
const std::vector<std::string> cqrun = {"-i", "clip.avs", "-o", "out.m2v", "-cq", "4", "-aspectratio", "4:3"};
}  // namespace

TEST(shell, runendswiththecountdownandstatus0) {
  progfolder pf;
  pf.write("clip.avs", clipscript);
  runresult r = pf.ostrel(cqrun);
  EXPECT_EQ(r.status, 0) << r.err;
  // Nothing but the last line: what the run leaves.
  EXPECT_EQ(beforesummary(r.err), "");
  EXPECT_EQ(r.err.rfind("ostrel: \"out.m2v\": " + std::to_string(readfile(pf.path("out.m2v")).size()) +
                            " bytes, 10 frames (0:00:00.40), ",
                        0),
            0u)
      << r.err;
  // The countdown of the end is one line in a log.
  auto l = linesof(r.out);
  ASSERT_GE(l.size(), 2u) << r.out;
  EXPECT_EQ(l.back(), " ( 5) encoding finished...") << r.out;
  EXPECT_EQ(l[l.size() - 2].find("encoding finished"), std::string::npos) << r.out;
  std::string why;
  EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
}

TEST(shell, startuperrorshowsitscountdownonceandendsnonzero) {
  progfolder pf;
  runresult r = pf.ostrel({});  // no inputs at all
  EXPECT_NE(r.status, 0);
  const std::string text = "input not complete, required input: input file, output file, bitrate, maxbitrate";
  // What is missing follows the fixed text on stderr, and is shown before its countdown.
  const std::string missing =
      "missing for two passes: input file (-i or *INFILE), output file (-o or *OUTFILE), bitrate (-b or "
      "*BITRATE), maxbitrate (-maxbitrate or *MAXBITRATE) (ostrel -h lists the switches)";
  // The countdown of the error is one line in a log.
  EXPECT_EQ(linesof(r.out), std::vector<std::string>({"ERROR, " + missing, " (9) ERROR, " + text}));
  EXPECT_EQ(r.err, "ostrel: ERROR, " + text + "\nostrel: " + missing + "\n");
}

TEST(shell, silentinthesettingsfileprintsnothing) {
  progfolder pf;
  pf.write("clip.avs", clipscript);
  pf.write("KJ.ini", "*INFILE clip.avs\n*OUTFILE out.m2v\n*CQ 4\n*ASPECT 4:3\n*SILENT\n");
  runresult r = pf.ostrel({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(beforesummary(r.err), "");
  std::string why;
  EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
  // The switch overrides the file's *INFILE: the file's output, a file of its own input, is left
  // out (said), the rest of the file counts (said), and the run lacks an output.
  const std::string ini = pf.path("KJ.ini");
  const std::string front = "ostrel: WARNING, settings file \"" + ini + "\" (the program folder's; the front end writes it at "
                            "every encode) ";
  r = pf.ostrel({"-i", "missing.avs"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, front + "names another input, \"clip.avs\", than -i \"missing.avs\": its lines for that input are "
                           "left out: *OUTFILE out.m2v (-ini \"" + ini + "\" takes them)\n" +
                       front + "was read with the switches; in effect from it: *ASPECT 4:3, *CQ 4; so this is one pass "
                               "at a constant quantiser (-ini names another settings file)\n"
                               "ostrel: ERROR, input not complete, required input: input file, output file\n"
                               "ostrel: missing for one pass at a constant quantiser: output file (-o or *OUTFILE) "
                               "(ostrel -h lists the switches)\n");
  // With an output of its own: the file's settings that still count are said, and which file is
  // missing.
  r = pf.ostrel({"-i", "missing.avs", "-o", "out.m2v"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, front + "was read with the switches; in effect from it: *ASPECT 4:3, *CQ 4; so this is one pass at a "
                           "constant quantiser (-ini names another settings file)\n"
                           "ostrel: ERROR, can't find input file\n"
                           "ostrel: input \"missing.avs\" does not exist (names are taken from the folder " +
                       pf.dir() + "); a script (.avs) or a D2V project (.d2v) is taken\n");
}

// Every write of the stream fails (the device is always full): the run ends on the error.
TEST(shell, anerrorduringtheruncountsdownterminatedandendsnonzero) {
  progfolder pf;
  pf.write("clip.avs", clipscript);
  runresult r = pf.ostrel({"-i", "clip.avs", "-o", "/dev/full", "-cq", "4", "-aspectratio", "4:3"});
  EXPECT_EQ(r.status, 2) << r.err;  // a run error, not a failed start-up
  EXPECT_EQ(beforesummary(r.err),
            "ostrel: ERROR, can't write to output file, aborting... (\"/dev/full\": No space left on device)\n");
  EXPECT_NE(r.err.find("\nostrel: no new stream written; the run took "), std::string::npos) << r.err;
  auto l = linesof(r.out);
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l.back(), " ( 5) encoding terminated on error...");
}

// The program folder's KJ.ini (the front end writes it at every encode, with its own input, range
// and log) that names another input than "-i": the lines of that input (its range, its log, its
// chapter and zone lists) are left out, in one warning, so the run codes every frame and leaves
// that log alone; the rest of the file counts. A file that names the run's own input (by any
// name of it) or one "-ini" names is taken whole; a line a switch replaces goes unsaid.
TEST(shell, aprogramfoldersettingsfileforanotherinputkeepsitslinestoitself) {
  struct row {
    const char* name;
    const char* infile;             // *INFILE of KJ.ini
    std::vector<std::string> more;  // switches besides cqrun
    int frames;                     // the stream holds
    const char* leftout;            // the lines said left out ("" no warning)
  } rows[] = {
      {"the front end's file for another input", "other.avs", {}, 60,
       "*FRAMES 0 19, *LOGFILE <dir>/front.log, *CHAPTER 1, *ZONE 1"},
      {"a file for this input", "clip.avs", {}, 20, ""},
      {"this input by another name", "./clip.avs", {}, 20, ""},
      {"-frames on the command line", "other.avs", {"-frames", "0", "29"}, 30,
       "*LOGFILE <dir>/front.log, *CHAPTER 1, *ZONE 1"},
      {"-ini names the file", "other.avs", {"-ini", "KJ.ini"}, 20, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    progfolder pf;
    pf.write("clip.avs", "BlankClip(length=60, width=352, height=288, fps=25)\n");
    const std::string front = "the front end's run of other.avs\n";
    pf.write("front.log", front);
    pf.write("KJ.ini", std::string("*INFILE           ") + r.infile + "\n*FRAMES           0 19\n" +
                           "*LOGFILE          " + pf.path("front.log") + "\n*CHAPTER          1\n5\n" +
                           "*ZONE             1\n0 1.5\n*CLOSEDGOPS\n");
    std::vector<std::string> a = cqrun;
    a.insert(a.end(), r.more.begin(), r.more.end());
    const runresult res = pf.ostrel(a);
    ASSERT_EQ(res.status, 0) << described(res);
    std::string why;
    ASSERT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
    EXPECT_EQ(probetypes(pf.path("out.m2v")).size(), static_cast<size_t>(r.frames));
    const bool left = *r.leftout != '\0';
    const std::string ini = pf.path("KJ.ini");
    if (left) {
      std::string lines = r.leftout;
      lines.replace(lines.find("<dir>"), 5, pf.dir());
      // One warning says it; what counts of the file is said as before.
      EXPECT_EQ(beforesummary(res.err),
                "ostrel: WARNING, settings file \"" + ini +
                    "\" (the program folder's; the front end writes it at every encode) names another input, "
                    "\"other.avs\", than -i \"clip.avs\": its lines for that input are left out: " + lines +
                    " (-ini \"" + ini + "\" takes them)\n"
                    "ostrel: WARNING, settings file \"" + ini +
                    "\" (the program folder's; the front end writes it at every encode) was read with the switches; "
                    "in effect from it: *CLOSEDGOPS (-ini names another settings file)\n");
      EXPECT_EQ(pf.read("front.log"), front) << "the other input's log is left alone";
      // Every frame, no log named at the end.
      const std::string last = res.err.substr(res.err.rfind("ostrel: "));
      EXPECT_EQ(last.find("log \""), std::string::npos) << last;
    } else {
      EXPECT_EQ(res.err.find("names another input"), std::string::npos) << res.err;
      // The file's log is this run's: appended to, and named at the end.
      EXPECT_EQ(pf.read("front.log").rfind(front, 0), 0u);
      EXPECT_GT(pf.read("front.log").size(), front.size());
      EXPECT_NE(res.err.find(" kbit/s on average; log \"" + pf.path("front.log") + "\"; the run took "),
                std::string::npos)
          << res.err;
    }
    EXPECT_NE(res.err.find(" bytes, " + std::to_string(r.frames) + " frames ("), std::string::npos) << res.err;
  }
}
