#include "encoding/utf8.h"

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

namespace {

bool InRange(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) {
  return b >= lo && b <= hi;
}

}  // namespace

Utf8Sequence DecodeUtf8(const std::uint8_t* p, std::size_t size) {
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

}  // namespace recodex
