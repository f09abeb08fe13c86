// The maximum bitrate and the VBV buffer from outside: the encoder run headless in a program
// folder of its own on clips made with ffmpeg, its streams read back (GOP rates, the buffer
// model of the standard, the log's figures) and multiplexed and authored for a DVD.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/icoder/fixture.h"
#include "tests/progress/logtext.h"
#include "tests/support/blackbox.h"
#include "tests/vbv/footage.h"
#include "tests/vbv/streamcheck.h"

namespace fs = std::filesystem;

namespace {

// The sanitizer build runs the lighter relatives of the heavy cases (tests/vbv/cqloop_test).
constexpr bool sanitized = sanitizerbuild;

struct clipkind {
  const char* size;  // "720x576"
  const char* rate;  // "25" or "30000/1001"
  bool noisy;        // grain of about 6.6 levels over the fractal
};

// A clip of the fractal zoom (fine detail everywhere).
void makeclip(const progfolder& pf, const std::string& name, const clipkind& k, int frames) {
  std::string filter = std::string("mandelbrot=size=") + k.size + ":rate=" + k.rate;
  if (k.noisy) filter += ",noise=alls=12:allf=t";
  makelavfi(pf, name, filter, frames);
}

// The numbers of the GOPs the log reports accepted over the VBV buffer or the maximum bitrate.
std::set<int> warnedgops(const std::vector<std::string>& log) {
  static const std::regex line(R"( WARNING, GOP ([0-9]+) \(frames [0-9]+ - [0-9]+\) accepted at .*)");
  std::set<int> gops;
  std::smatch m;
  for (const std::string& l : log)
    if (std::regex_match(l, m, line)) gops.insert(std::stoi(m[1]));
  return gops;
}

// What every stream under a maximum bitrate must show: it decodes, each GOP's rate is at or
// under the maximum unless the log warns for that GOP, the log's maximum is the highest GOP
// rate and its bits are the file's, and the buffer model finds no underflow. The highest GOP
// rate and the buffer's low mark go to `highest` and `lowest`.
void checkstream(const progfolder& pf, const std::string& name, double framerate,
                 int64_t maximum, int64_t& highest, double& lowest) {
  const std::string m2v = pf.path(name + ".m2v");
  std::string why;
  ASSERT_TRUE(decodesclean(m2v, &why)) << why;
  const std::vector<uint8_t> s = readbytes(m2v);
  const std::vector<std::string> log = linesof(pf.read(name + ".log"));
  const std::set<int> warned = warnedgops(log);
  highest = 0;
  const std::vector<gopsize> gops = gopsizes(s);
  for (size_t g = 0; g < gops.size(); ++g) {
    const int64_t rate = goprate(gops[g], framerate);
    highest = std::max(highest, rate);
    if (!warned.count(int(g) + 1)) {
      EXPECT_LE(rate, maximum) << "GOP " << g + 1;
    }
  }
  EXPECT_EQ(figure(log, "maximum bitrate:            "), highest / 1000);
  EXPECT_EQ(figure(log, "bits in bitstream:          "), 8 * int64_t(s.size()));
  EXPECT_EQ(figure(log, "GOPs accepted over limits:  "), int64_t(warned.size()));
  const buffercheck b = buffermodel(s);
  EXPECT_EQ(b.fault, "");
  EXPECT_EQ(b.notffff, 0);
  EXPECT_EQ(b.underflows, 0) << "first at picture " << b.firstunderflow;
  lowest = b.lowest;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

// "-cq_maxbitrate 2 -maxbitrate 3000" on fine detail at 720x576: quantiser 2 runs far above
// the maximum, so GOPs are coded again until each holds 3,000 kbit/s; with "*NOVBV" the
// maximum still holds and no GOP is reported over the VBV buffer.
TEST(cqmaxbitrate, holdsthemaximumpergop) {
  if (sanitized) GTEST_SKIP() << "heavy; cqloop.noiseheldunderthemaximum runs in this build";
  progfolder pf;
  makeclip(pf, "clip", {"720x576", "25", false}, 48);
  for (const char* ini : {"", "*NOVBV\n"}) {
    SCOPED_TRACE(ini);
    pf.write("KJ.ini", ini);
    pf.write("out.log", "");
    const auto t0 = std::chrono::steady_clock::now();
    runresult r = pf.ostrel({"-i", "clip.avs", "-o", "out.m2v", "-cq_maxbitrate", "2",
                             "-maxbitrate", "3000", "-log", "out.log"});
    ASSERT_EQ(r.status, 0) << described(r);
    int64_t highest = 0;
    double lowest = 0.0;
    checkstream(pf, "out", 25.0, 3000000, highest, lowest);
    if (*ini) {
      const std::string log = pf.read("out.log");
      EXPECT_EQ(log.find("VBV buffer"), std::string::npos) << log;
    }
    std::printf("%s-cq_maxbitrate 2 -maxbitrate 3000, 48 frames 720x576: highest GOP %lld kbit/s,"
                " buffer low %.0f bits, %.1f s\n",
                ini, static_cast<long long>(highest / 1000), lowest, seconds(t0));
  }
}

// A calm clip under a maximum it never reaches: "-cq_maxbitrate 4" gives the very stream of
// "-cq 4". At 720x576 the reference chain of GOP 3 (its I picture, the previous GOP's last P
// picture and a B picture) passes 95 % of the buffer, while the declared buffer, filled at
// 15,000 kbit/s, stays above 14 % all along.
TEST(cqmaxbitrate, calmclipasconstantquantiser) {
  progfolder pf;
  for (const char* script : {"TestPattern(length=40, width=352, height=288, fps=25)\n",
                             "TestPattern(length=50, width=720, height=576, fps=25)\n"}) {
    SCOPED_TRACE(script);
    pf.write("clip.avs", script);
    pf.write("mbr.log", "");
    runresult r = pf.ostrel({"-i", "clip.avs", "-o", "mbr.m2v", "-cq_maxbitrate", "4",
                             "-maxbitrate", "15000", "-log", "mbr.log"});
    ASSERT_EQ(r.status, 0) << described(r);
    r = pf.ostrel({"-i", "clip.avs", "-o", "cq.m2v", "-cq", "4", "-maxbitrate", "15000"});
    ASSERT_EQ(r.status, 0) << described(r);
    const std::string mbr = pf.read("mbr.m2v");
    EXPECT_GT(mbr.size(), 10000u);
    EXPECT_TRUE(mbr == pf.read("cq.m2v"));
    const std::vector<std::string> log = linesof(pf.read("mbr.log"));
    EXPECT_EQ(figure(log, "GOPs accepted over limits:  "), 0);
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path("mbr.m2v"), &why)) << why;
  }
}

