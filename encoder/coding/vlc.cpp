#include "encoder/coding/vlc.h"

#include <algorithm>
#include <cstdlib>

#include "encoder/coding/bitio.h"
#include "encoder/coding/picslot.h"
#include "encoder/coding/scantables.h"
#include "encoder/coding/vlctables.h"
#include "encoder/control/settings.h"

namespace {

constexpr int escapebits = 24;  // 6 escape + 6 run + 12 level

// The AC code tables by run 0..63 (a run within a block is at most 63) and magnitude column
// 0..41, where column 41 stands for every magnitude above 40: all escapes there.
constexpr int runrows = 64;
constexpr int levelcols = maxtablelevel + 2;
inline int levelcol(int m) { return m < levelcols - 1 ? m : levelcols - 1; }

// One AC table ready for the walk: the bits of each (run, magnitude) with the sign bit (24 for
// an escape), and what the writer sends: bits 5 and up the code with a 0 sign bit below it
// (for an escape: the escape code and the run, the 12 level bits left 0), bits 0..4 the length.
struct actable {
  uint8_t length[runrows][levelcols];
  uint32_t packed[runrows][levelcols];
};

actable makeactable(const vlccode (&t)[32][41]) {
  actable a{};
  for (int run = 0; run < runrows; ++run)
    for (int m = 0; m < levelcols; ++m) {
      const vlccode c = run <= maxtablerun && m <= maxtablelevel ? t[run][m] : vlccode{0, 0};
      if (c.length != 0) {
        a.length[run][m] = uint8_t(c.length + 1);
        a.packed[run][m] = (uint32_t(c.code) << 1) << 5 | uint32_t(c.length + 1);
      } else {
        const uint32_t escape = (uint32_t(dctescape.code) << 6 | uint32_t(run)) << 12;
        a.length[run][m] = escapebits;
        a.packed[run][m] = escape << 5 | escapebits;
      }
    }
  return a;
}

const actable actableb14 = makeactable(tableb14);
const actable actableb15 = makeactable(tableb15);

// Raster position (0..63) to scan position (0..63), for both scans.
struct inversescan {
  uint8_t pos[64];
};
inversescan invert(const uint8_t (&scan)[64]) {
  inversescan inv{};
  for (int k = 0; k < 64; ++k) inv.pos[scan[k] - 1] = uint8_t(k);
  return inv;
}
const inversescan invzigzag = invert(zigzagscan);
const inversescan invalt = invert(altscantab);

// The non-zero levels of a block as a mask of scan positions (bit k: scan position k + 1), and
// the scan to read them back by.
struct scannedmask {
  uint64_t bits;
  const uint8_t* scan;  // 1-based raster positions by scan position
};

// Every block's walk starts here: the SIMD mask of its non-zero raster positions, moved bit by
// bit to scan positions. skipdc drops raster position 0, the first in both scans.
inline scannedmask scanmask(const int16_t levels[64], bool skipdc) {
  uint64_t raster = nonzeromask_sse2(levels);
  if (skipdc) raster &= ~uint64_t(1);
  const bool alt = settings.altscan;
  const uint8_t* inv = alt ? invalt.pos : invzigzag.pos;
  uint64_t bits = 0;
  for (; raster != 0; raster &= raster - 1) bits |= uint64_t(1) << inv[__builtin_ctzll(raster)];
  return {bits, alt ? altscantab : zigzagscan};
}

inline int levelat(const int16_t levels[64], const scannedmask& sm, int k) {
  return levels[sm.scan[k] - 1];
}

inline int magnitude(int v) { return v < 0 ? -v : v; }

// A non-intra block whose first coefficient stands at scan position 1 with magnitude 1 sends
// it as the two bits 1s.
inline bool shortfirst(const int16_t levels[64], const scannedmask& sm) {
  return (sm.bits & 1) != 0 && magnitude(levelat(levels, sm, 0)) == 1;
}

// Bits of the AC codes (sign bits included) of the set positions of sm after scan position
// `last` (-1 for a whole block, 0 after an intra DC), starting from `bits`. bounded: the walk
// stops as soon as the bits pass limit.
template <bool bounded = false>
inline int acbits(const int16_t levels[64], scannedmask sm, int last, const actable& t,
                  int bits = 0, int limit = 0) {
  for (uint64_t m = sm.bits; m != 0; m &= m - 1) {
    const int k = __builtin_ctzll(m);
    bits += t.length[k - last - 1][levelcol(magnitude(levelat(levels, sm, k)))];
    if (bounded && bits > limit) break;
    last = k;
  }
  return bits;
}

// Writes the same codes: one packed value a coefficient, an escape's level in its 12 bits.
inline void putacwalk(bitacc& w, const int16_t levels[64], scannedmask sm, int last,
                      const actable& t) {
  for (uint64_t m = sm.bits; m != 0; m &= m - 1) {
    const int k = __builtin_ctzll(m);
    const int v = levelat(levels, sm, k);
    const uint32_t e = t.packed[k - last - 1][levelcol(magnitude(v))];
    const int n = int(e & 31);
    uint32_t code = e >> 5;
    if (n == escapebits) code |= uint32_t(std::clamp(v, -2047, 2047)) & 0xFFF;  // signed_level
    else code |= v < 0 ? 1 : 0;                                                // sign
    accput(w, code, n);
    last = k;
  }
}

inline const actable& intratable(const picslot& sl) {
  return sl.intravlc == 1 ? actableb15 : actableb14;
}
inline vlccode intraeob(const picslot& sl) {
  return sl.intravlc == 1 ? b15endofblock : b14endofblock;
}

// DC difference of block b against the lane's predictor, which then takes the block's DC level.
int dcdiff(bitlane& ln, const int16_t levels[64], int b) {
  int comp = b <= 4 ? 0 : b - 4;
  int d = levels[0] - ln.dcpred[comp];
  ln.dcpred[comp] = levels[0];
  return std::clamp(d, -2047, 2047);
}

// The intra DC: dct_dc_size and its differential (negative values as ones' complement), as one
// field of `length` bits.
struct dcfield {
  uint32_t value;
  int length;
};
inline dcfield intradc(bitlane& ln, const int16_t levels[64], int b) {
  const int d = dcdiff(ln, levels, b);
  const int size = bitlength(d);
  const vlccode c = b <= 4 ? tableb12[size] : tableb13[size];
  const uint32_t diff = size != 0 ? uint32_t(d < 0 ? d + pow2(size) - 1 : d) : 0;
  return {uint32_t(c.code) << size | diff, c.length + size};
}

// The worst macroblock and its header fields fit in the room laneroom keeps before each
// macroblock, with the 8-byte stores of the block writers behind them.
static_assert((6 * (64 * escapebits + 4) + 200 + 7) / 8 + accspare <= mbstreamworst);

// One motion vector component difference: motion_code (Table B.10), its sign and the residual.
void putmv(bitlane& ln, uint8_t* buf, bitcursor& cur, int fcode, int v, const char* errtext) {
  if (fcode < 1 || fcode > 9) {
    laneerror(ln, errtext);
    fcode = std::clamp(fcode, 1, 9);
  }
  int rsize = fcode - 1;
  int f = 1 << rsize;
  int lo = -16 * f, hi = 16 * f - 1;
  if (v > hi) v -= 32 * f;
  else if (v < lo) v += 32 * f;
  if (v < lo || v > hi) {
    laneerror(ln, errtext);
    v = std::clamp(v, lo, hi);
  }
  int t = f - 1 + std::abs(v);
  int code = t >> rsize;  // 0..16
  int residual = t & (f - 1);
  if (v == 0) code = 0;
  const vlccode& c = tableb10[code];
  putbits(c.code, c.length, buf, cur);                   // motion_code
  if (code != 0) putbits(v < 0 ? 1 : 0, 1, buf, cur);    // its sign
  if (rsize != 0 && code != 0) putbits(uint32_t(residual), rsize, buf, cur);  // motion_residual
}

const char putmv1text[] = "*** INTERNAL ERROR ***  | routine putmv1 - invalid motion vector";
const char putmv2text[] = "*** INTERNAL ERROR ***  | routine putmv2 - invalid motion vector";

}  // namespace

