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
  r = pf.ostrel({"-i", "missing.avs"});  // the switch overrides the file's *INFILE
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  // The file's settings that still count with the switch are said, and which file is missing.
  EXPECT_EQ(r.err, "ostrel: WARNING, settings file \"" + pf.path("KJ.ini") +
                       "\" (the program folder's; the front end writes it at every encode) was read with the "
                       "switches; in effect from it: *OUTFILE out.m2v, *ASPECT 4:3, *CQ 4; so this is one pass at a constant "
                       "quantiser (-ini names another settings file)\n"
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

// A frame range that the program folder's KJ.ini brings in beside "-i" (the front end writes
// that file at every encode, with its own input and range) is still applied; when the file
// names another input, the run ends with a warning and a last line that give the frames the
// stream holds of the source's and which range left the rest out. A file that names the run's
// own input, or "-frames" on the command line, is the user's range: the usual last line.
TEST(shell, asettingsfilerangeforanotherinputissaidattheend) {
  struct row {
    const char* name;
    const char* infile;          // *INFILE of KJ.ini
    std::vector<std::string> more;  // switches besides cqrun
    bool said;
  } rows[] = {
      {"the front end's file for another input", "other.avs", {}, true},
      {"a file for this input", "clip.avs", {}, false},
      {"-frames on the command line", "other.avs", {"-frames", "0", "19"}, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    progfolder pf;
    pf.write("clip.avs", "BlankClip(length=60, width=352, height=288, fps=25)\n");
    pf.write("KJ.ini", std::string("*INFILE           ") + r.infile + "\n*FRAMES           0 19\n");
    std::vector<std::string> a = cqrun;
    a.insert(a.end(), r.more.begin(), r.more.end());
    const runresult res = pf.ostrel(a);
    ASSERT_EQ(res.status, 0) << described(res);
    std::string why;
    ASSERT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
    EXPECT_EQ(probetypes(pf.path("out.m2v")).size(), 20u);
    auto l = linesof(res.err);
    ASSERT_GE(l.size(), r.said ? 2u : 1u) << res.err;
    const std::string range = "*FRAMES 0 19 in \"" + pf.path("KJ.ini") + "\"";
    if (r.said) {
      EXPECT_EQ(l[l.size() - 2], "ostrel: WARNING, the stream holds 20 of the 60 frames of \"clip.avs\": " + range +
                                     " (the program folder's settings file, whose input is \"other.avs\"; the front "
                                     "end writes it at every encode) chose them; -frames 0 59 encodes every frame, "
                                     "-ini names another settings file");
      EXPECT_EQ(l.back().rfind("ostrel: \"out.m2v\": " + std::to_string(readfile(pf.path("out.m2v")).size()) +
                                   " bytes, 20 of the source's 60 frames (0:00:00.80), ",
                               0),
                0u)
          << l.back();
      EXPECT_NE(l.back().find(" kbit/s on average, the rest left out by " + range + "; the run took "),
                std::string::npos)
          << l.back();
    } else {
      EXPECT_EQ(res.err.find("of the source's"), std::string::npos) << res.err;
      EXPECT_EQ(res.err.find("WARNING, the stream holds"), std::string::npos) << res.err;
      EXPECT_NE(l.back().find(" bytes, 20 frames (0:00:00.80), "), std::string::npos) << l.back();
    }
  }
}