// Clips of DVD size (720x576, 25 frames a second) that quantisers 2 and 4 code far above
// 8,000 kbit/s, as lavfi makes them, with the switches they need.
struct dvdclip {
  const char* name;
  const char* filter;
  std::vector<std::string> args;
  // Quantisers whose stream mplex cannot start: its first I picture is larger than mplex
  // delivers before that picture's decoding time. "" for none (the start-up fill of the VBV
  // check makes every first picture fit; the photo's at quantiser 4 had 157 KB before).
  const char* nomuxstart = "";
};
const dvdclip dvdclips[] = {
    // Strong temporal grain over bars, a moving test panel and a chaotic cellular panel.
    {"noise",
     "smptebars=s=720x576:r=25,format=yuv420p[b];testsrc2=s=240x180:r=25[p];"
     "cellauto=s=200x150:r=25:rule=110:random_fill_ratio=0.5:seed=1,format=yuv420p,"
     "scale=240:180:flags=neighbor[c];[b][p]overlay=x='mod(t*120,480)':y='100+50*sin(t*3)'[bp];"
     "[bp][c]overlay=x='400-mod(t*90,380)':y=350,noise=alls=60:allf=t+u",
     {}},
    // A fractal zoom: fine detail, motion that is no translation.
    {"fractal", "mandelbrot=size=720x576:rate=25", {}},
    // A pan over a detailed still with fixed grain.
    {"photo",
     "mandelbrot=size=1600x1200:rate=25:start_scale=0.8:end_scale=0.8,trim=end_frame=1,"
     "noise=alls=25:allf=u,loop=loop=300:size=1:start=0,crop=720:576:x='t*30':y='t*20'",
     {}},
    // Interlaced PAL of 50 pictures a second with grain, either field first.
    {"interlaced TFF",
     "testsrc2=s=720x576:r=50,noise=alls=30:allf=t+u,tinterlace=mode=interleave_top,setfield=tff",
     {"-interlaced", "-tff"}},
    {"interlaced BFF",
     "testsrc2=s=720x576:r=50,noise=alls=30:allf=t+u,tinterlace=mode=interleave_bottom,"
     "setfield=bff",
     {"-interlaced", "-bff"}},
};

