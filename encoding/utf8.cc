#include "encoding/utf8.h"

#include <cstring>

#include "encoding/simd.h"

namespace recodex {

std::size_t EncodeUtf8(char32_t c, std::uint8_t* out) {
  if (c < 0x80) {
    out[0] = static_cast<std::uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<std::uint8_t>(0xC0 | (c >> 6));
    out[1] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<std::uint8_t>(0xE0 | (c >> 12));
    out[1] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<std::uint8_t>(0xF0 | (c >> 18));
  out[1] = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
  return 4;
}

#if defined(RECODEX_SSE2)
namespace {

// Each vector form below takes blocks of its size from `p` + `i` on, up to
// `size`, while they are ASCII and whole sequences of two bytes or of three
// that need no check of their second byte (not E0 or ED), and gives where
// it stopped. A sequence that a block's end cuts is left to the next block,
// which starts at its lead byte: in text with a character every few dozen
// bytes many blocks end inside one. Each form is one loop, compiled for its
// own instructions.
//
// From the masks of the block's high bytes, lead bytes and trail bytes, of
// `bits` bytes, how many of its bytes are taken (0: none): every high byte
// must be a lead or a trail, and the trails exactly the bytes that the
// leads want.
std::size_t Taken(std::uint64_t high, std::uint64_t lead2, std::uint64_t lead3,
                  std::uint64_t trail, unsigned bits) {
  const std::uint64_t in_block = bits == 64 ? ~0ULL : (1ULL << bits) - 1;
  const std::uint64_t wanted =
      ((lead2 << 1) | (lead3 << 1) | (lead3 << 2)) & in_block;
  if ((lead2 | lead3 | trail) != high || trail != wanted) return 0;
  // The leads whose trails lie past the block.
  const std::uint64_t cut =
      (lead2 & (1ULL << (bits - 1))) | (lead3 & (3ULL << (bits - 2)));
  return cut == 0 ? bits : static_cast<std::size_t>(__builtin_ctzll(cut));
}

std::size_t TakeShortSequences16(const std::uint8_t* p, std::size_t i,
                                 std::size_t size) {
  for (std::size_t n = 16; size - i >= 16 && n != 0; i += n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (high == 0) continue;
    // The bytes from `low` to `top`, as signed bytes: 0x80 is -128.
    auto in = [&v](int low, int top) {
      const __m128i below_top =
          _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(top + 1)));
      if (low == -128) {
        return static_cast<unsigned>(_mm_movemask_epi8(below_top));
      }
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
          _mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(low - 1))),
          below_top)));
    };
    n = Taken(high, in(-62, -33),           // C2 to DF
              in(-31, -20) | in(-18, -17),  // E1 to EC, EE, EF
              in(-128, -65), 16);           // 80 to BF
  }
  return i;
}

#if !defined(RECODEX_NO_AVX2)
// The same over 32 bytes. RECODEX_IN(low, top) gives the bytes from `low`
// to `top`: v - low, unsigned, at most top - low (the larger of the two is
// the byte itself when it is in the range).
[[gnu::target("avx2")]] std::size_t TakeShortSequences32(const std::uint8_t* p,
                                                         std::size_t i,
                                                         std::size_t size) {
  for (std::size_t n = 32; size - i >= 32 && n != 0; i += n) {
    const __m256i v =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
    if (high == 0) continue;
#define RECODEX_IN(low, top)                                            \
  static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(    \
      _mm256_min_epu8(                                                  \
          _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(low))), \
          _mm256_set1_epi8(static_cast<char>((top) - (low)))),          \
      _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(low))))))
    const std::uint32_t lead2 = RECODEX_IN(0xC2, 0xDF);
    const std::uint32_t lead3 = RECODEX_IN(0xE1, 0xEC) | RECODEX_IN(0xEE, 0xEF);
    const std::uint32_t trail = RECODEX_IN(0x80, 0xBF);
#undef RECODEX_IN
    n = Taken(high, lead2, lead3, trail, 32);
  }
  return i;
}

// The same over 64 bytes, in masks.
[[gnu::target("avx512f,avx512bw")]] std::size_t TakeShortSequences64(
    const std::uint8_t* p, std::size_t i, std::size_t size) {
  for (std::size_t n = 64; size - i >= 64 && n != 0; i += n) {
    const __m512i v = _mm512_loadu_si512(p + i);
    const std::uint64_t high = _mm512_movepi8_mask(v);
    if (high == 0) continue;
#define RECODEX_IN(low, top)                                        \
  _mm512_cmple_epu8_mask(                                           \
      _mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(low))), \
      _mm512_set1_epi8(static_cast<char>((top) - (low))))
    const std::uint64_t lead2 = RECODEX_IN(0xC2, 0xDF);
    const std::uint64_t lead3 = RECODEX_IN(0xE1, 0xEC) | RECODEX_IN(0xEE, 0xEF);
    const std::uint64_t trail = RECODEX_IN(0x80, 0xBF);
#undef RECODEX_IN
    n = Taken(high, lead2, lead3, trail, 64);
  }
  return i;
}
#endif

}  // namespace
#endif

bool Utf8Validator::Feed(const std::uint8_t* p, std::size_t size) {
  std::size_t i = 0;
  // The sequence the last piece ended inside, finished with this one's
  // bytes.
  while (pending_size_ > 0 && i < size) {
    pending_[pending_size_++] = p[i++];
    const Utf8Sequence s = DecodeUtf8(pending_, pending_size_);
    if (s.length < 0) return false;
    if (s.length > 0) pending_size_ = 0;
  }
  while (i < size) {
#if defined(RECODEX_SSE2)
    // Sixty-four bytes (with AVX-512), thirty-two (with AVX2) or sixteen at
    // a time while they are ASCII and whole short sequences; the rest one
    // at a time below.
#if !defined(RECODEX_NO_AVX2)
    if (form_ == Scan::kAvx512) {
      i = TakeShortSequences64(p, i, size);
    }
    if (form_ >= Scan::kAvx2) {
      i = TakeShortSequences32(p, i, size);
    }
#endif
    if (form_ != Scan::kWords) {
      i = TakeShortSequences16(p, i, size);
    }
#endif
    // ASCII eight bytes at a time.
    while (size - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i == size) break;
    const Utf8Sequence s = DecodeUtf8(p + i, size - i);
    if (s.length < 0) return false;
    if (s.length == 0) {  // the piece ends inside it
      pending_size_ = size - i;
      std::memcpy(pending_, p + i, pending_size_);
      return true;
    }
    i += static_cast<std::size_t>(s.length);
  }
  return true;
}

}  // namespace recodex
