// The block writers and counters that walk only the non-zero levels, against the writers and
// counters that went through every scan position (acreference.h): the same bits, the same
// counts and the same DC predictors for every (run, level) of Tables B.14 and B.15, escapes and
// the first coefficient's short code, on random blocks after every bit offset (the intra AC count
// also up to a limit); and the SIMD magnitudes and mask of the levels against their C form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encoder/coding/bitio.h"
#include "encoder/coding/codingerror.h"
#include "encoder/coding/picslot.h"
#include "encoder/coding/scantables.h"
#include "encoder/coding/vlc.h"
#include "encoder/coding/vlctables.h"
#include "tests/coding/acreference.h"
#include "tests/motion/harness.h"

namespace {

// ---- the magnitudes and mask of the non-zero levels ----

// Every single non-zero position with the values that trip a careless compare, clamp or pack
// (words whose low byte is 0, the magnitudes at the cap, the extremes), full and empty blocks,
// and random blocks of every density and range; the levels at every even offset from a 16-byte
// boundary, the last ending at a guard page; the magnitudes at every offset between canaries.
TEST(levelmags, sse2againstc) {
  const uint32_t seed = testseed();
  std::mt19937 rng(seed);
  std::vector<std::vector<int16_t>> blocks;
  for (int16_t v : {1, -1, 40, 41, -63, 63, 64, -64, 255, 256, -256, 0x7F00, 32767, -32767, -32768}) {
    for (int r = 0; r < 64; ++r) {
      std::vector<int16_t> b(64, 0);
      b[r] = v;
      blocks.push_back(b);
    }
    blocks.push_back(std::vector<int16_t>(64, v));
  }
  blocks.push_back(std::vector<int16_t>(64, 0));
  for (int round = 0; round < 2000; ++round) {
    std::vector<int16_t> b(64, 0);
    const int density = int(rng() % 65);
    const int range = round % 3 == 0 ? 65536 : round % 3 == 1 ? 200 : 70;
    for (int16_t& v : b)
      if (int(rng() % 64) < density) v = int16_t(int(rng() % range) - range / 2);
    blocks.push_back(b);
  }
  constexpr int span = 128 + 14;
  guardbuffer g(span);
  for (size_t i = 0; i < blocks.size(); ++i) {
    for (int off = 0; off <= 14; off += 2) {
      // guardbuffer's data ends at a page: data + 14 lies on a 16-byte boundary.
      int16_t* lv = reinterpret_cast<int16_t*>(g.data() + off);
      std::memcpy(lv, blocks[i].data(), 128);
      uint8_t want[64];
      const uint64_t wantmask = levelmags_c(lv, want);
      // The magnitudes at offset o of a 16-byte aligned area of 64 + 15 bytes, canaries around.
      canarybuf out(64 + 15);
      const int o = int((i + size_t(off)) % 16);
      uint8_t* mags = out.data() + o;
      const std::vector<uint8_t> before(out.data(), out.data() + out.size());
      setcontext("levelmags_sse2, seed %u, block %zu, offset %d", seed, i, off);
      ASSERT_EQ(levelmags_sse2(lv, mags), wantmask)
          << "levelmags_sse2 against levelmags_c, seed " << seed << ", block " << i << ", offset " << off;
      for (int r = 0; r < 64; ++r)
        ASSERT_EQ(mags[r], want[r]) << "levelmags_sse2, seed " << seed << ", block " << i
                                    << ", offset " << off << ", position " << r;
      bool outside = out.intact();
      for (int j = 0; j < int(out.size()); ++j)
        if ((j < o || j >= o + 64) && out.data()[j] != before[size_t(j)]) outside = false;
      ASSERT_TRUE(outside) << "levelmags_sse2 wrote outside its 64 bytes, block " << i << ", offset " << o;
    }
  }
  // The reference itself on a few values.
  int16_t lv[64] = {};
  lv[0] = -32768;
  lv[5] = 63;
  lv[6] = -64;
  lv[63] = -1;
  uint8_t m[64];
  EXPECT_EQ(levelmags_c(lv, m), uint64_t(1) | uint64_t(3) << 5 | uint64_t(1) << 63);
  EXPECT_EQ(m[0], 63);
  EXPECT_EQ(m[5], 63);
  EXPECT_EQ(m[6], 63);
  EXPECT_EQ(m[63], 1);
  EXPECT_EQ(m[1], 0);
}

// ---- the block writers and counters ----

class acwalk : public ::testing::Test {
 protected:
  static constexpr int s = 1;
  static constexpr int span = 2048;  // bytes compared and guarded after the lead bits

  void SetUp() override {
    clearcodingerror();
    settings.altscan = false;
    settings.writestats = false;
    ASSERT_TRUE(startslotpicture(s));
    picslots[s].intravlc = 0;
  }
  void TearDown() override {
    settings.altscan = false;
    clearcodingerror();
  }

