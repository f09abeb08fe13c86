#include "encoder/coding/vlc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encoder/coding/bitio.h"
#include "encoder/coding/picslot.h"
#include "encoder/coding/scantables.h"
#include "encoder/coding/vlctables.h"
#include "encoder/control/settings.h"

namespace {

constexpr int escapebits = 24;  // 6 escape + 6 run + 12 level

// The AC code tables by run 0..63 (a run within a block is at most 63) and magnitude column
// 0..63 (levelmags: magnitudes above 63 fall in column 63); every column above 40 escapes.
constexpr int runrows = 64;
constexpr int levelcols = 64;

// One AC table ready for the walk: the bits of each (run, magnitude) with the sign bit (24 for
// an escape), and what the writer sends: bits 5 and up the code with a 0 sign bit below it
// (for an escape: the escape code and the run, the 12 level bits left 0), bits 0..4 the length.
struct actable {
  uint8_t length[runrows][levelcols];
  uint32_t packed[runrows][levelcols];
  // The run-0 lengths of two magnitudes a and b (0 for magnitude 0) together, by the 16-bit
  // word of the two bytes a, b in memory order (a + 256 b on this little-endian machine).
  uint8_t run0pair[256 * (levelcols - 1) + levelcols];
  int8_t extra[runrows][levelcols];  // length[run][m] - length[0][m]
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
  for (int ma = 0; ma < levelcols; ++ma)
    for (int mb = 0; mb < levelcols; ++mb)
      a.run0pair[ma + 256 * mb] = uint8_t((ma ? a.length[0][ma] : 0) + (mb ? a.length[0][mb] : 0));
  for (int run = 0; run < runrows; ++run)
    for (int m = 0; m < levelcols; ++m) a.extra[run][m] = int8_t(a.length[run][m] - a.length[0][m]);
  return a;
}

const actable actableb14 = makeactable(tableb14);
const actable actableb15 = makeactable(tableb15);

// A scan as 0-based raster positions by scan position, its inverse (raster position to scan
// position), and the inverse for masks: for each nibble j of a raster mask (positions 4j..4j+3)
// and its value, the scan positions.
struct scanmap {
  uint8_t raster[64];
  uint8_t pos[64];
  uint64_t nibble[16][16];
};
scanmap makescanmap(const uint8_t (&scan)[64]) {
  scanmap sm{};
  for (int k = 0; k < 64; ++k) {
    sm.raster[k] = uint8_t(scan[k] - 1);
    sm.pos[scan[k] - 1] = uint8_t(k);
  }
  for (int j = 0; j < 16; ++j)
    for (int v = 0; v < 16; ++v)
      for (int b = 0; b < 4; ++b)
        if (v >> b & 1) sm.nibble[j][v] |= uint64_t(1) << sm.pos[4 * j + b];
  return sm;
}
const scanmap zigzagmap = makescanmap(zigzagscan);
const scanmap altmap = makescanmap(altscantab);

// A block ready for the walk: the magnitudes of its levels by raster position (at most 63; 0
// where a level is left out of the walk) and the scan positions of its non-zero levels (bit k:
// scan position k + 1).
struct blockwalk {
  alignas(16) uint8_t mags[64];
  uint64_t bits;
  const uint8_t* raster;  // raster positions by scan position
  bool dense;             // so many levels that a whole count goes through densebits
};

// Non-zero levels from which a block is dense: about where the sum over all 64 positions and
// the mending of the runs cost less than the walk over every level.
constexpr int densecount = 24;

inline int popcount(uint64_t x) {  // without the instruction, which x86-64 need not have
  x -= x >> 1 & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + (x >> 2 & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return int(x * 0x0101010101010101u >> 56);
}

// Every block's walk starts here: the SIMD magnitudes and mask of the non-zero raster positions,
// moved to scan positions, the first few bit by bit (a sparse block is done then), the rest a
// nibble at a time. skipdc drops raster position 0, the first in both scans.
inline void startwalk(blockwalk& w, const int16_t levels[64], bool skipdc) {
  uint64_t raster = levelmags_sse2(levels, w.mags);
  if (skipdc) {
    raster &= ~uint64_t(1);
    w.mags[0] = 0;
  }
  const scanmap& map = settings.altscan ? altmap : zigzagmap;
  w.raster = map.raster;
  w.dense = false;
  uint64_t bits = 0;
  constexpr int bitwise = 8;
  for (int n = 0; n < bitwise && raster != 0; ++n, raster &= raster - 1)
    bits |= uint64_t(1) << map.pos[__builtin_ctzll(raster)];
  if (raster != 0) {
    w.dense = bitwise + popcount(raster) >= densecount;
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) bits |= map.nibble[j][raster >> 4 * j & 15];
  }
  w.bits = bits;
}

// The level at scan position k.
inline int levelat(const int16_t levels[64], const blockwalk& w, size_t k) {
  return levels[w.raster[k]];
}

// A non-intra block whose first coefficient stands at scan position 1 with magnitude 1 sends
// it as the two bits 1s.
inline bool shortfirst(const blockwalk& w) { return (w.bits & 1) != 0 && w.mags[w.raster[0]] == 1; }

// Leaves the coefficient at scan position 0 out of the walk.
inline void dropfirst(blockwalk& w) {
  w.bits &= ~uint64_t(1);
  w.mags[w.raster[0]] = 0;
}

// The bits of a dense block: every coefficient at the length of run 0, summed over all 64
// positions two at a time without a branch, then the coefficients after a run of zeros mended
// to the length of their run. From scan position next on, the runs of zeros and the
// coefficients that end them alternate: each such coefficient's run starts at the last run
// start before it.
inline int densebits(const blockwalk& w, size_t next, const actable& t) {
  int bits = 0;
  for (int r = 0; r < 64; r += 2) {
    uint16_t pair;
    std::memcpy(&pair, w.mags + r, 2);
    bits += t.run0pair[pair];
  }
  // A position after a coefficient, or the first (no position below next is set or after one).
  const uint64_t after = w.bits << 1 | uint64_t(1) << next;
  uint64_t starts = ~w.bits & after;
  uint64_t ends = w.bits & ~after;
  const int8_t* extra = t.extra[0];
  for (; ends != 0; ends &= ends - 1, starts &= starts - 1) {
    const size_t k = size_t(__builtin_ctzll(ends));
    const size_t run = k - size_t(__builtin_ctzll(starts));
    bits += extra[run * levelcols + w.mags[w.raster[k]]];
  }
  return bits;
}

// Bits of the AC codes (sign bits included) of the set positions of w from scan position
// `next` on (0 for a whole block, 1 after an intra DC), starting from `bits`. bounded: the walk
// stops as soon as the bits pass limit (a dense block then too: the walk soon passes it).
template <bool bounded = false>
inline int acbits(const blockwalk& w, size_t next, const actable& t, int bits = 0, int limit = 0) {
  if (!bounded && w.dense) return bits + densebits(w, next, t);
  const uint8_t* length = t.length[0];
  for (uint64_t m = w.bits; m != 0; m &= m - 1) {
    const size_t k = size_t(__builtin_ctzll(m));
    bits += length[(k - next) * levelcols + w.mags[w.raster[k]]];  // run k - next
    if (bounded && bits > limit) break;
    next = k + 1;
  }
  return bits;
}

// Writes the same codes: one packed value a coefficient, an escape's level in its 12 bits.
inline void putacwalk(bitacc& a, const int16_t levels[64], const blockwalk& w, size_t next,
                      const actable& t) {
  const uint32_t* packed = t.packed[0];
  for (uint64_t m = w.bits; m != 0; m &= m - 1) {
    const size_t k = size_t(__builtin_ctzll(m));
    const size_t r = w.raster[k];
    const int v = levels[r];
    const uint32_t e = packed[(k - next) * levelcols + w.mags[r]];  // run k - next
    const int n = int(e & 31);
    uint32_t code = e >> 5;
    if (n == escapebits) code |= uint32_t(std::clamp(v, -2047, 2047)) & 0xFFF;  // signed_level
    else code |= v < 0 ? 1 : 0;                                                // sign
    accput(a, code, n);
    next = k + 1;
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
  if (code == 0) {
    putbits(c.code, c.length, buf, cur);  // motion_code 0
    return;
  }
  // One field of at most 10 + 1 + 8 bits: motion_code, its sign, motion_residual.
  const uint32_t field = (uint32_t(c.code) << 1 | (v < 0 ? 1 : 0)) << rsize | uint32_t(residual);
  putbits(field, c.length + 1 + rsize, buf, cur);
}

const char putmv1text[] = "*** INTERNAL ERROR ***  | routine putmv1 - invalid motion vector";
const char putmv2text[] = "*** INTERNAL ERROR ***  | routine putmv2 - invalid motion vector";

}  // namespace

void putintrablk(bitlane& ln, const picslot& sl, const int16_t levels[64], int b) {
  const dcfield dc = intradc(ln, levels, b);
  const vlccode eob = intraeob(sl);
  blockwalk w;
  startwalk(w, levels, true);
  bitacc a = accstart(ln.streambits.data(), ln.streamcursor);
  accput(a, dc.value, dc.length);  // dct_dc_size, dct_dc_differential
  putacwalk(a, levels, w, 1, intratable(sl));
  accput(a, eob.code, eob.length);  // end_of_block
  accend(a, ln.streambits.data(), ln.streamcursor);
}

void putinterblk(bitlane& ln, const int16_t levels[64]) {
  blockwalk w;
  startwalk(w, levels, false);
  bitacc a = accstart(ln.streambits.data(), ln.streamcursor);
  size_t next = 0;
  if (shortfirst(w)) {
    accput(a, uint32_t(b14firstcoef.code) << 1 | (levelat(levels, w, 0) < 0 ? 1 : 0), 2);
    w.bits &= ~uint64_t(1);
    next = 1;
  }
  putacwalk(a, levels, w, next, actableb14);
  accput(a, b14endofblock.code, b14endofblock.length);  // end_of_block
  accend(a, ln.streambits.data(), ln.streamcursor);
}

int bitsintrablk(bitlane& ln, const picslot& sl, const int16_t levels[64], int b) {
  const dcfield dc = intradc(ln, levels, b);
  blockwalk w;
  startwalk(w, levels, true);
  return dc.length + acbits(w, 1, intratable(sl)) + intraeob(sl).length;
}

int bitsinterblk(bitlane& ln, const int16_t levels[64]) {
  blockwalk w;
  startwalk(w, levels, false);
  int bits = b14endofblock.length;
  size_t next = 0;
  if (shortfirst(w)) {
    bits += 2;
    dropfirst(w);
    next = 1;
  }
  return bits + acbits(w, next, actableb14);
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
  blockwalk w;
  startwalk(w, levels, true);
  return 4 + acbits(w, 1, intratable(sl)) + intraeob(sl).length;
}

int bitsintraac(int s, const int16_t levels[64], int limit) {
  const picslot& sl = picslots[s];
  blockwalk w;
  startwalk(w, levels, true);
  return acbits<true>(w, 1, intratable(sl), 4 + intraeob(sl).length, limit);
}

uint64_t levelmags_c(const int16_t levels[64], uint8_t mags[64]) {
  uint64_t mask = 0;
  for (int r = 0; r < 64; ++r) {
    const int m = std::abs(int(levels[r]));
    mags[r] = uint8_t(std::min(m, 63));
    if (m != 0) mask |= uint64_t(1) << r;
  }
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
