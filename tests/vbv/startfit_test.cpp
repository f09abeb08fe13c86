// The stream's start from outside: two passes over a slow pan across a detailed still with a
// smooth sky, whose first picture a DVD multiplexer's start-up cannot carry whole, at 720x576
// and 25 frames a second under "-maxbitrate 8000" with "-gop 15 2 -noscene": 3000 to 7000
// kbit/s in steps of 500, profiles normal and best, "-dc_prec" 9 and 10; and the pan cut to
// grain, a fractal and a cellular automaton (scene changes found) at 7000 and 8000. Every run
// exits 0 without a WARNING; its first GOP is coded at most 10 times (the start-up fit used to
// code the whole GOP again for each coding of each of its first pictures: 12 to 66 times on
// these clips, and 100 times, over the VBV buffer, on others); its first picture with the
// headers in front of it fits the 96,671 bytes the multiplexer's start-up carries; the stream
// decodes cleanly and never underflows the buffer it declares; and plain "mplex -f 8"
// multiplexes it with an MPEG audio track without an under-run or a packet too late. One test
// per profile and DC precision, and one for the cuts, so that ctest runs them side by side;
// three GOPs a clip. The sanitizer build runs the best profile at "-dc_prec 10" at 3000 and 7000
// and the cuts at 8000 with the normal profile, two GOPs a clip.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/icoder/fixture.h"
#include "tests/support/blackbox.h"
#include "tests/vbv/footage.h"
#include "tests/vbv/streamcheck.h"

namespace {

constexpr int frames = sanitizerbuild ? 30 : 45;
constexpr int64_t startbytes = 97187 - 512;  // what the start-up carries, less packet headers

struct tablecase {
  const char* profile;
  int dcprec;
  bool cuts;  // the clip of cuts at 7000 and 8000, else the pan at 3000 .. 7000
};

void PrintTo(const tablecase& c, std::ostream* os) {
  *os << (c.cuts ? "cuts" : "pan") << " -profile " << c.profile << " -dc_prec " << c.dcprec;
}

std::string casename(const testing::TestParamInfo<tablecase>& p) {
  return p.param.cuts ? std::string("cuts_") + p.param.profile
                      : std::string(p.param.profile) + "_dcprec" + std::to_string(p.param.dcprec);
}

// The number of times the second pass coded the first GOP: the pass trace (OSTREL_PASSTRACE)
// has a line "2 1" before each try of its first picture.
int firstgoptries(const std::string& trace) {
  int tries = 0;
  for (size_t at = 0; (at = trace.find("2 1\n", at)) != std::string::npos; ++at)
    if (at == 0 || trace[at - 1] == '\n') tries += 1;
  return tries;
}

class startfit : public testing::TestWithParam<tablecase> {};

TEST_P(startfit, everyrunmuxeswithplainmplex) {
  const tablecase c = GetParam();
  std::vector<int> rates;
  if (c.cuts) rates = sanitizerbuild ? std::vector<int>{8000} : std::vector<int>{7000, 8000};
  else if (!sanitizerbuild) for (int r = 3000; r <= 7000; r += 500) rates.push_back(r);
  else rates = {3000, 7000};
  if (sanitizerbuild && (c.cuts ? std::string(c.profile) != "normal"
                                : std::string(c.profile) != "best" || c.dcprec != 10))
    GTEST_SKIP() << "heavy; one profile and DC precision run in this build";
  progfolder pf;
  ASSERT_TRUE(makeaudio(pf.path("audio.mp2"), 3.0));
  if (c.cuts) makecuts(pf, "clip", frames);
  else makepan(pf, "clip", frames);
  for (int rate : rates) {
    SCOPED_TRACE(testing::Message() << (c.cuts ? "cuts" : "pan") << " -b " << rate << " -profile "
                                    << c.profile << " -dc_prec " << c.dcprec);
    std::vector<std::string> args = {"-i", "clip.avs", "-o", "out.m2v", "-b",
                                     std::to_string(rate), "-maxbitrate", "8000", "-gop", "15",
                                     "2", "-profile", c.profile, "-dc_prec",
                                     std::to_string(c.dcprec)};
    if (!c.cuts) args.push_back("-noscene");
    std::remove(pf.path("trace.txt").c_str());
    const runresult r = pf.ostrel(args, {"OSTREL_THREADS=2", "OSTREL_PASSTRACE=trace.txt"});
    ASSERT_EQ(r.status, 0) << described(r);
    EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
    const int tries = firstgoptries(pf.read("trace.txt"));
    EXPECT_GE(tries, 1);
    EXPECT_LE(tries, 10);
    const std::string m2v = pf.path("out.m2v");
    std::string why;
    ASSERT_TRUE(decodesclean(m2v, &why)) << why;
    const std::vector<uint8_t> s = readbytes(m2v);
    const int64_t first = firstpicturebytes(s);
    EXPECT_LE(first, startbytes);
    const buffercheck b = buffermodel(s);
    EXPECT_EQ(b.fault, "");
    EXPECT_EQ(b.underflows, 0) << "first at picture " << b.firstunderflow;
    std::string muxlog;
    EXPECT_TRUE(dvdmux(pf.dir(), m2v, pf.path("audio.mp2"), &muxlog)) << muxlog;
    std::printf("%-4s -b %4d -profile %-6s -dc_prec %2d: first picture %6lld bytes, first GOP "
                "coded %2d times\n",
                c.cuts ? "cuts" : "pan", rate, c.profile, c.dcprec, static_cast<long long>(first),
                tries);
  }
}

INSTANTIATE_TEST_SUITE_P(pan, startfit,
                         testing::Values(tablecase{"normal", 9, false}, tablecase{"best", 9, false},
                                         tablecase{"normal", 10, false},
                                         tablecase{"best", 10, false},
                                         tablecase{"normal", 10, true},
                                         tablecase{"best", 10, true}),
                         casename);

}  // namespace