  // Block lv written and counted by the slot's writers and by the reference, after `lead` bits
  // of `leadvalue` (so at every bit offset), with the given DC predictor: the same bits, counts,
  // cursors and predictors; past the last bit zeros up to the 8-byte stores, and nothing touched
  // after them. intra: block b (1..6) with the slot's intravlc; otherwise a non-intra block.
  void check(const int16_t lv[64], bool intra, int b, int lead, uint32_t leadvalue, int32_t dc,
             const std::string& what) {
    SCOPED_TRACE(what);
    picslot& sl = picslots[s];
    sl.streamcursor = {};
    std::vector<uint8_t> ref(span + 64, 0);
    bitcursor rc;
    putbits(leadvalue, lead, sl.streambits.data(), sl.streamcursor);
    putbits(leadvalue, lead, ref.data(), rc);
    uint8_t* out = sl.streambits.data();
    const int guard = sl.streamcursor.bytepos + 1 + bitspare;  // past what the lead touched
    std::memset(out + guard, 0xA5, span);  // what the writer must not touch or leave
    const int comp = b <= 4 ? 0 : b - 4;
    if (intra) {
      const bool alt = settings.altscan;
      int32_t refpred = dc;
      const int want = refintrablk(lv, b, refpred, sl.intravlc, alt, ref.data(), &rc);
      sl.dcpred[comp] = dc;
      ASSERT_EQ(bitsintrablk(s, lv, b), want);
      ASSERT_EQ(sl.dcpred[comp], refpred);
      const int ac = refintraac(lv, sl.intravlc, alt);
      ASSERT_EQ(bitsintraac(s, lv), ac);
      // Counted up to a limit: exact up to it, above it once past it.
      for (int limit : {0, 5, ac / 2, ac - 1, ac, ac + 1}) {
        const int bounded = bitsintraac(s, lv, limit);
        if (ac <= limit) {
          ASSERT_EQ(bounded, ac) << "limit " << limit;
        } else {
          ASSERT_GT(bounded, limit) << "limit " << limit;
          ASSERT_LE(bounded, ac) << "limit " << limit;
        }
      }
      sl.dcpred[comp] = dc;
      putintrablk(s, lv, b);
      ASSERT_EQ(sl.dcpred[comp], refpred);
    } else {
      const int want = refinterblk(lv, settings.altscan, ref.data(), &rc);
      ASSERT_EQ(bitsinterblk(s, lv), want);
      ASSERT_EQ(bitsinterblk2(s, lv), want);
      putinterblk(s, lv);
    }
    const bitcursor& c = sl.streamcursor;
    ASSERT_EQ(c.bytepos, rc.bytepos);
    ASSERT_EQ(c.usedbits, rc.usedbits);
    for (int i = 0; i < c.bytepos; ++i) ASSERT_EQ(out[i], ref[i]) << "byte " << i;
    const int used = 0xFF00 >> c.usedbits & 0xFF;  // the bits of the cursor's byte in use
    ASSERT_EQ(out[c.bytepos] & used, ref[c.bytepos] & used);
    ASSERT_EQ(out[c.bytepos] & ~used, 0);
    for (int i = c.bytepos + 1; i < c.bytepos + accspare; ++i) ASSERT_EQ(out[i], 0) << "byte " << i;
    for (int i = std::max(c.bytepos + accspare, guard); i < guard + span; ++i)
      ASSERT_EQ(out[i], 0xA5) << "byte " << i;
  }