// "-cq_maxbitrate 2" and "4" under "-maxbitrate 8000" on each: every GOP at or under the
// maximum, no GOP accepted over a limit (no WARNING in the log or on stderr), no underflow of
// the declared buffer, and mplex makes a DVD program stream of it with an MPEG audio track
// without an under-run. (One test per clip, so that they run side by side.)
class dvdclipheld : public ::testing::TestWithParam<int> {};

TEST_P(dvdclipheld, atquantisers2and4) {
  const dvdclip& c = dvdclips[GetParam()];
  // The sanitizer build codes the noise alone, shorter.
  if (sanitized && GetParam() != 0) GTEST_SKIP() << "heavy; the noise runs in this build";
  progfolder pf;
  ASSERT_TRUE(makeaudio(pf.path("audio.mp2"), 2.0));
  makelavfi(pf, "clip", c.filter, sanitized ? 24 : 50);
  for (const char* q : {"2", "4"}) {
    SCOPED_TRACE(std::string(c.name) + " -cq_maxbitrate " + q);
    std::vector<std::string> args = {"-i", "clip.avs", "-o", "out.m2v", "-maxbitrate", "8000",
                                     "-log", "out.log", "-cq_maxbitrate", q};
    args.insert(args.end(), c.args.begin(), c.args.end());
    pf.write("out.log", "");
    const auto t0 = std::chrono::steady_clock::now();
    runresult r = pf.ostrel(args);
    const double took = seconds(t0);
    ASSERT_EQ(r.status, 0) << described(r);
    EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
    EXPECT_EQ(pf.read("out.log").find(" WARNING, GOP"), std::string::npos);
    int64_t highest = 0;
    double lowest = 0.0;
    checkstream(pf, "out", 25.0, 8000000, highest, lowest);
    std::string muxlog;
    const bool muxstart = std::string(c.nomuxstart).find(q) == std::string::npos;
    if (muxstart) {
      EXPECT_TRUE(dvdmux(pf.dir(), pf.path("out.m2v"), pf.path("audio.mp2"), &muxlog))
          << muxlog;
    }
    std::printf("%-15s -cq_maxbitrate %s: highest GOP %5lld kbit/s, buffer low %8.0f bits, "
                "%.1f s%s\n",
                c.name, q, static_cast<long long>(highest / 1000), lowest, took,
                muxstart ? "" : ", mplex not asked: first I picture too large");
  }
}

INSTANTIATE_TEST_SUITE_P(cqmaxbitrate, dvdclipheld,
                         ::testing::Range(0, int(std::size(dvdclips))),
                         [](const ::testing::TestParamInfo<int>& p) {
                           std::string name;
                           for (const char* k = dvdclips[p.param].name; *k; ++k)
                             if (std::isalnum(static_cast<unsigned char>(*k))) name += *k;
                           return name;
                         });

// Limits out of reach even at quantiser 31 (352x288 grain under 60 kbit/s, two passes under 50):
// the run ends, keeps its stream, accepts every GOP over the maximum only with all its
// pictures at quantiser 31, says so for each in the log and on stderr, and exits with status 6.
TEST(overlimit, maximumoutofreachexitswithstatus6) {
  progfolder pf;
  makelavfi(pf, "clip", "testsrc2=s=352x288:r=25,noise=alls=30:allf=t+u", 30);
  const std::vector<std::vector<std::string>> runs = {{"-cq_maxbitrate", "8", "-maxbitrate", "60"},
                                                      {"-b", "50", "-maxbitrate", "50"}};
  for (const std::vector<std::string>& limits : runs) {
    SCOPED_TRACE(limits[0]);
    std::vector<std::string> args = {"-i", "clip.avs", "-o", "out.m2v", "-log", "out.log"};
    args.insert(args.end(), limits.begin(), limits.end());
    pf.write("out.log", "");
    runresult r = pf.ostrel(args);
    ASSERT_EQ(r.status, 6) << described(r);
    const std::vector<std::string> log = linesof(pf.read("out.log"));
    const std::set<int> warned = warnedgops(log);
    const long long gops = figure(log, "nr. of gops:                ");
    EXPECT_GE(gops, 2);
    EXPECT_EQ(int64_t(warned.size()), gops);
    EXPECT_EQ(figure(log, "GOPs accepted over limits:  "), gops);
    EXPECT_EQ(figure(log, "average Quantizer:"), 31);
    for (int g : warned) {
      EXPECT_NE(r.err.find("ostrel: WARNING, GOP " + std::to_string(g) + " (frames "),
                std::string::npos)
          << r.err;
    }
    EXPECT_NE(r.err.find("over the maximum bitrate of " + limits[3] + " Kb/s"),
              std::string::npos)
        << r.err;
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
  }
}

