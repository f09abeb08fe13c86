// The 16-byte block kernels on 32-byte registers (AVX2): the levels, pattern bits and samples
// of the 16-byte forms, bit for bit. Compiled with -mavx2 only.
//
// The column passes run on 16-byte rows as in the 16-byte forms (transform_simd.h). The row
// passes, the quantiser and the dequantiser hold the block in four 32-byte registers as it lies
// in memory: register k holds rows 2k and 2k + 1, one in each 16-byte half. The even rows thus
// share the low halves and the odd rows the high halves, four rows a half, so one multiply-add
// takes the pairs of all eight rows (against tables laid out for it) and the turns between rows
// and columns stay inside the halves.
#include <immintrin.h>

#include "encoder/coding/transform_simd.h"

namespace {

using wide = __m256i;

inline wide joinhalves(vec lo, vec hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}
inline vec lowhalf(wide v) { return _mm256_castsi256_si128(v); }
inline vec highhalf(wide v) { return _mm256_extracti128_si256(v, 1); }
inline wide ldw(const void* p) { return _mm256_load_si256(static_cast<const wide*>(p)); }

// Rows 2k and 2k + 1 of a block of 64 16-bit values, and back.
inline wide ldrows(const void* block, int k) {
  return _mm256_loadu_si256(static_cast<const wide*>(block) + k);
}
inline void strows(int16_t* block, int k, wide v) {
  _mm256_storeu_si256(reinterpret_cast<wide*>(block) + k, v);
}

// The row tables of transform.h for this layout. Where the rows of a block are gathered over
// the four registers, 32-bit value i of half h is row 2i + h:
//   fwd[u][k]: pairs (w(j, u, 2k), w(j, u, 2k + 1)), j the table of the value's row
//   inv[n][g]: pairs of output n, g = 0 (u 0, 2), 1 (u 4, 6), 2 (u 1, 3), 3 (u 5, 7)
//   invround: Q[row] by value
// and by register (rows 2k, 2k + 1) the forward rounding fwdround[k]: R[row][u].
struct widetable {
  alignas(32) int16_t fwd[8][2][16];
  alignas(32) int16_t inv[4][4][16];
  alignas(32) int32_t invround[8];
  alignas(32) int16_t fwdround[4][16];
};
constexpr widetable makewidetable() {
  widetable t{};
  constexpr int gu[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};
  for (int h = 0; h < 2; h++)
    for (int i = 0; i < 4; i++) {
      int row = 2 * i + h, at = 8 * h + 2 * i;
      const auto& w = dctrowcoef[dctrowtable[row]];
      for (int u = 0; u < 8; u++)
        for (int k = 0; k < 2; k++) {
          t.fwd[u][k][at] = w[u][2 * k];
          t.fwd[u][k][at + 1] = w[u][2 * k + 1];
        }
      for (int n = 0; n < 4; n++)
        for (int g = 0; g < 4; g++) {
          t.inv[n][g][at] = w[gu[g][0]][n];
          t.inv[n][g][at + 1] = w[gu[g][1]][n];
        }
      t.invround[4 * h + i] = dctinvround[row];
    }
  for (int k = 0; k < 4; k++)
    for (int h = 0; h < 2; h++)
      for (int u = 0; u < 8; u++) t.fwdround[k][8 * h + u] = dctfwdround[2 * k + h][u];
  return t;
}
constexpr widetable widetables = makewidetable();

// Forward row pass on w (register k: intermediate rows 2k, 2k + 1) into coefficient rows in the
// same layout. The sums are those of fdctrows: e and o of a row come from the row and its
// mirror (pshufb), and the pairs (e0, e1), (e2, e3), (o0, o1), (o2, o3) of the four rows of a
// half are gathered as 32-bit values.
[[gnu::always_inline]]
inline void fdctrowswide(wide w[4]) {
  const wide mirror = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,
                                       14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  wide e[4], o[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) {
    wide m = _mm256_shuffle_epi8(w[k], mirror);
    e[k] = _mm256_adds_epi16(w[k], m);  // lanes 0..3: e0..e3
    o[k] = _mm256_subs_epi16(w[k], m);  // lanes 0..3: o0..o3
  }
  wide ea = _mm256_unpacklo_epi32(e[0], e[1]), eb = _mm256_unpacklo_epi32(e[2], e[3]);
  wide oa = _mm256_unpacklo_epi32(o[0], o[1]), ob = _mm256_unpacklo_epi32(o[2], o[3]);
  wide e01 = _mm256_unpacklo_epi64(ea, eb), e23 = _mm256_unpackhi_epi64(ea, eb);
  wide o01 = _mm256_unpacklo_epi64(oa, ob), o23 = _mm256_unpackhi_epi64(oa, ob);
  // s[u]: the 32-bit sum S of column u, one per row.
  wide s[8];
#pragma GCC unroll 8
  for (int u = 0; u < 8; u++) {
    const auto& p = widetables.fwd[u];
    bool odd = u & 1;
    s[u] = _mm256_add_epi32(_mm256_madd_epi16(odd ? o01 : e01, ldw(p[0])),
                            _mm256_madd_epi16(odd ? o23 : e23, ldw(p[1])));
  }
  // S >> 16 always fits 16 bits: the high halves of two columns side by side, c[j] holding
  // (column 2j, column 2j + 1) of each row in the row's 32-bit value; then the rows from the
  // four c.
  wide c[4];
#pragma GCC unroll 4
  for (int j = 0; j < 4; j++)
    c[j] = _mm256_blend_epi16(_mm256_srli_epi32(s[2 * j], 16), s[2 * j + 1], 0xAA);
  wide a = _mm256_unpacklo_epi32(c[0], c[1]), b = _mm256_unpacklo_epi32(c[2], c[3]);
  wide g = _mm256_unpackhi_epi32(c[0], c[1]), h = _mm256_unpackhi_epi32(c[2], c[3]);
  w[0] = _mm256_unpacklo_epi64(a, b);
  w[1] = _mm256_unpackhi_epi64(a, b);
  w[2] = _mm256_unpacklo_epi64(g, h);
  w[3] = _mm256_unpackhi_epi64(g, h);
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++)
    w[k] = _mm256_srai_epi16(_mm256_adds_epi16(w[k], ldw(widetables.fwdround[k])), 4);
}

