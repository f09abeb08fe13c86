// The constant quantiser from outside, at 720x576 and 25 frames a second under "-maxbitrate
// 8000" (the declared buffer 1,835,008 bits): the quantisers of "-cq_maxbitrate" in the
// proportion the run asks for, and the exit status of plain "-cq" by the buffer it declares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/icoder/fixture.h"
#include "tests/support/blackbox.h"
#include "tests/vbv/footage.h"
#include "tests/vbv/streamcheck.h"

namespace {

// "-cq_maxbitrate 2" on clips that quantiser 2 (and most of them 4) codes far above the maximum:
// the run raises the GOP's quantisers until it fits. The multipliers the VBV check raises for
// the I picture at quantiser 2 must not stay on it as the quantisers rise, and a raise keeps
// the run's proportion of I to P (before, the I pictures ended at quantiser_scale 2 to 7 times
// the P pictures', up to 6 dB below them every GOP, the stream was worse than at
// "-cq_maxbitrate 4" while spending more, and on the pan a GOP was accepted at 18,462 kbit/s
// after 100 codings). So from the second GOP on (the first one's I picture is held for the
// multiplexer's start-up) the I pictures' mean quantiser_scale is at most 1.4 times the P
// pictures', and the stream's mean luma PSNR is no more than 0.1 dB below that of
// "-cq_maxbitrate 4". Every GOP stays at or under the maximum, none is reported over a limit,
// the buffer holds. One test per clip, four GOPs of "-gop 15 2"; the sanitizer build runs the
// grain alone, two GOPs.
struct cqclip {
  const char* name;
  const char* filter;  // lavfi, or nullptr: the pan over a detailed still
};
const cqclip cqclips[] = {
    {"pan", nullptr},
    {"grain", "smptebars=s=720x576:r=25,noise=alls=60:allf=t+u"},
    {"fractal", "mandelbrot=size=720x576:rate=25,noise=alls=12:allf=t"},
};

constexpr int cqframes = sanitizerbuild ? 30 : 60;

struct cqresult {
  double iq = 0.0, pq = 0.0;  // mean quantiser_scale of the I and P pictures from GOP 2 on
  double psnr = 0.0;          // mean luma PSNR of the frames
};

cqresult cqrun(const progfolder& pf, const std::string& q) {
  cqresult out;
  pf.write("out.log", "");
  const runresult r = pf.ostrel({"-i", "clip.avs", "-o", "out.m2v", "-cq_maxbitrate", q,
                                 "-maxbitrate", "8000", "-gop", "15", "2", "-log", "out.log"},
                                {"OSTREL_THREADS=2"});
  EXPECT_EQ(r.status, 0) << described(r);
  EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
  const std::string m2v = pf.path("out.m2v");
  std::string why;
  EXPECT_TRUE(decodesclean(m2v, &why)) << why;
  const std::vector<uint8_t> s = readbytes(m2v);
  for (const gopsize& g : gopsizes(s)) EXPECT_LE(goprate(g, 25.0), 8000000);
  EXPECT_EQ(buffermodel(s).underflows, 0);
  double sum[4] = {}, count[4] = {};
  for (const picturequant& p : picturequants(s))
    if (p.gop >= 1 && p.type >= 1 && p.type <= 3) {
      sum[p.type] += p.qscale;
      count[p.type] += 1;
    }
  EXPECT_GT(count[1], 0);
  EXPECT_GT(count[2], 0);
  out.iq = count[1] > 0 ? sum[1] / count[1] : 0.0;
  out.pq = count[2] > 0 ? sum[2] / count[2] : 0.0;
  const std::vector<double> psnr = framepsnr(m2v, pf.path("clip.y4m"), pf.path("psnr.txt"));
  EXPECT_EQ(psnr.size(), size_t(cqframes));
  for (double v : psnr) out.psnr += v / double(psnr.size());
  return out;
}

class cqproportion : public testing::TestWithParam<int> {};

TEST_P(cqproportion, quantiser2keepsitspicturesinproportion) {
  const cqclip& c = cqclips[GetParam()];
  if (sanitizerbuild && std::string(c.name) != "grain")
    GTEST_SKIP() << "heavy; the grain runs in this build";
  progfolder pf;
  if (c.filter) makelavfi(pf, "clip", c.filter, cqframes);
  else makepan(pf, "clip", cqframes);
  cqresult at[2];
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(std::string(c.name) + " -cq_maxbitrate " + (k ? "4" : "2"));
    at[k] = cqrun(pf, k ? "4" : "2");
    std::printf("%-7s -cq_maxbitrate %d: I quantiser_scale %5.2f, P %5.2f (I/P %4.2f), "
                "PSNR-Y %6.2f dB\n",
                c.name, k ? 4 : 2, at[k].iq, at[k].pq, at[k].pq > 0.0 ? at[k].iq / at[k].pq : 0.0,
                at[k].psnr);
  }
  EXPECT_LE(at[0].iq, 1.4 * at[0].pq);
  EXPECT_GE(at[0].psnr, at[1].psnr - 0.1);
}