// "*VBVSIZE 50000": no I picture of 720x576 fits a VBV check of 47,500 bits, even at
// quantiser 31. The run ends in bounded time, every GOP accepted with a WARNING (in the log and
// on stderr), counts them in the log and ends with exit status 6.
TEST(cqmaxbitrate, vbvsizetoosmall) {
  progfolder pf;
  makeclip(pf, "clip", {"720x576", "25", false}, sanitized ? 6 : 24);
  pf.write("KJ.ini", "*VBVSIZE 50000\n");
  const auto t0 = std::chrono::steady_clock::now();
  runresult r = pf.ostrel({"-i", "clip.avs", "-o", "out.m2v", "-cq_maxbitrate", "2",
                           "-maxbitrate", "8000", "-log", "out.log"});
  const double took = seconds(t0);
  ASSERT_EQ(r.status, 6) << described(r);
  std::printf("*VBVSIZE 50000: %.1f s\n", took);
  EXPECT_LT(took, sanitized ? 300.0 : 60.0);
  const std::vector<std::string> log = linesof(pf.read("out.log"));
  const std::set<int> warned = warnedgops(log);
  const long long gops = figure(log, "nr. of gops:                ");
  EXPECT_GE(gops, 1);
  EXPECT_EQ(int64_t(warned.size()), gops);
  EXPECT_EQ(figure(log, "GOPs accepted over limits:  "), gops);
  const std::regex vbv(R"( WARNING, GOP 1 \(frames 0 - [0-9]+\) accepted at [0-9]+ Kb/s after )"
                       R"([0-9]+ codings?, over the VBV buffer)");
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [&](const std::string& l) { return std::regex_match(l, vbv); }));
  EXPECT_NE(r.err.find("ostrel: WARNING, GOP 1 (frames 0 - "), std::string::npos) << r.err;
  std::string why;
  EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
}

// Two passes at "-b 2500 -maxbitrate 3000" over fine detail: the plan aims at the average, the
// checks hold every GOP at 3,000 kbit/s.
TEST(twopassmaximum, holdsthemaximumpergop) {
  if (sanitized) GTEST_SKIP() << "heavy; cqloop.secondpassheldunderthemaximum runs in this build";
  progfolder pf;
  makeclip(pf, "clip", {"720x576", "25", false}, 72);
  runresult r = pf.ostrel({"-i", "clip.avs", "-o", "out.m2v", "-b", "2500", "-maxbitrate",
                           "3000", "-log", "out.log"});
  ASSERT_EQ(r.status, 0) << described(r);
  int64_t highest = 0;
  double lowest = 0.0;
  checkstream(pf, "out", 25.0, 3000000, highest, lowest);
  std::printf("-b 2500 -maxbitrate 3000, 72 frames 720x576: highest GOP %lld kbit/s, buffer low "
              "%.0f bits\n",
              static_cast<long long>(highest / 1000), lowest);
}