// Inverse row pass on the dequantised rows d (register k: rows 2k, 2k + 1) into the row pass's
// output rows in the same layout; the sums, shifts and saturation of idctrows. Each row is
// reordered to X0 X2 X4 X6 X1 X3 X5 X7, so its pairs (X0, X2), (X4, X6), (X1, X3), (X5, X7)
// are 32-bit values to gather over the four rows of a half.
[[gnu::always_inline]]
inline void idctrowswide(wide d[4]) {
  const wide pairs = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,
                                      0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  wide s[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) s[k] = _mm256_shuffle_epi8(d[k], pairs);
  wide a = _mm256_unpacklo_epi32(s[0], s[1]), b = _mm256_unpacklo_epi32(s[2], s[3]);
  wide c = _mm256_unpackhi_epi32(s[0], s[1]), e = _mm256_unpackhi_epi32(s[2], s[3]);
  wide g02 = _mm256_unpacklo_epi64(a, b), g46 = _mm256_unpackhi_epi64(a, b);
  wide g13 = _mm256_unpacklo_epi64(c, e), g57 = _mm256_unpackhi_epi64(c, e);
  const wide q = ldw(widetables.invround);
  wide out[8];  // out[n]: output n, one 32-bit value per row
#pragma GCC unroll 4
  for (int n = 0; n < 4; n++) {
    const auto& p = widetables.inv[n];
    wide sa = _mm256_add_epi32(q, _mm256_add_epi32(_mm256_madd_epi16(g02, ldw(p[0])),
                                                   _mm256_madd_epi16(g46, ldw(p[1]))));
    wide sb = _mm256_add_epi32(_mm256_madd_epi16(g13, ldw(p[2])),
                               _mm256_madd_epi16(g57, ldw(p[3])));
    out[n] = _mm256_srai_epi32(_mm256_add_epi32(sa, sb), 11);
    out[7 - n] = _mm256_srai_epi32(_mm256_sub_epi32(sa, sb), 11);
  }
  // Saturated to 16 bits, outputs n and n + 1 of the four rows side by side; then three rounds
  // of interleaving give the rows.
  wide p01 = _mm256_packs_epi32(out[0], out[1]), p23 = _mm256_packs_epi32(out[2], out[3]);
  wide p45 = _mm256_packs_epi32(out[4], out[5]), p67 = _mm256_packs_epi32(out[6], out[7]);
  wide u0 = _mm256_unpacklo_epi16(p01, p23), u1 = _mm256_unpackhi_epi16(p01, p23);
  wide u2 = _mm256_unpacklo_epi16(p45, p67), u3 = _mm256_unpackhi_epi16(p45, p67);
  wide v0 = _mm256_unpacklo_epi16(u0, u1), v1 = _mm256_unpackhi_epi16(u0, u1);
  wide v2 = _mm256_unpacklo_epi16(u2, u3), v3 = _mm256_unpackhi_epi16(u2, u3);
  d[0] = _mm256_unpacklo_epi64(v0, v2);
  d[1] = _mm256_unpackhi_epi64(v0, v2);
  d[2] = _mm256_unpacklo_epi64(v1, v3);
  d[3] = _mm256_unpackhi_epi64(v1, v3);
}

