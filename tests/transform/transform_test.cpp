// The block kernels: every form the host runs equals the plain C++ reference bit for bit
// (levels, pattern byte, reconstruction, nothing written outside them), the fixed values of
// flat blocks, and the dequantisation and inverse transform against an independent
// implementation of the MPEG-2 rules. Seeds are printed; OSTREL_SEED=n repeats a run.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "encoder/coding/transform.h"
#include "tests/transform/kernelpaths.h"

namespace {

constexpr uint8_t canary = 0xA5;
constexpr int16_t levelcanary = 0x5A5A;
constexpr int guard = 32;  // bytes of canary before and after every output

uint32_t testseed() {
  static uint32_t seed = [] {
    const char* s = std::getenv("OSTREL_SEED");
    uint32_t v = s ? uint32_t(std::strtoul(s, nullptr, 10)) : std::random_device{}();
    std::printf("transform kernels: seed %u (OSTREL_SEED=%u repeats this run)\n", v, v);
    return v;
  }();
  return seed;
}

// The caller's matrix state: weights and their reciprocals, 16-byte aligned.
struct matrix {
  alignas(16) int16_t w[64];
  alignas(16) uint16_t r[64];
  void set(int i, int weight, bool startup) {
    w[i] = int16_t(weight);
    // At start-up floor(65536 / w) (65535 for a weight of 1); after a rescale 65535 / w.
    r[i] = uint16_t(startup ? (weight == 1 ? 65535 : 65536 / weight) : 65535 / weight);
  }
  void flat(int weight, bool startup) {
    for (int i = 0; i < 64; i++) set(i, weight, startup);
  }
};

// Planes and outputs of one call, with canaries around every output.
struct callbuffers {
  int32_t stride = 0, rows = 0;
  std::vector<uint8_t> src;        // intra source / prediction plane
  std::vector<int16_t> resid;      // residual plane (16-byte aligned rows)
  std::vector<uint8_t> plane;      // mode-2 destination, guard bytes on both ends
  alignas(16) uint8_t block[guard + 64 + guard];
  alignas(16) int16_t levels[guard + 64 + guard];
  uint8_t pattern = 0;

