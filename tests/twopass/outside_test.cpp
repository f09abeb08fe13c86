// Two-pass runs of the encoder from outside, headless in a program folder of their own: a
// 500-frame 720x576 clip against the same clip coded at a constant quantiser, a maximum below
// the average (the plan's WARNING), a run stopped by SIGINT in the second pass, the progress
// line of the loops that code a GOP again, and a clip of 130,000 one-frame GOPs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/icoder/fixture.h"
#include "tests/progress/logtext.h"
#include "tests/support/blackbox.h"
#include "videosource/bridge.h"

namespace fs = std::filesystem;

namespace {

// The sanitizer build runs the heavy cases' lighter relatives only (in tests/twopass/pass2_test).
constexpr bool sanitized = sanitizerbuild;

std::vector<uint8_t> bytesof(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The luma PSNR of every tenth decoded frame against the frame server's own frames of script.
double lumapsnr(const progfolder& pf, const std::string& script, const std::string& m2v,
                int width, int height) {
  const std::string y = pf.path("tenth.y");
  runresult d = runcommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", m2v, "-vf",
                            "select=not(mod(n\\,10))", "-fps_mode", "passthrough", "-f", "rawvideo",
                            "-pix_fmt", "gray", y});
  EXPECT_EQ(d.status, 0) << d.err;
  const std::string decoded = readfile(y);
  const size_t lsize = size_t(width) * size_t(height);
  EXPECT_EQ(decoded.size() % lsize, 0u);
  if (avsload() != 0) return 0.0;
  int w = 0, h = 0, frames = 0, num = 0, den = 0;
  char msg[512];
  EXPECT_EQ(avsopen(pf.path(script).c_str(), w, h, frames, num, den, msg, sizeof msg), 0);
  std::vector<uint8_t> src(lsize * 3 / 2);
  double se = 0.0;
  size_t samples = 0;
  for (size_t k = 0; (k + 1) * lsize <= decoded.size(); ++k) {
    EXPECT_EQ(avsgetframe(int(10 * k), width, width / 2, src.data(), src.data() + lsize,
                          src.data() + lsize * 5 / 4),
              0);
    for (size_t i = 0; i < lsize; ++i) {
      const double e = double(src[i]) - double(uint8_t(decoded[k * lsize + i]));
      se += e * e;
    }
    samples += lsize;
  }
  avsclose();
  return se == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(samples) / se);
}

}  // namespace

// "-b 5000 -maxbitrate 8000" over 500 frames of 720x576 with a cut: the plan in the log, the
// GOPs of a "-cq 4" run of the same clip (picture types and temporal references in coding order,
// closed flags), exactly 500 frames that decode without a message and close to the source, no
// scratch file left.
TEST(twopassoutside, fivehundredframes) {
  if (sanitized) GTEST_SKIP() << "heavy; the in-process two-pass tests run in this build";
  progfolder pf;
  pf.write("clip.avs", "TestPattern(length=500, width=720, height=576, fps=25, cut=260)\n");
  runresult r = pf.ostrel({"-i", "clip.avs", "-o", "two.m2v", "-b", "5000", "-maxbitrate", "8000",
                           "-log", "two.log"});
  ASSERT_EQ(r.status, 0) << described(r);
  EXPECT_FALSE(scratchleft(pf));
  const std::vector<std::string> log = linesof(pf.read("two.log"));
  EXPECT_EQ(figure(log, "bitrate set to:                 "), 5000);
  EXPECT_EQ(figure(log, "est. outfile length:            "), 12207);  // 5,000,000 x 20 / 8192
  EXPECT_EQ(figure(log, "nr. of frames:              "), 500);
  const std::string m2v = pf.path("two.m2v");
  std::string why;
  ASSERT_TRUE(decodesclean(m2v, &why)) << why;
  EXPECT_EQ(probetypes(m2v).size(), 500u);

  r = pf.ostrel({"-i", "clip.avs", "-o", "one.m2v", "-cq", "4"});
  ASSERT_EQ(r.status, 0) << described(r);
  const std::vector<uint8_t> two = bytesof(readfile(m2v)), one = bytesof(pf.read("one.m2v"));
  EXPECT_EQ(pictureheaders(two), pictureheaders(one));
  EXPECT_EQ(gopclosedflags(two), gopclosedflags(one));

  const double psnr = lumapsnr(pf, "clip.avs", m2v, 720, 576);
  std::printf("luma PSNR of every tenth frame: %.2f dB\n", psnr);
  EXPECT_GT(psnr, 31.5);  // measured: 32.0 dB
}

