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

bool WholeShortSequences(const std::uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
  if (high == 0) return true;
  // The bytes from `low` to `top`, as signed bytes: 0x80 is -128.
  auto in = [&v](int low, int top) {
    const __m128i below_top =
        _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(top + 1)));
    if (low == -128) return static_cast<unsigned>(_mm_movemask_epi8(below_top));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(low - 1))),
        below_top)));
  };
  const unsigned lead2 = in(-62, -33);                 // C2 to DF
  const unsigned lead3 = in(-31, -20) | in(-18, -17);  // E1 to EC, EE, EF
  const unsigned trail = in(-128, -65);                // 80 to BF
  const unsigned wanted = (lead2 << 1) | (lead3 << 1) | (lead3 << 2);
  // A sequence that the block's end cuts wants a trail past it, which
  // `trail` never has.
  return (lead2 | lead3 | trail) == high && trail == wanted;
}

#if !defined(RECODEX_NO_AVX2)
// The same over 64 bytes, in masks; a lead byte whose trail bytes the
// block's end cuts off is no whole sequence. RECODEX_IN(low, top) gives the
// bytes from `low` to `top`: v - low, unsigned, at most top - low.
[[gnu::target("avx512f,avx512bw")]] bool WholeShortSequences64(
    const std::uint8_t* p) {
  const __m512i v = _mm512_loadu_si512(p);
  const std::uint64_t high = _mm512_movepi8_mask(v);
  if (high == 0) return true;
#define RECODEX_IN(low, top)                                        \
  _mm512_cmple_epu8_mask(                                           \
      _mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(low))), \
      _mm512_set1_epi8(static_cast<char>((top) - (low))))
  const std::uint64_t lead2 = RECODEX_IN(0xC2, 0xDF);
  const std::uint64_t lead3 = RECODEX_IN(0xE1, 0xEC) | RECODEX_IN(0xEE, 0xEF);
  const std::uint64_t trail = RECODEX_IN(0x80, 0xBF);
#undef RECODEX_IN
  const std::uint64_t wanted = (lead2 << 1) | (lead3 << 1) | (lead3 << 2);
  const std::uint64_t cut = (lead2 >> 63) | (lead3 >> 62);
  return cut == 0 && (lead2 | lead3 | trail) == high && trail == wanted;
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
    // Sixty-four bytes (with AVX-512) or sixteen at a time while they are
    // ASCII and whole sequences of two bytes or of three that need no check
    // of their second byte (not E0 or ED); the rest, and a sequence that
    // the block's end cuts, one at a time below.
#if !defined(RECODEX_NO_AVX2)
    if (form_ == Scan::kAvx512) {
      while (size - i >= 64 && WholeShortSequences64(p + i)) i += 64;
    }
#endif
    if (form_ != Scan::kWords) {
      while (size - i >= 16 && WholeShortSequences(p + i)) i += 16;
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