void putintrablk(bitlane& ln, const picslot& sl, const int16_t levels[64], int b) {
  const dcfield dc = intradc(ln, levels, b);
  const vlccode eob = intraeob(sl);
  bitacc w = accstart(ln.streambits.data(), ln.streamcursor);
  accput(w, dc.value, dc.length);  // dct_dc_size, dct_dc_differential
  putacwalk(w, levels, scanmask(levels, true), 0, intratable(sl));
  accput(w, eob.code, eob.length);  // end_of_block
  accend(w, ln.streambits.data(), ln.streamcursor);
}

void putinterblk(bitlane& ln, const int16_t levels[64]) {
  bitacc w = accstart(ln.streambits.data(), ln.streamcursor);
  scannedmask sm = scanmask(levels, false);
  int last = -1;
  if (shortfirst(levels, sm)) {
    accput(w, uint32_t(b14firstcoef.code) << 1 | (levelat(levels, sm, 0) < 0 ? 1 : 0), 2);
    sm.bits &= ~uint64_t(1);
    last = 0;
  }
  putacwalk(w, levels, sm, last, actableb14);
  accput(w, b14endofblock.code, b14endofblock.length);  // end_of_block
  accend(w, ln.streambits.data(), ln.streamcursor);
}

int bitsintrablk(bitlane& ln, const picslot& sl, const int16_t levels[64], int b) {
  const dcfield dc = intradc(ln, levels, b);
  return dc.length + acbits(levels, scanmask(levels, true), 0, intratable(sl)) +
         intraeob(sl).length;
}

