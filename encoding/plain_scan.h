// The plain forms of the text scan, inline for the byte loop to use between
// characters: each copies the bytes from in[i] on up to the first line end
// that `kEnds` changes (any under kCrLf, a CR under kLf, none under kKeep),
// SUB or, when `kHigh`, byte of 0x80 or above, or until fewer than a word
// or a vector are left. Each word or vector is stored whole and only its
// plain part counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encoding/ascii.h"
#include "encoding/scan.h"
#include "encoding/simd/arch.h"
#include "encoding/simd/bytes16.h"

namespace recodex::scan {

inline constexpr std::uint8_t kLf = '\n';
inline constexpr std::uint8_t kCr = '\r';
inline constexpr auto kSub = static_cast<std::uint8_t>(recodex::kSub);

// Whether `b` is a byte that the plain forms stop before.
template <bool kHigh, LineEnds kEnds>
inline bool NeedsCare(std::uint8_t b) {
  if ((kHigh && b >= 0x80) || b == kSub) return true;
  if constexpr (kEnds == LineEnds::kCrLf) return b == kLf || b == kCr;
  if constexpr (kEnds == LineEnds::kLf) return b == kCr;
  return false;
}

// Eight bytes at a time in a 64-bit word.
template <bool kHigh, LineEnds kEnds>
inline void CopyPlainWords(const std::uint8_t* in, std::size_t size,
                           std::size_t& i, std::uint8_t*& out) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  // Not zero when some byte of `word` is `b`.
  auto has = [](std::uint64_t word, std::uint8_t b) {
    const std::uint64_t x = word ^ (kOnes * b);
    return (x - kOnes) & ~x & kHighBits;
  };
  std::size_t at = i;
  std::uint8_t* o = out;
  while (size - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, in + at, 8);
    std::memcpy(o, &word, 8);
    std::uint64_t care = kHigh ? word & kHighBits : 0;
    care |= has(word, kSub);
    if constexpr (kEnds == LineEnds::kCrLf) care |= has(word, kLf);
    if constexpr (kEnds != LineEnds::kKeep) care |= has(word, kCr);
    if (care != 0) {
      std::size_t plain = 0;
      while (plain < 8 && !NeedsCare<kHigh, kEnds>(in[at + plain])) ++plain;
      at += plain;
      o += plain;
      if (plain < 8) break;
      continue;
    }
    at += 8;
    o += 8;
  }
  i = at;
  out = o;
}

#if defined(RECODEX_SSE2)

inline unsigned Mask(__m128i v) {
  return static_cast<unsigned>(_mm_movemask_epi8(v));
}

inline __m128i Splat(std::uint8_t b) {
  return _mm_set1_epi8(static_cast<char>(b));
}

// Sixteen bytes at a time with SSE2: copies up to the first byte that needs
// care, as the word form does; under kCrLf a CR LF whose two bytes are both
// in the vector is copied too.
template <bool kHigh, LineEnds kEnds>
inline void CopyPlainSse2(const std::uint8_t* in, std::size_t size,
                          std::size_t& i, std::uint8_t*& out) {
  std::size_t at = i;
  std::uint8_t* o = out;
  while (size - at >= 16) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    const __m128i cr = _mm_cmpeq_epi8(v, Splat(kCr));
    const __m128i lf = _mm_cmpeq_epi8(v, Splat(kLf));
    unsigned other = Mask(_mm_cmpeq_epi8(v, Splat(kSub)));
    if constexpr (kHigh) other |= Mask(v);
    unsigned care = other;
    if constexpr (kEnds == LineEnds::kCrLf) care |= Mask(_mm_or_si128(cr, lf));
    if constexpr (kEnds == LineEnds::kLf) care |= Mask(cr);
    if (care != 0) {
      if (kEnds == LineEnds::kCrLf && other == 0) {
        const __m128i pairs =
            _mm_or_si128(_mm_and_si128(cr, _mm_srli_si128(lf, 1)),
                         _mm_and_si128(lf, _mm_slli_si128(cr, 1)));
        care &= ~Mask(pairs);
      }
      if (care != 0) {
        const auto plain = static_cast<std::size_t>(__builtin_ctz(care));
        at += plain;
        o += plain;
        break;
      }
    }
    at += 16;
    o += 16;
  }
  i = at;
  out = o;
}

#endif

#if defined(RECODEX_NEON)

// Sixteen bytes at a time with NEON, as the SSE2 form.
template <bool kHigh, LineEnds kEnds>
inline void CopyPlainNeon(const std::uint8_t* in, std::size_t size,
                          std::size_t& i, std::uint8_t*& out) {
  std::size_t at = i;
  std::uint8_t* o = out;
  while (size - at >= 16) {
    const uint8x16_t v = vld1q_u8(in + at);
    vst1q_u8(o, v);
    const uint8x16_t cr = vceqq_u8(v, vdupq_n_u8(kCr));
    const uint8x16_t lf = vceqq_u8(v, vdupq_n_u8(kLf));
    uint8x16_t other = vceqq_u8(v, vdupq_n_u8(kSub));
    if constexpr (kHigh)
      other = vorrq_u8(other, vcltzq_s8(vreinterpretq_s8_u8(v)));
    uint8x16_t care = other;
    if constexpr (kEnds == LineEnds::kCrLf)
      care = vorrq_u8(care, vorrq_u8(cr, lf));
    if constexpr (kEnds == LineEnds::kLf) care = vorrq_u8(care, cr);
    if (vmaxvq_u8(care) != 0) {
      unsigned mask = simd::bytes16::Lanes(care);
      if (kEnds == LineEnds::kCrLf && vmaxvq_u8(other) == 0) {
        const uint8x16_t zero = vdupq_n_u8(0);
        const uint8x16_t pairs = vorrq_u8(vandq_u8(cr, vextq_u8(lf, zero, 1)),
                                          vandq_u8(lf, vextq_u8(zero, cr, 15)));
        mask &= ~simd::bytes16::Lanes(pairs);
      }
      if (mask != 0) {
        const auto plain = static_cast<std::size_t>(__builtin_ctz(mask));
        at += plain;
        o += plain;
        break;
      }
    }
    at += 16;
    o += 16;
  }
  i = at;
  out = o;
}

#endif

/// The fastest plain form this build has.
template <bool kHigh, LineEnds kEnds>
inline void CopyPlain(const std::uint8_t* in, std::size_t size, std::size_t& i,
                      std::uint8_t*& out) {
#if defined(RECODEX_SSE2)
  CopyPlainSse2<kHigh, kEnds>(in, size, i, out);
#elif defined(RECODEX_NEON)
  CopyPlainNeon<kHigh, kEnds>(in, size, i, out);
#else
  CopyPlainWords<kHigh, kEnds>(in, size, i, out);
#endif
}

}  // namespace recodex::scan
