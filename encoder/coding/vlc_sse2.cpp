#include <emmintrin.h>

#include "encoder/coding/vlc.h"

uint64_t levelmags_sse2(const int16_t levels[64], uint8_t mags[64]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i cap = _mm_set1_epi16(63);
  uint64_t zeros = 0;  // bit r set when levels[r] is 0
  for (int i = 0; i < 4; ++i) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + 16 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + 16 * i + 8));
    // |v| as max(v, 0 - v) with a saturating negation, so -32768 gives 32767; then at most 63.
    const __m128i ma = _mm_min_epi16(_mm_max_epi16(a, _mm_subs_epi16(zero, a)), cap);
    const __m128i mb = _mm_min_epi16(_mm_max_epi16(b, _mm_subs_epi16(zero, b)), cap);
    const __m128i m = _mm_packus_epi16(ma, mb);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mags + 16 * i), m);
    zeros |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(m, zero)))) << (16 * i);
  }
  return ~zeros;
}