int bitsinterblk(bitlane& ln, const int16_t levels[64]) {
  scannedmask sm = scanmask(levels, false);
  int bits = b14endofblock.length;
  int last = -1;
  if (shortfirst(levels, sm)) {
    bits += 2;
    sm.bits &= ~uint64_t(1);
    last = 0;
  }
  return bits + acbits(levels, sm, last, actableb14);
}

void putintrablk(int s, const int16_t levels[64], int b) {
  putintrablk(picslots[s], picslots[s], levels, b);
}
void putinterblk(int s, const int16_t levels[64]) { putinterblk(picslots[s], levels); }
int bitsintrablk(int s, const int16_t levels[64], int b) {
  return bitsintrablk(picslots[s], picslots[s], levels, b);
}
int bitsinterblk(int s, const int16_t levels[64]) { return bitsinterblk(picslots[s], levels); }
int bitsinterblk2(int s, const int16_t levels[64]) { return bitsinterblk(picslots[s], levels); }

int bitsintraac(int s, const int16_t levels[64]) {
  const picslot& sl = picslots[s];
  return 4 + acbits(levels, scanmask(levels, true), 0, intratable(sl)) + intraeob(sl).length;
}

int bitsintraac(int s, const int16_t levels[64], int limit) {
  const picslot& sl = picslots[s];
  const int fixed = 4 + intraeob(sl).length;
  return acbits<true>(levels, scanmask(levels, true), 0, intratable(sl), fixed, limit);
}

uint64_t nonzeromask_c(const int16_t levels[64]) {
  uint64_t mask = 0;
  for (int r = 0; r < 64; ++r)
    if (levels[r] != 0) mask |= uint64_t(1) << r;
  return mask;
}

void putmbainc(bitlane& ln, int n) {
  laneroom(ln);
  uint8_t* buf = ln.streambits.data();
  if (n < 1) n = 1;
  while (n > 33) {
    putbits(macroblockescape.code, macroblockescape.length, buf, ln.streamcursor);  // macroblock_escape
    n -= 33;
  }
  putbits(tableb1[n].code, tableb1[n].length, buf, ln.streamcursor);  // macroblock_address_increment
}

void putmbainc(int s, int n) { putmbainc(picslots[s], n); }

void putmv1(int s, int fcode, int v) {
  picslot& sl = picslots[s];
  putmv(sl, sl.streambits.data(), sl.streamcursor, fcode, v, putmv1text);
}

void putmv2(int s, int fcode, int v) {
  picslot& sl = picslots[s];
  putmv(sl, sl.statbits.data(), sl.statcursor, fcode, v, putmv2text);
}

void putmvs(bitlane& ln, const picslot& sl, int m) {
  const mbrecord& mb = sl.mbs[m];
  // Direction d (0 forward, 1 backward): components 2d (horizontal) and 2d + 1 (vertical).
  for (int d = 0; d < 2; ++d) {
    if (!mb.mbdirflags[d]) continue;
    for (int c = 2 * d; c < 2 * d + 2; ++c)
      putmv(ln, ln.streambits.data(), ln.streamcursor, sl.fcodes[c], mb.halfmv[c] - ln.pmv[c],
            putmv1text);
    ln.pmv[2 * d] = mb.halfmv[2 * d];
    ln.pmv[2 * d + 1] = mb.halfmv[2 * d + 1];
  }
  if (!settings.writestats) return;
  for (int d = 0; d < 2; ++d) {
    if (!mb.mbdirflags[d]) continue;
    for (int c = 2 * d; c < 2 * d + 2; ++c)
      putmv(ln, ln.statbits.data(), ln.statcursor, sl.fcodes[4 + c],
            mb.statmv[c] - ln.statpmv[c], putmv2text);
    ln.statpmv[2 * d] = mb.statmv[2 * d];
    ln.statpmv[2 * d + 1] = mb.statmv[2 * d + 1];
  }
}

void putmvs(int s, int m) { putmvs(picslots[s], picslots[s], m); }