  static void setscan(int16_t lv[64], int scanpos, int v) {  // scan position 0..63
    const uint8_t* scan = settings.altscan ? altscantab : zigzagscan;
    lv[scan[scanpos] - 1] = int16_t(v);
  }
};

// Every run of a block and every magnitude of the tables (and past them: escapes, and the
// clamped escapes of levels outside -2047..2047), both signs, alone and after one, twelve or
// thirty coefficients, in both scans: intra blocks with Tables B.14 and B.15, non-intra blocks with Table B.14 and
// the first coefficient's short code. The counts are also checked against the tables
// themselves.
TEST_F(acwalk, everyrunandlevelofbothtables) {
  std::vector<int> magnitudes;
  for (int m = 1; m <= maxtablelevel + 2; ++m) magnitudes.push_back(m);
  for (int m : {47, 255, 2047, 2048, 4095, 32767}) magnitudes.push_back(m);
  for (bool alt : {false, true}) {
    settings.altscan = alt;
    // kind 0: intra with B.14, 1: intra with B.15, 2: non-intra.
    for (int kind = 0; kind < 3; ++kind) {
      const bool intra = kind < 2;
      picslots[s].intravlc = kind == 1 ? 1 : 0;
      const vlccode(&table)[32][41] = kind == 1 ? tableb15 : tableb14;
      const int firstpos = intra ? 1 : 0;
      for (int run = 0; firstpos + run < 64; ++run) {
        for (int m : magnitudes) {
          for (int sign : {1, -1}) {
            // Before it: nothing, a coefficient of magnitude 2, or twelve or thirty of magnitude 1
            // and 3 (so many that the mask is moved to scan positions a nibble at a time; with
            // thirty the block is counted as a dense one); the run counts from the last of them.
            for (int before : {0, 1, 12, 30}) {
              const int pos = firstpos + before + run;
              if (pos >= 64) continue;
              int16_t lv[64] = {};
              if (intra) lv[0] = 37;
              for (int i = 0; i < before; ++i) setscan(lv, firstpos + i, before == 1 ? -2 : i & 1 ? 3 : -1);
              setscan(lv, pos, sign * m);
              const std::string what = std::string(alt ? "alternate" : "zig-zag") + " scan, " +
                                       (kind == 0 ? "intra B.14" : kind == 1 ? "intra B.15" : "non-intra") +
                                       ", run " + std::to_string(run) + ", level " +
                                       std::to_string(sign * m) + " after " + std::to_string(before);
              check(lv, intra, 1 + (run % 6), run % 8, 0x5A5A5A5Au, intra ? 37 : 0, what);
              if (before != 0) continue;
              // The code's own bits: the table entry and its sign, an escape, or 1s.
              const vlccode c = run <= maxtablerun && m <= maxtablelevel ? table[run][m] : vlccode{0, 0};
              const int code = !intra && run == 0 && m == 1 ? 2 : c.length ? c.length + 1 : 24;
              const int eob = kind == 1 ? 4 : 2;
              if (intra) {
                EXPECT_EQ(bitsintraac(s, lv), 4 + code + eob) << what;
              } else {
                EXPECT_EQ(bitsinterblk(s, lv), code + eob) << what;
              }
            }
          }
        }
      }
    }
  }
}

// Random blocks of every density and range (long runs, levels past the tables, the int16
// extremes), every block number and DC predictor, both scans and both intra tables, after a
// random number of lead bits.
TEST_F(acwalk, randomblocks) {
  const uint32_t seed = testseed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 20000; ++round) {
    settings.altscan = (round & 1) != 0;
    picslots[s].intravlc = (round >> 1) & 1;
    int16_t lv[64] = {};
    const int density = int(rng() % 65);
    const int range = round % 6 == 0 ? 32768 : round % 6 == 1 ? 2047 : round % 6 == 2 ? 60 : 3;
    for (int16_t& v : lv)
      if (int(rng() % 64) < density) v = int16_t(int(rng() % (2 * range + 1)) - range);
    if (round % 9 == 0) {  // one or two coefficients far apart
      std::fill(std::begin(lv), std::end(lv), int16_t(0));
      lv[rng() % 64] = int16_t(int(rng() % 81) - 40);
      if (rng() & 1) lv[rng() % 64] = 1;
    }
    const int b = 1 + int(rng() % 6);
    const int lead = int(rng() % 40);
    const uint32_t leadvalue = uint32_t(rng());
    const int32_t dc = int32_t(rng() % 4095) - 2047;
    const std::string what = "round " + std::to_string(round);
    check(lv, true, b, lead, leadvalue, dc, what + " intra");
    check(lv, false, b, lead, leadvalue, dc, what + " non-intra");
  }
}

// The picture coders write the blocks of a macroblock one after another behind its header
// fields: a run of blocks through the slot's writers equals the reference's run.
TEST_F(acwalk, blocksofamacroblockinarow) {
  const uint32_t seed = testseed();
  std::mt19937 rng(seed ^ 0x9E3779B9u);
  SCOPED_TRACE("seed " + std::to_string(seed));
  picslot& sl = picslots[s];
  std::vector<uint8_t> ref(65536, 0);
  bitcursor rc;
  int32_t refpred[3] = {}, counted = 0;
  std::fill(std::begin(sl.dcpred), std::end(sl.dcpred), 0);
  for (int mb = 0; mb < 200; ++mb) {
    ASSERT_TRUE(slotroom(s));
    const uint32_t type = uint32_t(rng() % 8);
    putbits(type, 3, sl.streambits.data(), sl.streamcursor);  // a header field between
    putbits(type, 3, ref.data(), rc);
    const bool intra = (mb % 3) == 0;
    for (int b = 1; b <= 6; ++b) {
      int16_t lv[64] = {};
      for (int16_t& v : lv)
        if (rng() % 4 == 0) v = int16_t(int(rng() % 61) - 30);
      if (intra) {
        const int comp = b <= 4 ? 0 : b - 4;
        counted += refintrablk(lv, b, refpred[comp], 0, false, ref.data(), &rc);
        putintrablk(s, lv, b);
      } else {
        counted += refinterblk(lv, false, ref.data(), &rc);
        putinterblk(s, lv);
      }
    }
    if (!intra) std::fill(std::begin(refpred), std::end(refpred), 0);
    if (!intra) std::fill(std::begin(sl.dcpred), std::end(sl.dcpred), 0);
  }
  ASSERT_EQ(sl.streamcursor.bytepos, rc.bytepos);
  ASSERT_EQ(sl.streamcursor.usedbits, rc.usedbits);
  EXPECT_GT(counted, 200 * 6 * 8);
  EXPECT_EQ(std::memcmp(sl.streambits.data(), ref.data(), size_t(rc.bytepos) + 1), 0);
}

}  // namespace