// The sequence headers of a stream, each from its start code up to the next start code.
std::vector<std::string> seqheaders(const std::string& s) {
  std::vector<std::string> v;
  const std::string start("\0\0\1", 3);
  const std::string code = start + "\xB3";
  for (size_t at = s.find(code); at != std::string::npos; at = s.find(code, at + 4))
    v.push_back(s.substr(at, s.find(start, at + 4) - at));
  return v;
}

// "*LUMGAIN 4" on a clip of four scenes of different brightness: the second pass replays every
// GOP's matrices from the statistics, so its sequence headers (which load both matrices) are
// those of the same clip coded in one pass, where the matrix step made them.
TEST(twopassoutside, matricesreplayed) {
  progfolder pf;
  const int w = 176, h = 144;
  std::mt19937 rng(20261231);
  std::string y = "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C420jpeg\n";
  for (int f = 0; f < 48; ++f) {
    const int luma = std::vector<int>{24, 36, 48, 140}[size_t(f / 12)];
    y += "FRAME\n";
    for (int k = 0; k < w * h; ++k) y += char(luma + int(rng() % 9) - 4);
    y += std::string(w * h / 2, char(128));
  }
  pf.write("clip.y4m", y);
  pf.write("clip.avs", "Y4MSource(\"clip.y4m\")\n");
  pf.write("KJ.ini", "*LUMGAIN 4\n");
  runresult r = pf.ostrel({"-i", "clip.avs", "-o", "two.m2v", "-b", "1000", "-maxbitrate", "8000"});
  ASSERT_EQ(r.status, 0) << described(r);
  r = pf.ostrel({"-i", "clip.avs", "-o", "one.m2v", "-cq", "4", "-maxbitrate", "8000"});
  ASSERT_EQ(r.status, 0) << described(r);
  std::string why;
  ASSERT_TRUE(decodesclean(pf.path("two.m2v"), &why)) << why;
  const std::vector<std::string> two = seqheaders(pf.read("two.m2v"));
  EXPECT_EQ(two, seqheaders(pf.read("one.m2v")));
  ASSERT_GE(two.size(), 4u);
  for (const std::string& hdr : two) EXPECT_EQ(hdr.size(), 12u + 128u);  // both matrices
  EXPECT_GE(std::set<std::string>(two.begin(), two.end()).size(), 3u);
}

// A maximum below the average: the plan reaches at most the maximum and the status line warns;
// with a bias above 50 % the warning names the bias.
TEST(twopassoutside, maximumbelowtheaverage) {
  progfolder pf;
  pf.write("clip.avs", "TestPattern(length=30, width=352, height=288, fps=25)\n");
  for (const char* bias : {"0", "60"}) {
    SCOPED_TRACE(bias);
    runresult r = pf.ostrel({"-i", "clip.avs", "-o", "out.m2v", "-b", "5000", "-maxbitrate",
                             "4000", "-bias", bias, "-log", "out.log"});
    ASSERT_EQ(r.status, 0) << described(r);
    const std::string warning =
        std::string(" WARNING, bitrate set to      4000, different from specified bitrate") +
        (bias[0] == '6' ? ", maybe caused by high bias setting\n" : "\n");
    EXPECT_NE(r.out.find("\n" + warning), std::string::npos) << r.out.substr(0, 3000);
    const std::vector<std::string> log = linesof(pf.read("out.log"));
    EXPECT_EQ(figure(log, "bitrate set to:                 "), 4000);
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
    EXPECT_FALSE(scratchleft(pf));
    pf.write("out.log", "");
  }
}