// The 16-byte rows r as four 32-byte registers (rows 2k, 2k + 1), and back.
[[gnu::always_inline]]
inline void widen(const vec r[8], wide w[4]) {
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) w[k] = joinhalves(r[2 * k], r[2 * k + 1]);
}
[[gnu::always_inline]]
inline void narrow(const wide w[4], vec r[8]) {
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) {
    r[2 * k] = lowhalf(w[k]);
    r[2 * k + 1] = highhalf(w[k]);
  }
}
[[gnu::always_inline]]
inline void storewide(int16_t* block, const wide w[4]) {
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) strows(block, k, w[k]);
}

// Levels of the coefficients f, as quantise.
[[gnu::always_inline]]
inline void quantisewide(const wide f[4], wide l[4], const wide m[4], const uint16_t* recip,
                         int32_t q, bool intra) {
  const wide rnd = _mm256_set1_epi16(int16_t(intra ? (3 * q + 2) >> 2 : 0));
  const wide qr = _mm256_set1_epi16(int16_t(uint16_t(32768 / q)));
  const wide lim = _mm256_set1_epi16(dctlevellimit);
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) {
    wide x = _mm256_add_epi16(_mm256_slli_epi16(_mm256_abs_epi16(f[k]), 5),
                              _mm256_srli_epi16(m[k], 1));
    x = _mm256_mulhi_epu16(x, ldrows(recip, k));
    x = _mm256_add_epi16(x, rnd);
    x = _mm256_mulhi_epu16(x, qr);
    l[k] = _mm256_sign_epi16(_mm256_min_epi16(x, lim), f[k]);
  }
}

// Dequantised values of the levels l, as dequantrow.
inline wide dequantwide(wide l, wide m, wide qv, bool intra) {
  wide w = _mm256_mullo_epi16(m, qv);
  wide a = _mm256_abs_epi16(l);
  if (!intra) a = _mm256_add_epi16(_mm256_add_epi16(a, a), _mm256_set1_epi16(1));
  wide plo = _mm256_mullo_epi16(a, w), phi = _mm256_mulhi_epu16(a, w);
  wide t = _mm256_or_si256(_mm256_srli_epi16(plo, intra ? 4 : 5),
                           _mm256_cmpgt_epi16(phi, _mm256_setzero_si256()));
  wide mag = _mm256_min_epu16(t, _mm256_set1_epi16(2048));
  return _mm256_min_epi16(_mm256_sign_epi16(mag, l), _mm256_set1_epi16(dctdequantmax));
}

// Mismatch control, as mismatch: value 63 is the last of row 7, the high half of register 3.
[[gnu::always_inline]]
inline void mismatchwide(wide d[4]) {
  wide x = _mm256_xor_si256(_mm256_xor_si256(d[0], d[1]), _mm256_xor_si256(d[2], d[3]));
  x = _mm256_xor_si256(x, _mm256_bsrli_epi128(x, 8));
  x = _mm256_xor_si256(x, _mm256_bsrli_epi128(x, 4));
  x = _mm256_xor_si256(x, _mm256_bsrli_epi128(x, 2));
  x = _mm256_xor_si256(x, _mm256_permute2x128_si256(x, x, 0x01));  // lane 0: both halves
  const wide last = _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
  d[3] = _mm256_xor_si256(d[3], _mm256_andnot_si256(_mm256_bslli_epi128(x, 14), last));
}

