// A single-byte code page: its table to Unicode and the way back.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace recodex {

/// Maps each byte to one UTF-16 code unit and code points back to bytes.
/// Built once from a table; lookups never allocate.
class CodePage {
 public:
  /// `to_unicode[b]` is the code unit of byte b; two bytes must not share one.
  explicit CodePage(const std::array<char16_t, 256>& to_unicode);

  char16_t ToUnicode(std::uint8_t byte) const { return to_unicode_[byte]; }
  const std::array<char16_t, 256>& ToUnicodeTable() const {
    return to_unicode_;
  }

  /// Two code pages are the same when every byte means the same.
  bool operator==(const CodePage& other) const {
    return to_unicode_ == other.to_unicode_;
  }

  /// The byte for code point `c`, or -1 when the code page has none.
  int FromUnicode(char32_t c) const {
    if (c > 0xFFFF) return -1;  // a code unit of the table is 16 bits
    const std::int16_t* page = pages_[c >> 8];
    return page != nullptr ? page[c & 0xFF] : -1;
  }

 private:
  std::array<char16_t, 256> to_unicode_;
  // The way back in two steps, by the high and the low byte of the code
  // point: at most 256 pages, each made only where the table has a unit.
  std::array<const std::int16_t*, 256> pages_{};
  std::vector<std::array<std::int16_t, 256>> page_storage_;
};

/// ISO-8859-1: byte b is U+00b.
const CodePage& Iso88591();

/// ISO-8859-1 as a target: without the C1 controls U+0080 to U+009F,
/// whose bytes readers that follow the WHATWG rules (browsers, this
/// program) take for Windows-1252's characters. Those bytes stand for lone
/// surrogates, which no text holds.
const CodePage& Iso88591Target();

/// Windows-1252 as a target: without the five bytes it leaves undefined
/// (81, 8D, 8F, 90, 9D), which readers refuse; they stand for lone
/// surrogates.
const CodePage& Windows1252Target();

/// US-ASCII: bytes 0x00 to 0x7F are U+0000 to U+007F; it has no byte for
/// any other character. (The bytes above stand for lone surrogates, which
/// no text holds, so that the table stays whole.)
const CodePage& Ascii();

/// Windows-1252. Its five unassigned bytes (81, 8D, 8F, 90, 9D) map to the
/// C1 controls of the same value, so that every byte survives a round trip.
const CodePage& Windows1252();

}  // namespace recodex
