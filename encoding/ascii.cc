/*
 * Stateless byte-wise text helpers: one scans past ASCII, the others return changed copies in
 * which bytes above 127 stay as they are.
 */
#include "encoding/ascii.h"

#include <cstdint>
#include <cstring>

namespace recodex {

const char* SkipAscii(const char* p, const char* end) {
  // Eight bytes at a time, then the last few.
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    // Leaves p at this word's start; the byte loop below then finds the exact byte, whatever the
    // byte order.
    if ((word & 0x8080808080808080ULL) != 0) break;
    p += 8;
  }
  while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return p;
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return lower;
}

std::string EscapeControls(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, 0xE9 would be negative and pass for a control byte.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      escaped += "\\x";
      escaped += "0123456789ABCDEF"[b >> 4];
      escaped += "0123456789ABCDEF"[b & 15];
    } else if (c == '\\') {
      // Doubled, so that a literal \x1A in the text stays distinct from an escaped byte.
      escaped += "\\\\";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace recodex
