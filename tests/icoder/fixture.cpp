/*
 * Sets up an encoder run by hand for the coder tests and reads its streams back. SetUp makes a
 * folder per test; prepare resets the global settings, derives the geometry, loads the default
 * matrices with their reciprocals, allocates the frame store and opens the stream unit; encode
 * hands a picture generator to the frame ring's source for one pass; TearDown resets the shared
 * run flags and removes the folder. The picture generators read width and displayheight from the
 * global settings, so they work only after prepare. Written streams are checked by scanning for 00
 * 00 01 start codes and taking fixed bit fields from the bytes after them, or by decoding with
 * ffmpeg.
 */
#include "tests/icoder/fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "encoder/coding/codingerror.h"
#include "encoder/coding/headers.h"
#include "encoder/coding/transform.h"
#include "encoder/control/control.h"
#include "encoder/control/framestore.h"
#include "encoder/control/settings.h"
#include "encoder/control/units.h"
#include "encoder/motion/cpu.h"
#include "encoder/passes/framering.h"
#include "platform/clock.h"
#include "platform/queue.h"
#include "tests/support/blackbox.h"

namespace fs = std::filesystem;

namespace {

// MPEG-2 default intra matrix, raster order (the stream then carries no matrix).
const int16_t defaultintra[64] = {
     8, 16, 19, 22, 26, 27, 29, 34,
    16, 16, 22, 24, 27, 29, 34, 37,
    19, 22, 26, 27, 29, 34, 34, 38,
    22, 22, 26, 27, 29, 34, 37, 40,
    22, 26, 27, 29, 32, 35, 40, 48,
    26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69,
    27, 29, 35, 38, 46, 56, 69, 83};

// Maps an MPEG-2 frame_rate_code to frames per second; any code outside 1..6 falls back to 25, the
// same as code 3.
double rateofcode(int code) {
  switch (code) {
    case 1: return 24000.0 / 1001.0;
    case 2: return 24.0;
    case 3: return 25.0;
    case 4: return 30000.0 / 1001.0;
    case 5: return 30.0;
    case 6: return 50.0;
    default: return 25.0;
  }
}

// 16-bit reciprocal 65536 / w; weight 1 is capped at 65535 because 65536 does not fit, e.g. weight
// 16 gives 4096 and weight 19 gives 3449.
uint16_t recipof(int w) { return w == 1 ? 65535 : uint16_t(65536 / w); }

}  // namespace

picturefn flatpicture(uint8_t yv, uint8_t uv, uint8_t vv) {
  return [=](int, uint8_t* y, uint8_t* u, uint8_t* v) {
    const int w = settings.width, h = settings.displayheight;
    std::fill(y, y + w * h, yv);
    std::fill(u, u + w * h / 4, uv);
    std::fill(v, v + w * h / 4, vv);
  };
}

picturefn naturalpicture() {
  return [](int f, uint8_t* y, uint8_t* u, uint8_t* v) {
    const int w = settings.width, h = settings.displayheight;
    // The seed depends only on the frame number, so a frame is the same in every run and every
    // call.
    uint32_t seed = 12345u + uint32_t(f) * 7919u;
    auto noise = [&seed] {
      // Linear congruential step; the top byte mod 7, minus 3, gives noise in -3..3.
      seed = seed * 1664525u + 1013904223u;
      return int((seed >> 24) % 7) - 3;
    };
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        // A horizontal ramp from 30 towards 200 that slides 3 pixels per frame, plus up to 20
        // downwards; e.g. column 0, row 0, frame 0 gives 30 before texture and noise.
        double g = 30.0 + 170.0 * (c + 3 * f) / w + 20.0 * r / h;
        double t = 18.0 * std::sin((c + 2 * f) * 0.21) * std::cos(r * 0.17);
        int val = int(std::lround(g + t)) + noise();
        y[r * w + c] = uint8_t(std::clamp(val, 0, 255));
      }
    // Chroma planes are half width and half height with pitch w / 2, as 4:2:0 takes them.
    for (int r = 0; r < h / 2; ++r)
      for (int c = 0; c < w / 2; ++c) {
        u[r * (w / 2) + c] = uint8_t(std::clamp(90 + 60 * c / (w / 2) + noise(), 0, 255));
        v[r * (w / 2) + c] = uint8_t(std::clamp(170 - 50 * r / (h / 2) + noise(), 0, 255));
      }
  };
}

picturefn noisepicture(uint32_t seed) {
  return [seed](int f, uint8_t* y, uint8_t* u, uint8_t* v) {
    // seed + f makes frames differ from each other while each one repeats exactly.
    std::mt19937 rng(seed + uint32_t(f));
    const int w = settings.width, h = settings.displayheight;
    for (int i = 0; i < w * h; ++i) y[i] = uint8_t(rng());
    for (int i = 0; i < w * h / 4; ++i) {
      u[i] = uint8_t(rng());
      v[i] = uint8_t(rng());
    }
  };
}

