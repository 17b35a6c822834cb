// The program's own UTF-8 encoder and strict decoder.
#pragma once

#include <cstddef>
#include <cstdint>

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

/// Reads the sequence at `p` (`size` >= 1 bytes) by the Unicode rules for
/// well-formed UTF-8: no overlong form, no encoded surrogate, nothing above
/// U+10FFFF.
Utf8Sequence DecodeUtf8(const std::uint8_t* p, std::size_t size);

}  // namespace recodex
