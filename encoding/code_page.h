// A single-byte code page: its table to Unicode and the way back.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace recodex {

/// Maps each byte to one UTF-16 code unit and code points back to bytes.
/// Built once from a table; lookups never allocate.
class CodePage {
 public:
  /// `to_unicode[b]` is the code unit of byte b; two bytes must not share one.
  explicit CodePage(const std::array<char16_t, 256>& to_unicode);

  char16_t ToUnicode(std::uint8_t byte) const { return to_unicode_[byte]; }

  /// The byte for code point `c`, or -1 when the code page has none.
  int FromUnicode(char32_t c) const {
    if (c < 0x100) return low_[c];
    return FromUnicodeHigh(c);
  }

 private:
  int FromUnicodeHigh(char32_t c) const;

  std::array<char16_t, 256> to_unicode_;
  std::array<std::int16_t, 256> low_;  // code points below U+0100
  std::vector<std::pair<char32_t, std::uint8_t>> high_;  // sorted
};

/// Windows-1252. Its five unassigned bytes (81, 8D, 8F, 90, 9D) map to the
/// C1 controls of the same value, so that every byte survives a round trip.
const CodePage& Windows1252();

}  // namespace recodex
