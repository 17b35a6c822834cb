#include "encoding/reencode.h"

#include <algorithm>
#include <cstring>

#include "encoding/utf8.h"
#include "platform/os.h"

namespace recodex {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Index of the first byte of a word read from memory that has its high bit
// set in `high` (the word's high bits, not all zero).
inline std::size_t FirstHighByte(std::uint64_t high) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<std::size_t>(__builtin_clzll(high)) / 8;
#else
  return static_cast<std::size_t>(__builtin_ctzll(high)) / 8;
#endif
}

// Copies the ASCII bytes at in[i..size) eight at a time, up to the first
// byte of 0x80 or above or until fewer than eight bytes are left; XML is
// mostly ASCII, and ASCII is the same in every direction. Each word is
// stored whole and only its ASCII part counted, so `out` needs room for
// eight bytes while eight are left; the output bounds leave more than that.
inline void CopyAsciiRun(const std::uint8_t* in, std::size_t size,
                         std::size_t& i, std::uint8_t*& out) {
  while (size - i >= 8) {
    std::uint64_t word;
    std::memcpy(&word, in + i, 8);
    std::memcpy(out, &word, 8);
    if (const std::uint64_t high = word & kHighBits) {
      const std::size_t ascii = FirstHighByte(high);
      i += ascii;
      out += ascii;
      return;
    }
    i += 8;
    out += 8;
  }
}

// Rare: out of the way of the common path.
[[gnu::noinline]] std::uint8_t* PutCharReference(char32_t c,
                                                 std::uint8_t* out) {
  std::uint8_t digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<std::uint8_t>('0' + c % 10);
    c /= 10;
  } while (c != 0);
  *out++ = '&';
  *out++ = '#';
  while (n > 0) *out++ = digits[--n];
  *out++ = ';';
  return out;
}

}  // namespace

Conversion ChooseConversion(std::string_view to_format,
                            FromFormat from_format) {
  if (to_format == "utf-8") {
    return from_format == FromFormat::kLatin1 ? Conversion::kToUtf8
                                              : Conversion::kCopy;
  }
  return from_format == FromFormat::kUtf8 ? Conversion::kFromUtf8
                                          : Conversion::kCopy;
}

LineReencoder::LineReencoder(Conversion conversion, const CodePage& code_page)
    : conversion_(conversion), code_page_(code_page) {
  for (int b = 0; b < 256; ++b) {
    utf8_of_byte_[b] = {};
    utf8_length_[b] = static_cast<std::uint8_t>(
        EncodeUtf8(code_page.ToUnicode(static_cast<std::uint8_t>(b)),
                   utf8_of_byte_[b].data()));
  }
}

std::size_t LineReencoder::Convert(const char* in, std::size_t size,
                                   char* out) {
  auto* first = reinterpret_cast<std::uint8_t*>(out);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(in);
  switch (conversion_) {
    case Conversion::kCopy:
      std::memcpy(out, in, size);
      return size;
    case Conversion::kToUtf8:
      return static_cast<std::size_t>(ToUtf8(bytes, size, first) - first);
    case Conversion::kFromUtf8:
      return static_cast<std::size_t>(FromUtf8(bytes, size, first) - first);
  }
  return 0;
}

std::size_t LineReencoder::FlushPending(char* out) {
  std::size_t n = pending_size_;
  std::memcpy(out, pending_.data(), n);
  pending_size_ = 0;
  return n;
}

std::uint8_t* LineReencoder::ToUtf8(const std::uint8_t* in, std::size_t size,
                                    std::uint8_t* out) const {
  std::size_t i = 0;
  for (;;) {
    CopyAsciiRun(in, size, i, out);
    if (i == size) break;
    // The byte that stopped the run and those like it after it, or the
    // last few.
    do {
      const std::uint8_t b = in[i++];
      std::memcpy(out, utf8_of_byte_[b].data(), 4);
      out += utf8_length_[b];
    } while (i < size && in[i] >= 0x80);
  }
  return out;
}

// Inlined: it runs once per non-ASCII character.
[[gnu::always_inline]] inline std::uint8_t* LineReencoder::PutCodePoint(
    char32_t c, std::uint8_t* out) const {
  int byte = code_page_.FromUnicode(c);
  if (byte < 0) return PutCharReference(c, out);
  *out++ = static_cast<std::uint8_t>(byte);
  return out;
}

std::uint8_t* LineReencoder::FromUtf8(const std::uint8_t* in, std::size_t size,
                                      std::uint8_t* out) {
  std::size_t i = 0;
  if (pending_size_ > 0) {
    // Finish the sequence the last piece began, with as many bytes as it
    // can still take.
    std::uint8_t seq[kMaxUtf8Length];
    std::memcpy(seq, pending_.data(), pending_size_);
    const std::size_t take = std::min(size, kMaxUtf8Length - pending_size_);
    std::memcpy(seq + pending_size_, in, take);
    Utf8Sequence s = DecodeUtf8(seq, pending_size_ + take);
    if (s.length == 0) {  // this piece too ends inside it
      std::memcpy(pending_.data() + pending_size_, in, take);
      pending_size_ += take;
      return out;
    }
    if (s.length > 0) {
      out = PutCodePoint(s.code_point, out);
      i = static_cast<std::size_t>(s.length) - pending_size_;
    } else {
      // The lead byte and its continuation bytes start nothing on their
      // own, so all of them are kept as they are.
      std::memcpy(out, pending_.data(), pending_size_);
      out += pending_size_;
    }
    pending_size_ = 0;
  }
  for (;;) {
    CopyAsciiRun(in, size, i, out);
    if (i == size) break;
    // The character that stopped the run, or one of the last few.
    const std::uint8_t b = in[i];
    if (b < 0x80) {
      *out++ = b;
      ++i;
      continue;
    }
    Utf8Sequence s = DecodeUtf8(in + i, size - i);
    if (s.length > 0) {
      out = PutCodePoint(s.code_point, out);
      i += static_cast<std::size_t>(s.length);
    } else if (s.length < 0) {
      *out++ = b;
      ++i;
    } else {  // the piece ends inside a sequence
      pending_size_ = size - i;
      std::memcpy(pending_.data(), in + i, pending_size_);
      break;
    }
  }
  return out;
}

namespace {

std::string ConvertWhole(std::string_view line, Conversion conversion,
                         const CodePage& code_page) {
  LineReencoder reencoder(conversion, code_page);
  std::string out(reencoder.MaxOutput(line.size()) + LineReencoder::kMaxEndLine,
                  '\0');
  std::size_t n = reencoder.Convert(line.data(), line.size(), out.data());
  n += reencoder.EndLine(out.data() + n);
  out.resize(n);
  return out;
}

}  // namespace

std::string LineToUtf8(std::string_view line, const CodePage& code_page) {
  return ConvertWhole(line, Conversion::kToUtf8, code_page);
}

std::string LineFromUtf8(std::string_view line, const CodePage& code_page) {
  return ConvertWhole(line, Conversion::kFromUtf8, code_page);
}

void ReencodeLine(std::string& line_buf, std::string_view to_format,
                  FromFormat from_format) {
  Conversion conversion = ChooseConversion(to_format, from_format);
  if (conversion != Conversion::kCopy) {
    line_buf = ConvertWhole(line_buf, conversion, SystemCodePage());
  }
}

}  // namespace recodex
