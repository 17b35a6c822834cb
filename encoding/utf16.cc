/*
 * Turns UTF-16 of either byte order into UTF-8, a piece at a time; an odd byte or a high surrogate
 * at a piece's end stays in members until the next call brings the rest.
 */
#include "encoding/utf16.h"

#include "encoding/utf8.h"

namespace recodex {

Decoder::Result Utf16Decoder::Decode(const char* in, std::size_t size,
                                     char* out) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(in);
  auto* o = reinterpret_cast<std::uint8_t*>(out);
  std::size_t i = 0;
  while (i < size) {
    std::uint8_t first, second;
    const std::size_t start = i;
    if (has_byte_) {
      first = byte_;
      second = p[i++];
      has_byte_ = false;
    } else if (size - i < 2) {
      byte_ = p[i++];
      has_byte_ = true;
      break;
    } else {
      first = p[i++];
      second = p[i++];
    }
    // The bytes AC 20 give 0x20AC in little-endian order, 20 AC in big-endian.
    const auto unit = static_cast<char16_t>(
        big_endian_ ? (first << 8) | second : (second << 8) | first);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high_ != 0) {
      if (!low) {  // the high surrogate has no partner
        return {
            start,
            static_cast<std::size_t>(o - reinterpret_cast<std::uint8_t*>(out)),
            true};
      }
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      const char32_t c = 0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00);
      high_ = 0;
      o += EncodeUtf8(c, o);
    } else if (high) {
      high_ = unit;
    } else if (low) {  // a low surrogate alone
      return {
          start,
          static_cast<std::size_t>(o - reinterpret_cast<std::uint8_t*>(out)),
          true};
    } else {
      o += EncodeUtf8(unit, o);
    }
  }
  // A byte or high surrogate still held is no error here, since the next piece may complete it.
  return {i, static_cast<std::size_t>(o - reinterpret_cast<std::uint8_t*>(out)),
          false};
}

}  // namespace recodex