// DVD settings: 720x576 at 25 and 720x480 at 29.97 frames a second, maxima of 8,000 and 9,800
// kbit/s, fine detail and noise, each in two passes (at 7/8 of the maximum) and at quantiser 2
// under the maximum. Every stream holds its maximum per GOP, never underflows the buffer it
// declares, and mplex makes a DVD program stream of it with an MPEG audio track without an
// under-run; dvdauthor authors it.
TEST(dvdsettings, buffermodelmplexanddvdauthor) {
  if (sanitized) GTEST_SKIP() << "heavy (16 runs of 720x576 and 720x480); not a sanitizer case";
  progfolder pf;
  ASSERT_TRUE(makeaudio(pf.path("audio.mp2"), 3.0));
  const clipkind kinds[] = {{"720x576", "25", false},
                            {"720x576", "25", true},
                            {"720x480", "30000/1001", false},
                            {"720x480", "30000/1001", true}};
  for (const clipkind& k : kinds) {
    const bool pal = std::string(k.size) == "720x576";
    const double framerate = pal ? 25.0 : 30000.0 / 1001.0;
    makeclip(pf, "clip", k, 48);
    for (int maximum : {8000, 9800}) {
      for (bool twopass : {true, false}) {
        const std::string what = std::string(k.size) + (k.noisy ? " noise " : " detail ") +
                                 std::to_string(maximum) + (twopass ? " two-pass" : " cq 2");
        SCOPED_TRACE(what);
        pf.write("out.log", "");
        std::vector<std::string> args = {"-i", "clip.avs", "-o", "out.m2v", "-maxbitrate",
                                         std::to_string(maximum), "-log", "out.log"};
        if (twopass) args.insert(args.end(), {std::string("-b"), std::to_string(maximum * 7 / 8)});
        else args.insert(args.end(), {std::string("-cq_maxbitrate"), std::string("2")});
        const auto t0 = std::chrono::steady_clock::now();
        runresult r = pf.ostrel(args);
        const double took = seconds(t0);
        ASSERT_EQ(r.status, 0) << described(r);
        int64_t highest = 0;
        double lowest = 0.0;
        checkstream(pf, "out", framerate, int64_t(maximum) * 1000, highest, lowest);
        std::string muxlog;
        const bool muxed = dvdmux(pf.dir(), pf.path("out.m2v"), pf.path("audio.mp2"), &muxlog);
        EXPECT_TRUE(muxed) << muxlog;
        fs::remove_all(pf.path("dvd"));
        runresult a = runcommand({"dvdauthor", "-o", pf.path("dvd"), "-t", pf.path("dvd.mpg")},
                                 pf.dir(), {std::string("VIDEO_FORMAT=") + (pal ? "PAL" : "NTSC")});
        EXPECT_EQ(a.status, 0) << a.out << a.err;
        EXPECT_EQ((a.out + a.err).find("ERR:"), std::string::npos) << a.out << a.err;
        EXPECT_TRUE(fs::exists(pf.path("dvd/VIDEO_TS/VTS_01_1.VOB")));
        std::printf("%-28s highest GOP %5lld kbit/s, buffer low %8.0f bits, mplex %s, %.1f s\n",
                    what.c_str(), static_cast<long long>(highest / 1000), lowest,
                    muxed ? "ok" : "FAILED", took);
      }
    }
  }
}