  void alloc(int32_t s, int32_t r) {
    stride = s;
    rows = r;
    src.assign(size_t(s) * r, 0);
    resid.assign(size_t(s) * r + 8, 0);
    plane.assign(size_t(s) * r + 2 * guard, canary);
    std::memset(block, canary, sizeof block);
    for (auto& l : levels) l = levelcanary;
  }
  // The residual plane as the 16-byte forms need it: aligned start.
  int16_t* residbase() {
    auto a = reinterpret_cast<uintptr_t>(resid.data());
    return resid.data() + ((16 - a % 16) % 16) / 2;
  }
  uint8_t* dest(int32_t mode) { return mode == 1 ? block + guard : plane.data() + guard; }
  int16_t* levelout() { return levels + guard; }
};

struct callargs {
  int32_t x = 0, y = 0, q = 1, dcprec = 0, bitno = 0, mode = 0;
  bool intra = true;
};

void run(intrakernel ik, interkernel ek, callbuffers& b, const matrix& m, const callargs& a) {
  if (a.intra)
    ik(b.src.data(), a.x, a.y, b.stride, b.levelout(), m.w, m.r, a.q, a.dcprec, b.dest(a.mode),
       a.mode);
  else
    ek(b.residbase(), b.src.data(), a.x, a.y, b.stride, b.levelout(), m.w, m.r, a.q, a.bitno,
       &b.pattern, b.dest(a.mode), a.mode);
}

std::string describe(const callargs& a) {
  char t[160];
  std::snprintf(t, sizeof t, "%s x=%d y=%d q=%d dcprec=%d bit=%d mode=%d seed=%u",
                a.intra ? "intra" : "inter", a.x, a.y, a.q, a.dcprec, a.bitno, a.mode,
                testseed());
  return t;
}

// Runs the reference and every form on copies of b; all outputs and canaries must agree.
void checkforms(const callbuffers& b, const matrix& m, const callargs& a, const char* what) {
  callbuffers ref = b;
  run(intrablock_c, interblock_c, ref, m, a);
  // The reference itself writes nothing outside its outputs.
  for (int i = 0; i < guard; i++) {
    ASSERT_EQ(ref.levels[i], levelcanary);
    ASSERT_EQ(ref.levels[guard + 64 + i], levelcanary);
    ASSERT_EQ(ref.block[i], canary);
    ASSERT_EQ(ref.block[guard + 64 + i], canary);
    ASSERT_EQ(ref.plane[i], canary);
    ASSERT_EQ(ref.plane[ref.plane.size() - 1 - i], canary);
  }
  for (const auto& f : hostforms()) {
    callbuffers t = b;
    f.select();
    run(f.intra, f.inter, t, m, a);
    kernelform::done();
    for (int i = 0; i < guard + 64 + guard; i++)
      ASSERT_EQ(t.levels[i], ref.levels[i])
          << f.name << " level " << i - guard << ", " << what << ", " << describe(a);
    ASSERT_EQ(t.pattern, ref.pattern) << f.name << " pattern, " << what << ", " << describe(a);
    ASSERT_EQ(0, std::memcmp(t.block, ref.block, sizeof t.block))
        << f.name << " block, " << what << ", " << describe(a);
    for (size_t i = 0; i < t.plane.size(); i++)
      ASSERT_EQ(t.plane[i], ref.plane[i])
          << f.name << " plane byte " << long(i) - guard << ", " << what << ", " << describe(a);
  }
}

// ---- Random blocks ------------------------------------------------------------------------

TEST(transformkernels, randomblocksmatchreference) {
  std::mt19937 rng(testseed());
  auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  matrix m;
  callbuffers b;
  for (int iter = 0; iter < 6000; iter++) {
    int32_t stride = 8 * uni(1, 10);
    b.alloc(stride, uni(8, 24));
    callargs a;
    a.intra = iter % 2 == 0;
    a.x = a.intra ? uni(0, stride - 8) : 8 * uni(0, stride / 8 - 1);
    a.y = uni(0, b.rows - 8);
    a.q = uni(1, 112);
    a.dcprec = uni(0, 3);
    a.bitno = uni(0, 5);
    a.mode = uni(-1, 3);
    b.pattern = uint8_t(uni(0, 255));
    bool startup = uni(0, 1);
    // Matrices: random, flat, or the fine end (weights near 1) that gives large levels.
    int kind = uni(0, 2);
    for (int i = 0; i < 64; i++)
      m.set(i, kind == 0 ? uni(1, 255) : kind == 1 ? 16 : uni(1, 4), startup);
    // Samples: uniform noise, or a smooth ramp with a little noise.
    int amp = uni(0, 1) ? 255 : uni(1, 40);
    for (auto& s : b.src) s = uint8_t(uni(0, 255));
    int16_t* r = b.residbase();
    for (int32_t yy = 0; yy < b.rows; yy++)
      for (int32_t xx = 0; xx < stride; xx++) r[yy * stride + xx] = int16_t(uni(-amp, amp));
    checkforms(b, m, a, "random");
    if (HasFatalFailure()) return;
  }
}

// ---- Blocks against the plane edges, guard pages behind ------------------------------------

// count bytes that start right after (atend false) or end right before (atend true) a page
// that may not be touched.
struct guardedbytes {
  size_t page = size_t(sysconf(_SC_PAGESIZE)), span = 0;
  uint8_t* base = nullptr;
  uint8_t* p = nullptr;
  guardedbytes(size_t count, bool atend) {
    size_t data = (count + page - 1) / page * page;
    span = data + 2 * page;
    base = static_cast<uint8_t*>(
        mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base, page, PROT_NONE);
    mprotect(base + page + data, page, PROT_NONE);
    p = atend ? base + page + data - count : base + page;
  }
  ~guardedbytes() { munmap(base, span); }
};

TEST(transformkernels, blocksattheplaneedges) {
  constexpr int32_t stride = 24, rows = 16;
  std::mt19937 rng(testseed() + 2);
  matrix m;
  for (int i = 0; i < 64; i++) m.set(i, 1 + int(rng() % 40), true);
  auto forms = hostforms();
  forms.insert(forms.begin(), kernelform{"c", 0, intrablock_c, interblock_c});
  for (bool atend : {false, true}) {
    guardedbytes src(stride * rows, atend), pred(stride * rows, atend), dst(stride * rows, atend);
    guardedbytes res(stride * rows * 2, atend);
    auto* resid = reinterpret_cast<int16_t*>(res.p);
    for (int i = 0; i < stride * rows; i++) {
      src.p[i] = uint8_t(rng());
      pred.p[i] = uint8_t(rng());
      resid[i] = int16_t(int(rng() % 511) - 255);
    }
    // The first block of the plane, or the last one.
    int32_t x = atend ? stride - 8 : 0, y = atend ? rows - 8 : 0;
    alignas(16) int16_t wantlev[64], lev[64];
    std::vector<uint8_t> wantplane;
    uint8_t wantpat = 0;
    for (bool intra : {true, false}) {
      for (const auto& f : forms) {
        std::memset(dst.p, canary, stride * rows);
        uint8_t pat = 0;
        f.select();
        if (intra)
          f.intra(src.p, x, y, stride, lev, m.w, m.r, 6, 1, dst.p, 2);
        else
          f.inter(resid, pred.p, x, y, stride, lev, m.w, m.r, 6, 3, &pat, dst.p, 2);
        kernelform::done();
        std::vector<uint8_t> plane(dst.p, dst.p + stride * rows);
        if (f.name == "c") {
          std::memcpy(wantlev, lev, sizeof lev);
          wantplane = plane;
          wantpat = pat;
          continue;
        }
        EXPECT_EQ(0, std::memcmp(lev, wantlev, sizeof lev)) << f.name << " levels";
        EXPECT_EQ(plane, wantplane) << f.name << " plane";
        EXPECT_EQ(pat, wantpat) << f.name << " pattern";
      }
    }
  }
}

// The 8-byte forms take their operands at any address (here every even offset in 16 bytes).
TEST(transformkernels, eightbyteformsneednoalignment) {
  std::mt19937 rng(testseed() + 3);
  alignas(16) uint8_t raw[6][256];
  for (int iter = 0; iter < 400; iter++) {
    callbuffers b;
    b.alloc(16, 16);
    matrix m;
    for (int i = 0; i < 64; i++) m.set(i, 1 + int(rng() % 255), iter % 2);
    for (auto& s : b.src) s = uint8_t(rng());
    for (int i = 0; i < 16 * 16; i++) b.residbase()[i] = int16_t(int(rng() % 511) - 255);
    callargs a;
    a.intra = iter % 2;
    a.q = 1 + int(rng() % 112);
    a.dcprec = int(rng() % 4);
    a.bitno = int(rng() % 6);
    a.mode = 1;
    a.x = 1 + int(rng() % 7);
    a.y = int(rng() % 8);
    callbuffers ref = b;
    run(intrablock_c, interblock_c, ref, m, a);
    int off = 2 * (iter % 8) + 2;  // never 16-byte aligned
    auto* w = reinterpret_cast<int16_t*>(raw[0] + off);
    auto* r = reinterpret_cast<uint16_t*>(raw[1] + off);
    auto* lev = reinterpret_cast<int16_t*>(raw[2] + off);
    auto* res = reinterpret_cast<int16_t*>(raw[3] + off);
    uint8_t* dst = raw[4] + off + 1;
    std::memcpy(w, m.w, 128);
    std::memcpy(r, m.r, 128);
    for (int k = 0; k < 8; k++)  // the residual block alone, rows 8 apart
      std::memcpy(res + 8 * k, b.residbase() + (a.y + k) * 16 + a.x, 16);
    // The prediction block, moved to match the residual's new position (0, 0), stride 8.
    uint8_t predblk[64];
    for (int k = 0; k < 8; k++) std::memcpy(predblk + 8 * k, &b.src[(a.y + k) * 16 + a.x], 8);
    for (const auto& f : hostforms()) {
      if (f.intra != intrablock_mmx && f.intra != intrablockmmx) continue;
      uint8_t pat = b.pattern;
      std::memset(raw[2], 0, sizeof raw[2]);
      if (a.intra)
        f.intra(b.src.data(), a.x, a.y, 16, lev, w, r, a.q, a.dcprec, dst, 1);
      else
        f.inter(res, predblk, 0, 0, 8, lev, w, r, a.q, a.bitno, &pat, dst, 1);
      ASSERT_EQ(0, std::memcmp(lev, ref.levelout(), 128)) << f.name << " " << describe(a);
      ASSERT_EQ(0, std::memcmp(dst, ref.dest(1), 64)) << f.name << " " << describe(a);
      if (!a.intra) {
        ASSERT_EQ(pat, ref.pattern) << f.name;
      }
    }
  }
}

// ---- Extreme blocks at every weight and quantiser ---------------------------------------

enum pattern { flat0, flat255, checker, antichecker };

void fillintra(callbuffers& b, const callargs& a, pattern p) {
  for (int k = 0; k < 8; k++)
    for (int c = 0; c < 8; c++) {
      uint8_t v = p == flat0 ? 0 : p == flat255 ? 255 : ((k + c + (p == antichecker)) & 1) * 255;
      b.src[size_t(a.y + k) * b.stride + a.x + c] = v;
    }
}

void fillinter(callbuffers& b, const callargs& a, pattern p, uint8_t pred) {
  int16_t* r = b.residbase();
  for (int k = 0; k < 8; k++)
    for (int c = 0; c < 8; c++) {
      bool high = p == flat255 || (p != flat0 && ((k + c + (p == antichecker)) & 1));
      int16_t v = high ? 255 : -255;
      r[(a.y + k) * b.stride + a.x + c] = v;
      b.src[size_t(a.y + k) * b.stride + a.x + c] = pred;
    }
}

TEST(transformkernels, extremeblocksateveryweightandquantiser) {
  matrix m;
  callbuffers b;
  b.alloc(24, 16);
  for (int weight = 1; weight <= 255; weight++) {
    for (int q = 1; q <= 112; q++) {
      bool startup = (weight + q) % 2;
      m.flat(weight, startup);
      callargs a;
      a.x = 8;
      a.y = 4;
      a.q = q;
      a.dcprec = (weight + q) % 4;
      a.bitno = q % 6;
      for (pattern p : {flat0, flat255, checker, antichecker}) {
        a.intra = true;
        a.mode = 2;
        fillintra(b, a, p);
        checkforms(b, m, a, "extreme intra");
        a.intra = false;
        a.mode = 1 + q % 2;
        fillinter(b, a, p, uint8_t(p == flat0 ? 255 : p == flat255 ? 0 : 128));
        checkforms(b, m, a, "extreme residual");
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Intra blocks at every DC precision and mode, every flat value.
TEST(transformkernels, flatintrablocksateveryprecision) {
  matrix m;
  m.flat(16, true);
  callbuffers b;
  b.alloc(16, 8);
  for (int v = 0; v <= 255; v++)
    for (int p = 0; p <= 3; p++)
      for (int mode = 0; mode <= 2; mode++) {
        callargs a;
        a.q = 1 + (v % 31);
        a.dcprec = p;
        a.mode = mode;
        std::memset(b.src.data(), v, b.src.size());
        checkforms(b, m, a, "flat intra");
        if (HasFatalFailure()) return;
      }
}

// ---- Fixed values --------------------------------------------------------------------------

struct flatcase {
  int value, dcprec, dclevel;
};

TEST(transformkernels, flatintravalues) {
  const flatcase cases[] = {
      {255, 0, 127}, {255, 1, 254}, {255, 2, 508}, {255, 3, 1016},
      {0, 0, -128},  {0, 1, -256},  {0, 2, -512},  {0, 3, -1024},
      {1, 0, -127},  {1, 1, -254},  {1, 2, -508},  {1, 3, -1016},
      {128, 0, 0},   {128, 3, 0},
  };
  matrix m;
  m.flat(16, true);
  for (const auto& f : hostforms())
    for (const auto& c : cases) {
      callbuffers b;
      b.alloc(16, 8);
      std::memset(b.src.data(), c.value, b.src.size());
      callargs a;
      a.q = 4;
      a.dcprec = c.dcprec;
      a.mode = 1;
      f.select();
      run(f.intra, f.inter, b, m, a);
      kernelform::done();
      EXPECT_EQ(b.levelout()[0], c.dclevel) << f.name << " value " << c.value;
      for (int i = 1; i < 64; i++) EXPECT_EQ(b.levelout()[i], 0) << f.name << " AC " << i;
      for (int i = 0; i < 64; i++)
        ASSERT_EQ(b.dest(1)[i], c.value) << f.name << " value " << c.value << " p " << c.dcprec;
      EXPECT_EQ(dctscratch[0][0], 8 * (c.value - 128)) << "F[0][0] of a flat block";
    }
}

// DC rounding is half away from zero: a block of 254s and 255s has F[0][0] = 1012, one of 1s
// and 2s -1012.
TEST(transformkernels, dcroundsawayfromzero) {
  const int want[2][4] = {{127, 253, 506, 1012}, {-127, -253, -506, -1012}};
  matrix m;
  m.flat(16, true);
  for (const auto& f : hostforms())
    for (int neg = 0; neg < 2; neg++)
      for (int p = 0; p < 4; p++) {
        callbuffers b;
        b.alloc(8, 8);
        for (int i = 0; i < 64; i++) b.src[i] = uint8_t((neg ? 1 : 254) + (i < 32));
        callargs a;
        a.dcprec = p;
        a.q = 3;
        f.select();
        run(f.intra, f.inter, b, m, a);
        kernelform::done();
        ASSERT_EQ(dctscratch[0][0], neg ? -1012 : 1012) << f.name;
        EXPECT_EQ(b.levelout()[0], want[neg][p]) << f.name << " precision " << p;
      }
}

struct residcase {
  int residual, pred, dclevel, out;
};

TEST(transformkernels, flatresidualvalues) {
  const residcase cases[] = {{255, 0, 1020, 255}, {1, 77, 4, 78}, {0, 200, 0, 200}};
  matrix m;
  m.flat(16, true);  // reciprocal 4096
  for (const auto& f : hostforms())
    for (const auto& c : cases)
      for (int mode = 0; mode <= 2; mode++) {
        callbuffers b;
        b.alloc(16, 16);
        callargs a;
        a.intra = false;
        a.x = 8;
        a.y = 8;
        a.q = 2;
        a.bitno = 5;
        a.mode = mode;
        b.pattern = c.residual ? 0x00 : 0xFF;
        for (auto& s : b.src) s = uint8_t(c.pred);
        int16_t* r = b.residbase();
        for (int i = 0; i < 16 * 16; i++) r[i] = int16_t(c.residual);
        f.select();
        run(f.intra, f.inter, b, m, a);
        kernelform::done();
        EXPECT_EQ(b.levelout()[0], c.dclevel) << f.name;
        for (int i = 1; i < 64; i++) EXPECT_EQ(b.levelout()[i], 0) << f.name;
        EXPECT_EQ(b.pattern, c.residual ? 0x20 : 0xDF) << f.name;
        for (int k = 0; k < 8; k++)
          for (int cc = 0; cc < 8; cc++) {
            uint8_t got = mode == 1 ? b.dest(1)[8 * k + cc]
                                    : b.plane[guard + (8 + k) * 16 + 8 + cc];
            EXPECT_EQ(got, mode == 0 ? canary : c.out) << f.name << " mode " << mode;
          }
        if (mode == 0) {  // the destination is not touched at all
          for (uint8_t v : b.plane) ASSERT_EQ(v, canary);
        }
      }
}

TEST(transformkernels, levelsclipat2047) {
  // Weight 1 at quantiser 1 gives about 16 x |F|, far above 2047 for any real block.
  matrix m;
  m.flat(1, true);
  for (const auto& f : hostforms()) {
    callbuffers b;
    b.alloc(8, 8);
    std::memset(b.src.data(), 255, b.src.size());
    callargs a;
    a.mode = 0;
    a.dcprec = 3;
    for (int i = 0; i < 64; i++) b.src[i] = uint8_t((i % 8) < 4 ? 0 : 255);  // vertical edge
    f.select();
    run(f.intra, f.inter, b, m, a);
    kernelform::done();
    EXPECT_EQ(b.levelout()[1], -2047) << f.name << " a strong first horizontal term clips";
    for (int i = 1; i < 64; i++) EXPECT_LE(std::abs(b.levelout()[i]), 2047) << f.name;
  }
}

// ---- Dequantisation and reconstruction against the MPEG-2 rules ----------------------------

// The reconstruction a decoder makes from the levels the kernel wrote: ISO/IEC 13818-2 7.4
// dequantisation (intra DC times 2^(3-p); AC truncated towards zero), saturation to
// lowest..2047, mismatch control, then the inverse transform (the reference's), the output
// clipping of the kernels. Returns the 64 output samples.
std::vector<uint8_t> decoderview(const int16_t* lev, const matrix& m, const callargs& a,
                                 const uint8_t* pred, int32_t stride, int lowest) {
  alignas(16) int16_t v[64];
  bool any = false;
  for (int i = 0; i < 64; i++) any |= lev[i] != 0;
  std::vector<uint8_t> out(64);
  if (!a.intra && !any) {
    for (int i = 0; i < 64; i++) out[i] = pred[(a.y + i / 8) * stride + a.x + i % 8];
    return out;
  }
  long sum = 0;
  for (int i = 0; i < 64; i++) {
    long l = lev[i], wq = long(m.w[i]) * a.q, val;
    if (a.intra && i == 0)
      val = l * (8 >> a.dcprec);
    else if (a.intra)
      val = l * wq * 2 / 32;
    else
      val = l == 0 ? 0 : (2 * l + (l > 0 ? 1 : -1)) * wq / 32;
    if (!(a.intra && i == 0)) val = val < lowest ? lowest : val > 2047 ? 2047 : val;
    v[i] = int16_t(val);
    sum += val;
  }
  if (sum % 2 == 0) v[63] = int16_t(v[63] & 1 ? v[63] - 1 : v[63] + 1);
  idctblock_c(v);
  for (int i = 0; i < 64; i++) {
    int s = a.intra ? (v[i] < -128 ? -128 : v[i] > 127 ? 127 : v[i]) + 128
                    : pred[(a.y + i / 8) * stride + a.x + i % 8] + v[i];
    out[i] = uint8_t(s < 0 ? 0 : s > 255 ? 255 : s);
  }
  return out;
}

// A square wave of frequency (u, v) at full amplitude plus noise in both the samples and the
// residual: a large coefficient where the dequantiser saturates.
void squarewave(callbuffers& b, int u, int v, int noise) {
  std::mt19937 rng(u * 8 + v + 64 * noise);
  for (int k = 0; k < 8; k++)
    for (int c = 0; c < 8; c++) {
      double w = std::cos((2 * c + 1) * u * M_PI / 16) * std::cos((2 * k + 1) * v * M_PI / 16);
      if (noise / 2 % 2) w = -w;  // a negative coefficient
      int n = noise ? int(rng() % (2 * noise + 1)) - noise : 0;
      int r = (w >= 0 ? 255 : -255) + n;
      b.residbase()[8 * k + c] = int16_t(r < -255 ? -255 : r > 255 ? 255 : r);
      // Intra: the wave in samples. Residual: over mid-grey, where the weaker basis columns
      // stay clear of the output clipping.
      int s = (w >= 0 ? 255 : 0) + n;
      b.src[8 * k + c] = uint8_t(noise % 2 ? 128 : s < 0 ? 0 : s > 255 ? 255 : s);
    }
}

// Full-scale square waves of every frequency, of both signs, clean and with noise, at the
// weights and quantisers where the saturating passes, the level clip and the dequantiser's
// limits are reached: every form equals the reference.
TEST(transformkernels, fullscalewavesmatchreference) {
  struct matrixcase {
    int lo, hi;  // weights drawn from lo..hi
  } matrices[] = {{1, 1}, {1, 4}, {16, 16}, {200, 255}};
  const int quantisers[] = {1, 2, 8, 31, 112};
  const int noises[] = {0, 2, 5, 7, 20};  // 2, 5: negative waves; 5, 7: residual over grey
  std::mt19937 rng(testseed() + 4);
  matrix m;
  callbuffers b;
  for (int u = 0; u < 8; u++)
    for (int v = 0; v < 8; v++)
      for (int noise : noises)
        for (const matrixcase& mc : matrices)
          for (int q : quantisers) {
            b.alloc(8, 8);
            squarewave(b, u, v, noise);
            for (int i = 0; i < 64; i++)
              m.set(i, std::uniform_int_distribution<int>(mc.lo, mc.hi)(rng), (u + q) % 2);
            callargs a;
            a.q = q;
            a.dcprec = (u + v) % 4;
            a.bitno = v % 6;
            a.mode = 1 + (u + noise) % 2;
            char what[64];
            std::snprintf(what, sizeof what, "wave u=%d v=%d noise=%d weights %d..%d", u, v,
                          noise, mc.lo, mc.hi);
            a.intra = true;
            checkforms(b, m, a, what);
            a.intra = false;
            checkforms(b, m, a, what);
            if (HasFatalFailure()) return;
          }
}

TEST(transformkernels, reconstructionfollowsthedecoderrules) {
  std::mt19937 rng(testseed() + 1);
  auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int saturated = 0;  // blocks where -2048 and -2047 reconstruct differently
  for (int iter = 0; iter < 4000; iter++) {
    matrix m;
    callbuffers b;
    b.alloc(8, 8);
    callargs a;
    a.intra = iter % 2;
    a.q = iter % 3 ? uni(1, 112) : uni(56, 112);
    a.dcprec = uni(0, 3);
    a.mode = 1;
    for (int i = 0; i < 64; i++) m.set(i, iter % 3 ? uni(1, 255) : uni(200, 255), uni(0, 1));
    int amp = uni(0, 1) ? 255 : uni(8, 60);
    for (auto& s : b.src) s = uint8_t(uni(0, 255));
    for (int i = 0; i < 64; i++) b.residbase()[i] = int16_t(uni(-amp, amp));
    if (iter % 4 < 2) squarewave(b, uni(0, 7), uni(0, 7), uni(0, 20));
    auto forms = hostforms();
    forms.insert(forms.begin(), kernelform{"c", 0, intrablock_c, interblock_c});
    for (const auto& f : forms) {
      callbuffers t = b;
      f.select();
      run(f.intra, f.inter, t, m, a);
      kernelform::done();
      auto want = decoderview(t.levelout(), m, a, b.src.data(), 8, -2048);
      for (int i = 0; i < 64; i++)
        ASSERT_EQ(t.dest(1)[i], want[i]) << f.name << " sample " << i << ", " << describe(a);
      if (f.name == "c" && want != decoderview(t.levelout(), m, a, b.src.data(), 8, -2047))
        saturated++;
    }
  }
  // The draw must reach the lower limit often enough for the -2048 rule to show.
  EXPECT_GT(saturated, 0) << "no block tells -2048 from -2047";
}

}  // namespace
