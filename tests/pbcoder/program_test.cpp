// The encoder program codes full GOPs of I, P and B pictures: the GOP switch's length and B
// count (as the fixed-GOP decision shares out the frames) give the picture types ffprobe
// reports, the streams decode cleanly, and neither the processor level that "*CPU" forces nor
// the number of coding threads changes a byte: of 720x576 clips (a moving test picture, noisy
// colour bars, a pan over fine texture) in every coding mode, the streams are also those the
// encoder wrote before its block codes and kernels were made faster.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/icoder/fixture.h"
#include "tests/support/blackbox.h"
#include "tests/vbv/footage.h"

namespace {

const char clipscript[] = "TestPattern(length=14, width=352, height=288, fps=25)\n";

std::string picturetypes(const std::string& m2v) {
  runresult r = runcommand({"ffprobe", "-v", "error", "-show_frames", m2v});
  std::string types;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("pict_type=", 0) == 0) types += line.substr(10);
  return types;
}

}  // namespace

TEST(program, gopswitchgivesipandbpictures) {
  struct c {
    const char* gop[2];
    const char* types;  // display order
  } cases[] = {
      {{"12", "2"}, "IBPBBPBBPBBIBP"},  // GOPs of 9 and 5, the second open: B B I B P
      {{"3", "2"}, "IBPBBIBBIBBIBI"},
      {{"2", "1"}, "IPBIBIBIBIBIBI"},
      {{"5", "0"}, "IPPPPIPPPPIPPP"},
  };
  for (const c& t : cases) {
    SCOPED_TRACE(t.gop[0] + std::string(" ") + t.gop[1]);
    progfolder pf;
    pf.write("clip.avs", clipscript);
    // Scene detection off: it takes this clip's second and last frames for cuts.
    runresult r = pf.ostrel({"-i", "clip.avs", "-o", "out.m2v", "-cq", "4", "-gop", t.gop[0],
                             t.gop[1], "-profile", "best", "-noscene"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string why;
    ASSERT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
    EXPECT_EQ(picturetypes(pf.path("out.m2v")), t.types);
  }
}

// Level 0 here: no "*CPU", the level found (with the transform kernels' AVX2 path where the
// processor runs it; "*CPU SSSE3" keeps that path off).
TEST(program, everyforcedprocessorlevelgivesthesamestream) {
  const char* levels[] = {"MMX", "SSE2", "SSE3", "SSSE3"};
  std::string first;
  for (int level = 0; level <= hostlevel(); ++level) {
    SCOPED_TRACE(level ? levels[level - 1] : "automatic");
    progfolder pf;
    pf.write("clip.avs", clipscript);
    if (level) pf.write("KJ.ini", std::string("*CPU ") + levels[level - 1] + "\n");
    runresult r = pf.ostrel({"-i", "clip.avs", "-o", "out.m2v", "-cq", "5", "-gop", "6", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string s = pf.read("out.m2v");
    ASSERT_FALSE(s.empty());
    if (level == 0) first = s;
    else EXPECT_TRUE(s == first);
  }
}

namespace {

struct levelcase {
  const char* name;
  const char* clip;  // "pattern": TestPattern; "bars", "pan": made with ffmpeg
  std::vector<std::string> args;
  // The MD5 of the stream the encoder wrote before (for the clips made with ffmpeg, of that
  // clip only when it is the same file as then: clipmd5s below), or empty.
  const char* md5;
  bool light;  // also in the sanitizer build
};

// The clips as this ffmpeg makes them; another ffmpeg may make other files, whose streams are
// then only compared across the levels and thread counts.
const char* clipmd5(const std::string& clip) {
  if (clip == "bars") return "1702006951d027c22cde03cd6b40bbf2";
  if (clip == "pan") return "e840e100810385790e70902037ced8ba";
  return "";
}

const levelcase levelcases[] = {
    {"pattern one pass", "pattern", {"-cq", "5", "-gop", "6", "2"}, "594fda0648c3176542ab792580535c21", true},
    {"pattern two passes", "pattern", {"-b", "4000", "-maxbitrate", "8000"}, "fb3c3507c6e1b15eedc827775cbeff90", false},
    {"pattern best profile", "pattern", {"-cq", "3", "-profile", "best"}, "00cbdc2313bf4cfff7db273923b91379", false},
    {"pattern fast profile, two passes", "pattern",
     {"-b", "4000", "-maxbitrate", "8000", "-profile", "fast"}, "d443584b151d1195e7a971e0b2565f16", false},
    {"pattern interlaced", "pattern", {"-cq", "4", "-interlaced", "-gop", "12", "2"}, "87cea260f4b70bb306ebe9a95915c366", false},
    {"bars two passes", "bars", {"-b", "4000", "-maxbitrate", "8000"}, "59d85ef9bf3c76dded2e3343f594525c", false},
    {"bars best profile under a maximum", "bars",
     {"-cq_maxbitrate", "2", "-maxbitrate", "9800", "-profile", "best", "-dc_prec", "10"},
     "4022a42e8dbcff4dac9468db106b9e6a", false},
    {"pan two passes", "pan", {"-b", "4000", "-maxbitrate", "8000"}, "c765165baa5918eca803e8ce6b3db9d1", false},
    {"pan interlaced two passes", "pan",
     {"-b", "6000", "-maxbitrate", "9000", "-interlaced", "-profile", "best"}, "fcc8281fab1eadbbfb74a1ef4788aefe", false},
};

void PrintTo(const levelcase& c, std::ostream* os) { *os << c.name; }

}  // namespace

class levelstreams : public ::testing::TestWithParam<levelcase> {};

// At every processor level the host runs, with one coding thread and with eight.
TEST_P(levelstreams, everylevelandthreadcountgivesthestreamofbefore) {
  const levelcase& c = GetParam();
  if (sanitizerbuild && !c.light) GTEST_SKIP() << "heavy under the sanitizers; the light row runs here";
  const char* levels[] = {"MMX", "SSE2", "SSE3", "SSSE3"};
  progfolder pf;
  const std::string clip = c.clip;
  constexpr int frames = 16;
  if (clip == "pattern") {
    pf.write("pattern.avs", "TestPattern(length=16, width=720, height=576, fps=25, cut=10)\n");
  } else if (clip == "bars") {
    makelavfi(pf, "bars", "smptebars=s=720x576:r=25,noise=alls=60:allf=t+u", frames);
  } else {
    makepan(pf, "pan", frames);
  }
  auto md5 = [&](const std::string& name) {
    return runcommand({"md5sum", pf.path(name)}).out.substr(0, 32);
  };
  const bool sameclip = clip == "pattern" || md5(clip + ".y4m") == clipmd5(clip);
  std::string first;
  for (int level = 1; level <= hostlevel(); ++level) {
    for (int threads : {1, 8}) {
      SCOPED_TRACE(std::string(levels[level - 1]) + ", " + std::to_string(threads) + " threads");
      pf.write("KJ.ini", std::string("*CPU ") + levels[level - 1] + "\n");
      std::vector<std::string> a = {"-i", clip + ".avs", "-o", "out.m2v"};
      a.insert(a.end(), c.args.begin(), c.args.end());
      const runresult r = pf.ostrel(a, {"OSTREL_THREADS=" + std::to_string(threads)});
      ASSERT_EQ(r.status, 0) << described(r);
      const std::string stream = pf.read("out.m2v");
      ASSERT_FALSE(stream.empty());
      if (first.empty()) {
        first = stream;
        std::string why;
        EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
        if (sameclip) {
          EXPECT_EQ(md5("out.m2v"), c.md5) << "not the stream of before";
        }
      } else {
        EXPECT_TRUE(stream == first) << "the stream differs (" << stream.size() << " bytes against "
                                     << first.size() << ")";
      }
    }
  }
  if (!sameclip) GTEST_SKIP() << "this ffmpeg makes another clip: the stream was compared across the levels and counts only";
}

INSTANTIATE_TEST_SUITE_P(clips, levelstreams, ::testing::ValuesIn(levelcases),
                         [](const ::testing::TestParamInfo<levelcase>& i) {
                           std::string n;
                           for (const char* p = i.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
                           return n;
                         });