namespace {

// Footage for the stream's start, made with ffmpeg into name.y4m with its script name.avs, at
// 720x576 and 25 or 720x480 and 29.97 frames a second: "pan" a pan over a detailed still (a
// fractal under a cellular pattern with fine grain, still.png, made once), "noise" heavy grain
// over colour bars, "cut" the pan cut halfway to fractal footage with grain.
void makefootage(const progfolder& pf, const std::string& name, const std::string& kind, bool pal,
                 int frames) {
  const std::string size = pal ? "720x576" : "720x480", rate = pal ? "25" : "30000/1001";
  if (!pf.exists("still.png")) {
    runresult s = runcommand(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         "mandelbrot=size=1440x1152:start_scale=0.02:start_x=-0.7453:start_y=0.1127:maxiter=300",
         "-f", "lavfi", "-i",
         "cellauto=size=1440x1152:rule=30:random_fill_ratio=0.5:seed=1:scroll=0",
         "-filter_complex",
         "[0:v]format=yuv420p[a];[1:v]format=yuv420p,gblur=sigma=1.2[b];"
         "[a][b]blend=all_mode=overlay:all_opacity=0.35,noise=alls=6:allf=u",
         "-frames:v", "1", pf.path("still.png")});
    ASSERT_EQ(s.status, 0) << s.err;
  }
  // The pan moves a 720-pixel-wide window over the still, unscaled, 4 pixels a frame across
  // and 2 down.
  const std::string pan = std::string(pal ? "null" : "crop=1440:960:0:96") +
                          ",zoompan=z=2:x='100+4*on':y='200+2*on':d=" + std::to_string(frames) +
                          ":s=" + size + ":fps=" + rate + ",format=yuv420p";
  std::vector<std::string> a = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  if (kind == "noise") {
    a.insert(a.end(), {"-f", "lavfi", "-i",
                       "smptebars=size=" + size + ":rate=" + rate +
                           ",noise=alls=60:allf=t+u,format=yuv420p"});
  } else if (kind == "pan") {
    a.insert(a.end(), {"-loop", "1", "-framerate", rate, "-i", pf.path("still.png"), "-vf", pan});
  } else {
    const std::string half = std::to_string(frames / 2), rest = std::to_string(frames - frames / 2);
    a.insert(a.end(), {"-loop", "1", "-framerate", rate, "-i", pf.path("still.png"), "-f", "lavfi",
                       "-i", "mandelbrot=size=" + size + ":rate=" + rate + ",noise=alls=12:allf=t",
                       "-filter_complex",
                       "[0:v]" + pan + ",trim=end_frame=" + half + ",setpts=PTS-STARTPTS[a];" +
                           "[1:v]format=yuv420p,trim=end_frame=" + rest +
                           ",setpts=PTS-STARTPTS[b];[a][b]concat=n=2:v=1[v]",
                       "-map", "[v]"});
  }
  a.insert(a.end(), {"-frames:v", std::to_string(frames), "-f", "yuv4mpegpipe",
                     pf.path(name + ".y4m")});
  runresult g = runcommand(a);
  ASSERT_EQ(g.status, 0) << g.err;
  pf.write(name + ".avs", "Y4MSource(\"" + name + ".y4m\")\n");
}

}  // namespace

// The stream's start fits a DVD multiplexer's default start-up: two-pass streams ("-b" 3000,
// 5000 and 7000 under "-maxbitrate 8000") and "-cq_maxbitrate 2" streams of a detailed pan,
// heavy noise and a cut from the pan to other footage, at 720x576 and 25 and 720x480 and 29.97
// frames a second, mux with plain "mplex -f 8" and an MPEG audio track without an under-run or
// a packet too late. Before, the pan's first I picture at 5000 kbit/s had 160,994 bytes at
// 720x576 (more than the 97,187 the start-up carries) and 152,640 at 720x480 (more than
// 121,487).
TEST(dvdstart, plainmplexaftertwopassandcqmaxbitrate) {
  if (sanitized) GTEST_SKIP() << "heavy (24 runs of 720x576 and 720x480); not a sanitizer case";
  progfolder pf;
  ASSERT_TRUE(makeaudio(pf.path("audio.mp2"), 3.0));
  for (bool pal : {true, false}) {
    const double framerate = pal ? 25.0 : 30000.0 / 1001.0;
    const int64_t startup = pal ? 97187 : 121487;  // bytes mplex carries before the first picture
    for (const char* kind : {"pan", "noise", "cut"}) {
      makefootage(pf, "clip", kind, pal, 40);
      for (const char* run : {"3000", "5000", "7000", "cq 2"}) {
        const bool cq = std::string(run) == "cq 2";
        const std::string what = std::string(pal ? "720x576 " : "720x480 ") + kind + " " + run;
        SCOPED_TRACE(what);
        pf.write("out.log", "");
        std::vector<std::string> args = {"-i", "clip.avs", "-o", "out.m2v", "-maxbitrate", "8000",
                                         "-log", "out.log"};
        if (cq) args.insert(args.end(), {"-cq_maxbitrate", "2"});
        else args.insert(args.end(), {"-b", run});
        runresult r = pf.ostrel(args);
        ASSERT_EQ(r.status, 0) << described(r);
        int64_t highest = 0;
        double lowest = 0.0;
        checkstream(pf, "out", framerate, 8000000, highest, lowest);
        const int64_t first = firstpicturebytes(readbytes(pf.path("out.m2v")));
        EXPECT_LE(first, startup);
        std::string muxlog;
        const bool muxed = dvdmux(pf.dir(), pf.path("out.m2v"), pf.path("audio.mp2"), &muxlog);
        EXPECT_TRUE(muxed) << muxlog;
        std::printf("%-22s first picture %7lld bytes, mplex %s\n", what.c_str(),
                    static_cast<long long>(first), muxed ? "ok" : "FAILED");
      }
    }
  }
}