int hostlevel() {
  cpuidwords w;
  cpuinfo(&w);
  return cpulevelof(w);
}

std::vector<kernelchoice> hostkernelchoices() {
  std::vector<kernelchoice> c;
  // hostlevel() is the loop's bound; a level gets a second choice with AVX2 off only where
  // widetransform reports the AVX2 path for it.
  for (int level = 1; level <= hostlevel(); ++level) {
    c.push_back({level, false, "level " + std::to_string(level)});
    if (widetransform(level, false, avx2usable()))
      c.push_back({level, true, "level " + std::to_string(level) + " without AVX2"});
  }
  return c;
}

void coderun::SetUp() {
  setclockscale(0);
  // The process id and test name keep parallel processes and tests out of each other's folder.
  dir = testing::TempDir() + "/icoder-" + std::to_string(getpid()) + "-" +
        testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::create_directories(dir);
  m2v = dir + "/out.m2v";
}

void usesource(const picturefn& pic) {
  if (!pic) {
    ringsource = nullptr;
    return;
  }
  // The ring source returns a status, so the wrapper reports 0 after filling the planes.
  ringsource = [pic](int f, uint8_t* y, uint8_t* u, uint8_t* v) {
    pic(f, y, u, v);
    return 0;
  };
}

void coderun::TearDown() {
  // The source is cleared before units close and frames are freed, so nothing feeds a ring that is
  // going away; the flags return to their values outside a run.
  usesource(nullptr);
  closerununits();
  freeframes();
  clearqueue();
  clearcodingerror();
  keeprunning = true;
  errorflag = false;
  abortlatched = false;
  nextstep = 0;
  runstate = 0;
  showwindow = true;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void coderun::prepare(const runsetup& r, const std::string& stream) {
  // A fresh record, so no field set by an earlier test carries over.
  settings = settingsrec{};
  settingsrec& st = settings;
  st.width = r.width;
  st.height = r.height;
  st.displayheight = r.height;
  // 1080 lines are coded as 1088 (68 macroblock rows); displayheight stays 1080 for the
  // generators.
  if (st.height == 1080) st.height = 1088;
  st.dcprec = r.dcprec;
  st.interlaced = r.interlaced;
  st.pulldown = r.pulldown;
  st.closedgops = r.closedgops;
  st.noscd = r.noscd;
  st.seqendcode = r.seqendcode;
  st.frameratecode = r.frameratecode;
  st.framerate = rateofcode(r.frameratecode);
  st.aspect = 2;
  st.goplength = r.goplength;
  st.autogop = false;
  st.bframes = 0;
  st.passmode = 1;
  st.cqmode = true;
  st.cqvalue = r.cq;
  st.firstframe = 0;
  st.lastframe = r.frames - 1;
  st.clipframes = r.frames;
  st.framecount = r.frames;
  st.simdlevel = r.simdlevel ? r.simdlevel : hostlevel();
  st.logfileon = r.logfile;
  st.chromawidth = st.width / 2;
  st.chromaheight = st.height / 2;
  // For 720 x 576: 45 x 36 macroblocks, 1620 in all, luma 414720 and chroma 103680 samples.
  st.mbcols = st.width / 16;
  st.mbrows = st.height / 16;
  st.lumasize = st.width * st.height;
  st.chromasize = st.lumasize / 4;
  st.mbcount = st.lumasize / 256;
  st.searchxmax = st.width - 16;
  st.searchymax = st.height - 16;
  st.lumapitch = st.width;
  st.chromapitch = st.width / 2;
  // E.g. 1280 x 720 is level 2, 720 x 576 level 1, 1920 wide level 3.
  st.level = st.width > 1440 ? 3 : st.width <= 720 && st.height <= 576 ? 1 : 2;
  padcodedheight();
  // E.g. goplength 12 gives 13 slots and a ring of 27 frames.
  st.slotcount = r.goplength + 1;
  st.ringsize = 2 * r.goplength + 3;
  setdctmode(st.simdlevel, !r.noavx2 && widetransform(st.simdlevel, false, avx2usable()));
  setcpumode(st.simdlevel);
  // Load flags stay 0, so the headers carry no matrix and the decoder uses these same defaults.
  for (int i = 0; i < 64; ++i) {
    quantmatrices.intra[i] = defaultintra[i];
    quantmatrices.nonintra[i] = 16;
    quantrecip.intra[i] = recipof(defaultintra[i]);
    quantrecip.nonintra[i] = recipof(16);
  }
  basematrices = quantmatrices;
  loadintramatrix = loadnonintramatrix = 0;
  initheaders();
  // A failed ASSERT here returns from prepare only, leaving the rest of the run unset.
  ASSERT_EQ(allocframes(), 0);
  ASSERT_TRUE(unitopen(unitstream, stream.empty() ? m2v : stream, unitnew));
  if (r.logfile) {
    ASSERT_TRUE(unitopen(unitlog, dir + "/out.log", unitnew));
  }
  clearcodingerror();
  keeprunning = true;
  errorflag = false;
  abortlatched = false;
  nextstep = 0;
  runstate = 0;
  // The same flags TearDown resets, but with the window off for the test's run.
  showwindow = false;
}

// Turns the constant-quantiser setup into a two-pass bitrate run; call it after prepare, which it
// does not undo.
std::string coderun::preparestats(int bframes, int kbitrate, int kmaxbitrate) {
  settingsrec& st = settings;
  st.passmode = 2;
  st.cqmode = false;
  st.cqvalue = 4.0f;
  st.bframes = bframes;
  st.bitrate = kbitrate * 1000;
  st.maxbitrate = kmaxbitrate * 1000;
  st.bppclass = 3;
  st.vbvsize = 1743258;
  // E.g. 250 frames at 25 frames/s give 10 seconds.
  st.duration = st.framecount / st.framerate;
  std::fill(std::begin(zonefactors), std::end(zonefactors), 1.0f);  // the settings' preset
  const std::string dbs = dir + "/KJ01.dbs";
  // EXPECT_TRUE lets the test go on with the path even when the open fails.
  EXPECT_TRUE(unitopen(unitstats, dbs, unitnew));
  return dbs;
}

void coderun::encode(const picturefn& pic) {
  usesource(pic);
  pass1thread(&statusblock);
  usesource(nullptr);
}

void coderun::encodeclip(const runsetup& r, const picturefn& pic) {
  prepare(r);
  encode(pic);
  // Closing the stream flushes it so the file is complete before it is read back.
  unitclose(unitstream);
}

std::vector<uint8_t> readbytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A missing file yields an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<uint8_t> decodeyuv(const std::string& m2v, std::string* why) {
  std::string out = m2v + ".yuv";
  // Decodes to a .yuv file beside the stream; a non-zero exit returns empty with ffmpeg's error
  // text in why.
  runresult r = runcommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", m2v, "-f", "rawvideo",
                            "-pix_fmt", "yuv420p", out});
  if (r.status != 0) {
    if (why) *why = r.err;
    return {};
  }
  return readbytes(out);
}