INSTANTIATE_TEST_SUITE_P(clips, cqproportion, testing::Range(0, int(std::size(cqclips))),
                         [](const testing::TestParamInfo<int>& p) {
                           return std::string(cqclips[p.param].name);
                         });

}  // namespace

// Plain "-cq" holds no maximum: its headers declare "-maxbitrate" and the level's buffer, and
// a GOP may run above that rate by what the buffer holds. A fractal zoom whose detail grows:
// at "-cq 5 -gop 15 0" two of its four GOPs run above 8,000 kbit/s while the buffer (by the
// tests' own model) never runs dry: the run exits 0 and says in an INFO line (log and stderr)
// how many GOPs, the highest rate and how far over. At "-cq 3" its pictures drain the buffer:
// the run exits 6 with a WARNING that names as many pictures as the model finds not wholly in
// the buffer. Both streams decode cleanly and are kept. (Before, both runs exited 6.)
TEST(cqbuffer, keptexits0brokenexits6) {
  progfolder pf;
  makelavfi(pf, "clip", "mandelbrot=size=720x576:rate=25", 60);
  for (const char* q : {"5", "3"}) {
    const bool kept = std::string(q) == "5";
    SCOPED_TRACE(std::string("-cq ") + q);
    pf.write("out.log", "");
    const runresult r = pf.ostrel({"-i", "clip.avs", "-o", "out.m2v", "-cq", q, "-gop", "15",
                                   "0", "-maxbitrate", "8000", "-log", "out.log"},
                                  {"OSTREL_THREADS=2"});
    ASSERT_EQ(r.status, kept ? 0 : 6) << described(r);
    std::string why;
    ASSERT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
    const std::vector<uint8_t> s = readbytes(pf.path("out.m2v"));
    const buffercheck b = buffermodel(s);
    EXPECT_EQ(b.fault, "");
    int above = 0;
    int64_t highest = 0;
    for (const gopsize& g : gopsizes(s)) {
      above += goprate(g, 25.0) > 8000000;
      highest = std::max(highest, goprate(g, 25.0));
    }
    EXPECT_GT(above, 0);
    const std::string gops = std::to_string(above) + " of 4 GOPs above the maximum bitrate the "
                             "stream declares (8000 Kb/s), the highest at " +
                             std::to_string(highest / 1000) + " Kb/s";
    const std::string log = pf.read("out.log");
    std::string line;
    if (kept) {
      EXPECT_EQ(b.underflows, 0);
      char over[32];  // how far over, one decimal: the highest GOP's rate against 8000
      std::snprintf(over, sizeof over, "%.1f", 100.0 * (double(highest) / 8000000.0 - 1.0));
      line = " *** INFO, " + gops + ", " + over + " % over; the stream keeps the VBV buffer it "
             "declares";
      EXPECT_NE(log.find(line), std::string::npos) << log;
    } else {
      EXPECT_GT(b.underflows, 0);
      // (no B pictures: the stream's order is the frames' order)
      line = " WARNING, the stream breaks the VBV buffer it declares: " +
             std::to_string(b.underflows) + " of 60 pictures not wholly in it at their decoding "
             "time (the first at frame " + std::to_string(b.firstunderflow) + "); " + gops +
             "; -cq_maxbitrate holds the maximum and the buffer";
      EXPECT_NE(log.find(line), std::string::npos) << log;
    }
    EXPECT_NE(r.err.find("ostrel:" + line), std::string::npos) << r.err;
    EXPECT_EQ(kept, r.err.find("WARNING") == std::string::npos) << r.err;
    std::printf("-cq %s: %d GOPs above 8000 kbit/s, the highest at %lld, buffer low %.0f bits, %d "
                "pictures not in it, exit %d\n",
                q, above, static_cast<long long>(highest / 1000), b.lowest, b.underflows, r.status);
  }
}
