// The program's own UTF-8 encoder and strict decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "encoding/simd/forms.h"
#include "encoding/simd/kernels.h"

namespace recodex {

/// Longest form the encoder writes and the decoder reads.
inline constexpr std::size_t kMaxUtf8Length = 4;

/// Writes the UTF-8 form of `c` (at most U+10FFFF) to `out` and gives its
/// length. Code units of 0xFFFF and below take one to three bytes, a lone
/// surrogate included; two surrogates are never joined.
std::size_t EncodeUtf8(char32_t c, std::uint8_t* out);

/// What stands at the start of a byte sequence.
struct Utf8Sequence {
  /// Length of the well-formed sequence found; 0 when the bytes given are a
  /// proper prefix of one (more bytes could complete it); -1 when no
  /// well-formed sequence starts there.
  int length;
  char32_t code_point;  // valid when length > 0
};

namespace utf8_internal {
inline bool InRange(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) {
  return b >= lo && b <= hi;
}
}  // namespace utf8_internal

/// Reads the sequence at `p` (`size` >= 1 bytes) by the Unicode rules for
/// well-formed UTF-8: no overlong form, no encoded surrogate, nothing above
/// U+10FFFF. Inline: it runs once per non-ASCII character.
inline Utf8Sequence DecodeUtf8(const std::uint8_t* p, std::size_t size) {
  using utf8_internal::InRange;
  constexpr Utf8Sequence kInvalid{-1, 0};
  const std::uint8_t b0 = p[0];
  if (b0 < 0x80) return {1, b0};

  // The first byte sets the length and the allowed range of the second byte
  // (the Unicode table of well-formed byte sequences).
  int length;
  std::uint8_t lo = 0x80, hi = 0xBF;
  char32_t c;
  if (InRange(b0, 0xC2, 0xDF)) {  // C0 and C1 would only start overlong forms
    length = 2;
    c = b0 & 0x1F;
  } else if (InRange(b0, 0xE0, 0xEF)) {
    length = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // below it: overlong
    if (b0 == 0xED) hi = 0x9F;  // above it: surrogates D800 to DFFF
  } else if (InRange(b0, 0xF0, 0xF4)) {
    length = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // below it: overlong
    if (b0 == 0xF4) hi = 0x8F;  // above it: beyond U+10FFFF
  } else {
    return kInvalid;  // a continuation byte, C0, C1 or F5 to FF
  }

  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= size) return {0, 0};  // may go on
    const std::uint8_t b = p[i];
    if (i == 1 ? !InRange(b, lo, hi) : !InRange(b, 0x80, 0xBF)) {
      return kInvalid;
    }
    c = (c << 6) | (b & 0x3F);
  }
  return {length, c};
}

/// Tells whether a text, fed a piece at a time, is well-formed UTF-8
/// throughout; a piece may end inside a sequence.
class Utf8Validator {
 public:
  /// With the run's vector form; `form` picks one (kAvx512: 64 bytes at a
  /// time, then 32 and 16; kAvx2: 32, then 16; kSse2, kSsse3 and kNeon: 16
  /// bytes; kWords: no vectors).
  explicit Utf8Validator(Scan form = simd::ChosenForm())
      : take_(simd::Utf8TakerFor(form)) {}

  /// False once the text so far holds a byte that starts no well-formed
  /// sequence.
  bool Feed(const std::uint8_t* p, std::size_t size);
  /// Takes `size` bytes that continue the text as well-formed UTF-8 (but
  /// for a sequence they may end inside), as a converter found them: only
  /// their last sequence is looked at.
  void FeedWellFormed(const std::uint8_t* p, std::size_t size);
  /// Whether the text ended where a sequence did.
  bool Finished() const { return pending_size_ == 0; }

 private:
  simd::Utf8Taker take_;  // null for the portable form
  std::uint8_t pending_[kMaxUtf8Length];
  std::size_t pending_size_ = 0;
};

/// Whether `text`, whole, is well-formed UTF-8.
bool IsWellFormedUtf8(std::string_view text);

}  // namespace recodex