std::vector<streamitem> startcodes(const std::vector<uint8_t>& s) {
  std::vector<streamitem> v;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      v.push_back({s[i + 3], i});
      i += 3;
    }
  return v;
}

std::vector<int> slicequants(const std::vector<uint8_t>& s, int p) {
  std::vector<int> q;
  int picture = -1;
  for (const streamitem& it : startcodes(s)) {
    // Picture start code 00 advances the picture count; slice codes 01..AF number the slice row.
    if (it.code == 0x00) ++picture;
    else if (picture == p && it.code >= 0x01 && it.code <= 0xAF && it.offset + 4 < s.size()) {
      if (int(q.size()) < it.code) q.resize(it.code, 0);
      // quantiser_scale_code is the top 5 bits of the byte after the slice code; rows never seen
      // stay 0.
      q[it.code - 1] = s[it.offset + 4] >> 3;
    }
  }
  return q;
}

std::vector<std::pair<int, int>> pictureheaders(const std::vector<uint8_t>& s) {
  std::vector<std::pair<int, int>> v;
  for (const streamitem& it : startcodes(s))
    if (it.code == 0x00 && it.offset + 6 < s.size()) {
      uint32_t w = (uint32_t(s[it.offset + 4]) << 8) | s[it.offset + 5];
      // Ten bits of temporal_reference then three of picture_coding_type, e.g. bytes 00 48 give
      // reference 1, type 1.
      v.push_back({int(w >> 6), int((w >> 3) & 7)});
    }
  return v;
}

std::vector<int> gopclosedflags(const std::vector<uint8_t>& s) {
  std::vector<int> v;
  for (const streamitem& it : startcodes(s))
    if (it.code == 0xB8 && it.offset + 8 < s.size()) {
      // time_code 25 bits, then closed_gop: bit 25 of the 32 bits after the start code.
      uint32_t w = (uint32_t(s[it.offset + 4]) << 24) | (uint32_t(s[it.offset + 5]) << 16) |
                   (uint32_t(s[it.offset + 6]) << 8) | s[it.offset + 7];
      v.push_back(int((w >> 6) & 1));
    }
  return v;
}
