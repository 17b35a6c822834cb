// Sixteen bytes at a time in the build's baseline vectors (SSE2 on x86-64,
// NEON on ARM64), for searches that need only loads, compares and a mask
// of the lanes: one text of the search for both. RECODEX_BYTES16 is
// defined where the build has them.
#pragma once

#include <cstdint>

#include "encoding/simd/arch.h"

#if defined(RECODEX_SSE2) || defined(RECODEX_NEON)
#define RECODEX_BYTES16 1

namespace recodex::simd::bytes16 {

#if defined(RECODEX_SSE2)
using Vector = __m128i;
inline Vector Load(const std::uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
inline Vector Splat(std::uint8_t b) {
  return _mm_set1_epi8(static_cast<char>(b));
}
inline Vector Equal(Vector a, Vector b) { return _mm_cmpeq_epi8(a, b); }
inline Vector Either(Vector a, Vector b) { return _mm_or_si128(a, b); }
/// The lanes whose top bit is set (a compare's true, a byte of 0x80 and
/// above), lane k at bit k.
inline unsigned Lanes(Vector v) {
  return static_cast<unsigned>(_mm_movemask_epi8(v));
}
#else
using Vector = uint8x16_t;
inline Vector Load(const std::uint8_t* at) { return vld1q_u8(at); }
inline Vector Splat(std::uint8_t b) { return vdupq_n_u8(b); }
inline Vector Equal(Vector a, Vector b) { return vceqq_u8(a, b); }
inline Vector Either(Vector a, Vector b) { return vorrq_u8(a, b); }
inline unsigned Lanes(Vector v) {
  const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128,
                              1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t bits = vandq_u8(vcltzq_s8(vreinterpretq_s8_u8(v)), weights);
  return vaddv_u8(vget_low_u8(bits)) |
         (static_cast<unsigned>(vaddv_u8(vget_high_u8(bits))) << 8);
}
#endif

}  // namespace recodex::simd::bytes16
#endif