// Dequantisation, mismatch control and the inverse transform of the levels l into the residual
// rows r; dc0 (intra blocks) replaces dequantised value 0.
[[gnu::always_inline]]
inline void reconstructwide(const wide l[4], const wide m[4], int32_t q, bool intra, int16_t dc0,
                            vec r[8]) {
  const wide qv = _mm256_set1_epi16(int16_t(q));
  wide d[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) d[k] = dequantwide(l[k], m[k], qv, intra);
  if (intra)
    d[0] = _mm256_inserti128_si256(d[0], _mm_insert_epi16(lowhalf(d[0]), dc0, 0), 0);
  mismatchwide(d);
  idctrowswide(d);
  narrow(d, r);
  idctcols(r);
}

// The forward transform of the rows r into the coefficients f (also left in dctscratch[0]), the
// weights m as the rows of f, and the levels l.
[[gnu::always_inline]]
inline void transformquantisewide(vec r[8], wide f[4], wide m[4], wide l[4],
                                  const int16_t* weights, const uint16_t* recip, int32_t q,
                                  bool intra) {
  // The scratch's address is taken before any 32-byte register is live: GCC would otherwise
  // clear the upper halves (vzeroupper, spilling and reloading the live registers) before the
  // thread-local access it places among them.
  int16_t* coef = dctscratch[0];
  asm("" : "+r"(coef));
  fdctcols(r);
  widen(r, f);
  fdctrowswide(f);
  storewide(coef, f);
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) m[k] = ldrows(weights, k);
  quantisewide(f, l, m, recip, q, intra);
}

}  // namespace

void intrablock_avx2(const uint8_t* src, int32_t x, int32_t y, int32_t stride, int16_t* levels,
                     const int16_t* weights, const uint16_t* recip, int32_t q, int32_t dcprec,
                     uint8_t* dest, int32_t mode) {
  vec r[8];
  wide f[4], m[4], l[4];
  loadintra(src, x, y, stride, r);
  transformquantisewide(r, f, m, l, weights, recip, q, true);
  int16_t dclevel = intradclevel(int16_t(_mm_cvtsi128_si32(lowhalf(f[0]))), dcprec);
  l[0] = _mm256_inserti128_si256(l[0], _mm_insert_epi16(lowhalf(l[0]), dclevel, 0), 0);
  storewide(levels, l);
  if (mode <= 0) return;
  reconstructwide(l, m, q, true, int16_t(uint16_t(dclevel) << (3 - dcprec)), r);
  storeintra(r, dest, x, y, stride, mode);
}

void interblock_avx2(const int16_t* resid, const uint8_t* pred, int32_t x, int32_t y,
                     int32_t stride, int16_t* levels, const int16_t* weights,
                     const uint16_t* recip, int32_t q, int32_t bitno, uint8_t* pattern,
                     uint8_t* dest, int32_t mode) {
  vec r[8];
  wide f[4], m[4], l[4];
  loadinter(resid, x, y, stride, r);
  transformquantisewide(r, f, m, l, weights, recip, q, false);
  storewide(levels, l);
  wide any = _mm256_or_si256(_mm256_or_si256(l[0], l[1]), _mm256_or_si256(l[2], l[3]));
  bool nonzero = !_mm256_testz_si256(any, any);
  setpatternbit(pattern, bitno, nonzero);
  if (mode <= 0) return;
  if (!nonzero) {
    copyprediction(pred, dest, x, y, stride, mode);
    return;
  }
  reconstructwide(l, m, q, false, 0, r);
  storeinter(r, pred, dest, x, y, stride, mode);
}

void idctblock_avx2(int16_t* block) {
  wide d[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) d[k] = ldrows(block, k);
  idctrowswide(d);
  vec r[8];
  narrow(d, r);
  idctcols(r);
  storeblock(block, r);
}
