#include <emmintrin.h>

#include "encoder/coding/vlc.h"

uint64_t nonzeromask_sse2(const int16_t levels[64]) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t zeros = 0;  // bit r set when levels[r] is 0
  for (int i = 0; i < 4; ++i) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + 16 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + 16 * i + 8));
    // Equal-to-zero words are all ones; packed to bytes they stay all ones (-1 saturates to -1).
    const __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    zeros |= uint64_t(uint32_t(_mm_movemask_epi8(z))) << (16 * i);
  }
  return ~zeros;
}