// SIGINT in the second pass, answered yes: the run ends as stopped (exit status 3), deletes its
// scratch file, and the stream holds the GOPs the second pass accepted, a whole stream with its
// end code; the log says so.
TEST(twopassoutside, stoppedbysigintinpass2) {
  progfolder pf;
  pf.write("clip.avs", "TestPattern(length=1000, width=176, height=144, fps=25)\n");
  const std::string out = pf.path("out.m2v"), said = pf.path("said.txt");
  pid_t pid = pf.startostrel({"-i", "clip.avs", "-o", "out.m2v", "-b", "1000", "-maxbitrate",
                              "3000", "-log", "out.log"},
                             "said.txt", {"OSTREL_MSGBOX_ANSWER=yes", "OSTREL_STATUSLINES=all"});
  ASSERT_GE(pid, 0);
  // (The second pass's line counts the pictures of the GOPs it accepted.)
  const auto inpass2 = waitfor(
      [&] {
        const std::string lines = readfile(said);
        int n = 0, total = 0;
        for (size_t at = lines.find(" pass 2, picture "); at != std::string::npos;
             at = lines.find(" pass 2, picture ", at + 1))
          if (std::sscanf(lines.c_str() + at, " pass 2, picture %d of %d", &n, &total) == 2 && n >= 100) return true;
        return false;
      },
      "a status line \" pass 2, picture N of 1000\" with N of 100 or more", waitbound, 1000);
  EXPECT_EQ(interrupt(pid), 3);
  ASSERT_TRUE(inpass2);
  EXPECT_FALSE(scratchleft(pf));
  std::string why;
  ASSERT_TRUE(decodesclean(out, &why)) << why;
  const size_t frames = probetypes(out).size();
  EXPECT_GE(frames, 90u);
  EXPECT_LT(frames, 1000u);
  const std::string s = readfile(out);
  EXPECT_EQ(s.substr(s.size() - 4), std::string("\0\0\1\xB7", 4));
  EXPECT_NE(pf.read("out.log").find("\n WARNING, pass 2 stopped: the stream holds the first " +
                                    std::to_string(frames) + " of 1000 frames, in whole GOPs\n"),
            std::string::npos);
}

// The progress line of the loops that code a GOP again (the second pass; one pass of "-cq_maxbitrate")
// counts the pictures of the GOPs they accepted: it only rises, a GOP at a time, and ends at the
// clip's last picture (today, with a maximum bitrate that sends GOPs back, the second pass's
// line reached "picture 200 of 200" and fell back to 186, and a stop there left 185 frames).
TEST(twopassoutside, theprogresslinecountsonlyacceptedgops) {
  progfolder pf;
  pf.write("clip.avs", "TestPattern(length=200, width=352, height=288, fps=25, cut=100)\n");
  struct modecase {
    std::vector<std::string> args;
    const char* lead;  // of the loop's lines
  };
  for (const modecase& m : {modecase{{"-b", "1500", "-maxbitrate", "2000"}, " pass 2, picture "},
                            modecase{{"-cq_maxbitrate", "2", "-maxbitrate", "2000"}, " pass 1, picture "}}) {
    SCOPED_TRACE(m.lead);
    std::vector<std::string> a{"-i", "clip.avs", "-o", "out.m2v"};
    a.insert(a.end(), m.args.begin(), m.args.end());
    const runresult r = pf.ostrel(a, {"OSTREL_STATUSLINES=all"});
    ASSERT_EQ(r.status == 0 || r.status == 6, true) << described(r);
    std::vector<int> counts;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) {
      int n = 0, total = 0;
      if (l.rfind(m.lead, 0) == 0 && std::sscanf(l.c_str() + std::string(m.lead).size(), "%d of %d", &n, &total) == 2)
        counts.push_back(n);
    }
    ASSERT_FALSE(counts.empty()) << r.out.substr(0, 3000);
    EXPECT_EQ(counts.back(), 200);
    for (size_t k = 1; k < counts.size(); ++k)
      EXPECT_GT(counts[k], counts[k - 1]) << "line " << k << " of the loop: " << counts[k - 1] << " then " << counts[k];
    // A GOP at a time: as many lines as the stream has GOP headers.
    const std::string stream = pf.read("out.m2v");
    size_t gops = 0;
    for (size_t at = stream.find(std::string("\0\0\1\xB8", 4)); at != std::string::npos;
         at = stream.find(std::string("\0\0\1\xB8", 4), at + 1))
      ++gops;
    EXPECT_EQ(counts.size(), gops);
  }
}

// 130,000 one-frame GOPs ("-gop 1 0") through both passes: every GOP planned, coded and counted.
TEST(twopassoutside, onehundredthirtythousandgops) {
  if (sanitized) GTEST_SKIP() << "heavy; the 130,000-GOP plan runs in-process in this build";
  progfolder pf;
  pf.write("clip.avs",
           "BlankClip(length=130000, width=32, height=32, fps=25, color_yuv=8421504)\n");
  runresult r = pf.ostrel({"-i", "clip.avs", "-o", "out.m2v", "-b", "1000", "-maxbitrate", "4000",
                           "-gop", "1", "0", "-log", "out.log"});
  ASSERT_EQ(r.status, 0) << described(r);
  const std::vector<std::string> log = linesof(pf.read("out.log"));
  EXPECT_EQ(figure(log, "nr. of gops:                "), 130000);
  EXPECT_EQ(figure(log, "nr. of I-frames:            "), 130000);
  EXPECT_EQ(figure(log, "bitrate set to:                 "), 1000);
  std::string why;
  EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
  EXPECT_FALSE(scratchleft(pf));
}

