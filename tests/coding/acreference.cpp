/*
 * Writes and counts intra and non-intra blocks one scan position at a time: the levels are put in
 * scan order, each non-zero level takes its table code and a sign bit or an escape, and the end of
 * block follows. With buf null nothing is written and only the bit count comes back. The count is
 * the same either way, so one path serves both counting and writing.
 */
#include "tests/coding/acreference.h"

#include <algorithm>
#include <cstdlib>

#include "encoder/coding/scantables.h"
#include "encoder/coding/vlctables.h"

namespace {

constexpr int escapebits = 24;

void toscan(const int16_t levels[64], bool altscan, int16_t out[64]) {
  // The scan tables hold positions counted from 1, hence the minus one.
  const uint8_t* scan = altscan ? altscantab : zigzagscan;
  for (int k = 0; k < 64; ++k) out[k] = levels[scan[k] - 1];
}

vlccode accode(const vlccode (&t)[32][41], int run, int m) {
  // A length of 0 tells putac to escape, whether the pair lies past the table or the table entry
  // itself is empty.
  if (run > maxtablerun || m > maxtablelevel) return {0, 0};
  return t[run][m];
}

int putac(const int16_t scanned[64], int first, const vlccode (&t)[32][41], bool interfirst,
          uint8_t* buf, bitcursor* cur) {
  int bits = 0;
  int run = 0;
  for (int k = first; k < 64; ++k) {
    int v = scanned[k];
    if (v == 0) {
      ++run;
      continue;
    }
    int m = std::abs(v);
    uint32_t sign = v < 0 ? 1 : 0;
    // A non-intra block's first coefficient of magnitude 1 takes the short code and its sign: 2
    // bits.
    if (interfirst && k == 0 && m == 1) {
      bits += 2;
      if (buf) putbits((b14firstcoef.code << 1) | sign, 2, buf, *cur);
    } else if (vlccode c = accode(t, run, m); c.length != 0) {
      bits += c.length + 1;
      if (buf) putbits((uint32_t(c.code) << 1) | sign, c.length + 1, buf, *cur);
    } else {
      bits += escapebits;
      if (buf) {
        putbits(dctescape.code, dctescape.length, buf, *cur);
        putbits(uint32_t(run), 6, buf, *cur);
        // Levels past ±2047 are clamped and written as 12-bit two's complement: −5 gives 0xFFB.
        putbits(uint32_t(std::clamp(v, -2047, 2047)) & 0xFFF, 12, buf, *cur);
      }
    }
    run = 0;
  }
  return bits;
}

}  // namespace

int refintrablk(const int16_t levels[64], int b, int32_t& dcpred, int intravlc, bool altscan,
                uint8_t* buf, bitcursor* cur) {
  int d = std::clamp(levels[0] - dcpred, -2047, 2047);
  // The predictor takes the level itself, not the clamped difference.
  dcpred = levels[0];
  int size = bitlength(d);
  vlccode dc = b <= 4 ? tableb12[size] : tableb13[size];
  int16_t scanned[64];
  toscan(levels, altscan, scanned);
  vlccode eob = intravlc == 1 ? b15endofblock : b14endofblock;
  if (buf) {
    putbits(dc.code, dc.length, buf, *cur);
    // A negative difference is written as d + 2^size − 1: with d = −5 and size 3 this gives 2,
    // written 010.
    if (size != 0) putbits(uint32_t(d < 0 ? d + pow2(size) - 1 : d), size, buf, *cur);
  }
  int bits = dc.length + size +
             putac(scanned, 1, intravlc == 1 ? tableb15 : tableb14, false, buf, cur);
  if (buf) putbits(eob.code, eob.length, buf, *cur);
  return bits + eob.length;
}

int refinterblk(const int16_t levels[64], bool altscan, uint8_t* buf, bitcursor* cur) {
  int16_t scanned[64];
  toscan(levels, altscan, scanned);
  int bits = putac(scanned, 0, tableb14, true, buf, cur);
  if (buf) putbits(b14endofblock.code, b14endofblock.length, buf, *cur);
  return bits + b14endofblock.length;
}

int refintraac(const int16_t levels[64], int intravlc, bool altscan) {
  int16_t scanned[64];
  toscan(levels, altscan, scanned);
  // Only counts: a fixed 4 bits take the place of the DC code.
  return 4 + putac(scanned, 1, intravlc == 1 ? tableb15 : tableb14, false, nullptr, nullptr) +
         (intravlc == 1 ? b15endofblock : b14endofblock).length;
}
