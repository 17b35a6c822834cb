/*
 * Assembles bytes into four-byte units, checks each value and hands it to EncodeUtf8; a unit split
 * between pieces waits in `unit_`, so a text's pieces go in order to one object.
 */
#include "encoding/utf32.h"

#include "encoding/utf8.h"

namespace recodex {

Decoder::Result Utf32Decoder::Decode(const char* in, std::size_t size,
                                     char* out) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(in);
  auto* o = reinterpret_cast<std::uint8_t*>(out);
  auto written = [&] {
    return static_cast<std::size_t>(o - reinterpret_cast<std::uint8_t*>(out));
  };
  std::size_t i = 0;
  while (i < size) {
    const std::size_t start = i;
    while (held_ < 4 && i < size) unit_[held_++] = p[i++];
    if (held_ < 4) break;  // the next piece holds the rest of the unit
    held_ = 0;
    const char32_t c =
        big_endian_ ? char32_t{unit_[0]} << 24 | char32_t{unit_[1]} << 16 |
                          char32_t{unit_[2]} << 8 | unit_[3]
                    : char32_t{unit_[3]} << 24 | char32_t{unit_[2]} << 16 |
                          char32_t{unit_[1]} << 8 | unit_[0];
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      // `start` is 0 when the bad unit began in an earlier piece.
      return {start, written(), true};
    }
    // One byte can complete a held unit and write four, so `out` needs up to `size` + 3 bytes.
    o += EncodeUtf8(c, o);
  }
  return {i, written(), false};
}

}  // namespace recodex