// Driven far under its plan (a flat clip planned at 3,000 kbit/s) for more than 120 GOPs, the
// second pass re-anchors the plan: the INFO line in the log, the status text in the window.
TEST(twopassoutside, farunderplanreanchors) {
  progfolder pf;
  pf.write("clip.avs", "BlankClip(length=200, width=64, height=64, fps=25, color_yuv=8421504)\n");
  runresult r = pf.ostrel({"-i", "clip.avs", "-o", "out.m2v", "-b", "3000", "-maxbitrate", "8000",
                           "-gop", "1", "0", "-log", "out.log"});
  ASSERT_EQ(r.status, 0) << described(r);
  const std::regex logline(R"( \*\*\* INFO, adjusting average bitrate:  -?[0-9]+\.[0-9]{2}  %)");
  const std::regex statusline(R"( adjusting average bitrate:  -?[0-9]+\.[0-9]{2}  %)");
  int logged = 0, shown = 0;
  for (const std::string& l : linesof(pf.read("out.log"))) logged += std::regex_match(l, logline);
  for (const std::string& l : linesof(r.out)) shown += std::regex_match(l, statusline);
  EXPECT_EQ(logged, 1);
  EXPECT_EQ(shown, 1);
  std::string why;
  EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
}

// Rate accuracy on 500 frames of 720x576 of three kinds made with ffmpeg, at 5,000 and 3,000
// kbit/s under 8,000: the bitrate of the file (its size x 8 x 25 / 500) beside the log's average.
// Calm detail (a slow fractal zoom) and fast motion (a test picture panning 14 and 7 pixels a
// frame) land within 3 %; heavy noise (the fractal with grain of about 6.6 levels) is only
// reported: its quantisers at the plan's feedback bounds leave it under its target.
TEST(twopassoutside, rateaccuracy) {
  if (sanitized) GTEST_SKIP() << "heavy (six runs of 500 pictures); not a sanitizer case";
  progfolder pf;
  struct kind {
    const char* name;
    std::vector<std::string> make;  // ffmpeg arguments that write clip.y4m
    bool within3;
  } kinds[] = {
      {"calm", {"-f", "lavfi", "-i", "mandelbrot=size=720x576:rate=25"}, true},
      {"fast",
       {"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25,scroll=horizontal=0.02:vertical=0.013"},
       true},
      {"noise", {"-i", pf.path("calm.y4m"), "-vf", "noise=alls=12:allf=t"}, false},
  };
  pf.write("clip.avs", "Y4MSource(\"clip.y4m\")\n");
  for (const kind& k : kinds) {
    std::vector<std::string> a = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    a.insert(a.end(), k.make.begin(), k.make.end());
    for (const char* s : {"-frames:v", "500", "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe"})
      a.push_back(s);
    a.push_back(pf.path(std::string(k.name) == "calm" ? "calm.y4m" : "clip.y4m"));
    runresult g = runcommand(a);
    ASSERT_EQ(g.status, 0) << g.err;
    if (std::string(k.name) == "calm") fs::copy_file(pf.path("calm.y4m"), pf.path("clip.y4m"));
    for (int kbits : {5000, 3000}) {
      pf.write("out.log", "");
      runresult r = pf.ostrel({"-i", "clip.avs", "-o", "out.m2v", "-b", std::to_string(kbits),
                               "-maxbitrate", "8000", "-log", "out.log"});
      ASSERT_EQ(r.status, 0) << described(r);
      const double rate = double(fs::file_size(pf.path("out.m2v"))) * 8.0 * 25.0 / 500.0 / 1000.0;
      const long long logged = figure(linesof(pf.read("out.log")), "average bitrate:            ");
      std::printf("%-5s %d kbit/s: file %.1f kbit/s (%+.2f %%), log average bitrate: %lld\n",
                  k.name, kbits, rate, 100.0 * (rate - kbits) / kbits, logged);
      if (k.within3) {
        EXPECT_NEAR(rate, kbits, 0.03 * kbits) << k.name;
      }
      EXPECT_NEAR(double(logged), rate, 0.005 * rate) << k.name;
      std::string why;
      EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
    }
  }
}
