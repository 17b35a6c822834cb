// Re-encoding of lines between the code page and UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "encoding/code_page.h"

namespace recodex {

/// The input's encoding as its start declares it.
enum class FromFormat { kLatin1 = 1, kUtf8 = 2 };

/// What a line goes through on its way to the output.
enum class Conversion { kCopy, kToUtf8, kFromUtf8 };

/// The direction rule: to "utf-8" from Latin1 converts to UTF-8; to anything
/// else ("latin1") from UTF-8 converts from UTF-8; every other pair copies.
Conversion ChooseConversion(std::string_view to_format, FromFormat from_format);

/// What one call of LineReencoder::ConvertText did.
struct TextProgress {
  std::size_t consumed;  // input bytes used
  std::size_t written;   // output bytes written
  bool at_sub;           // it stopped before a SUB, which ends the text
};

/// Converts lines piece by piece, so a line of any length streams through
/// fixed buffers. Between pieces it keeps at most the start of an unfinished
/// UTF-8 sequence; nothing carries over from one line to the next.
///
/// Code page to UTF-8: every byte becomes the UTF-8 form of its code unit.
/// UTF-8 to code page: a well-formed sequence becomes its byte, or the
/// reference "&#N;" when the code page has none; any byte that starts no
/// well-formed sequence is copied unchanged.
///
/// Convert and EndLine take the bytes of one line. ConvertText takes the
/// text of a file as it comes, many lines at a time, and applies the file's
/// line rules on its way: LF, CR LF and a lone CR end a line and become
/// CR LF, and SUB ends the text; EndText then ends a last line that has no
/// line break.
class LineReencoder {
  // Bytes of an unfinished sequence: the first three of a four-byte form.
  static constexpr std::size_t kMaxPending = 3;

 public:
  LineReencoder(Conversion conversion, const CodePage& code_page);

  /// Room in bytes that Convert or ConvertText may fill for a piece of
  /// `size` bytes.
  std::size_t MaxOutput(std::size_t size) const {
    switch (conversion_) {
      case Conversion::kCopy:  // a line break of one byte becomes two
        return 2 * size;
      case Conversion::kToUtf8:  // three bytes at most, stored four at a time
        return 3 * size + 1;
      case Conversion::kFromUtf8:  // "&#2047;" for two bytes, plus a carry
        return 4 * size + 16;
    }
    return 4 * size + 16;
  }
  /// The longest piece whose output fits in `room` bytes.
  std::size_t MaxInput(std::size_t room) const {
    switch (conversion_) {
      case Conversion::kCopy:
        return room / 2;
      case Conversion::kToUtf8:
        return room < 1 ? 0 : (room - 1) / 3;
      case Conversion::kFromUtf8:
        return room < 16 ? 0 : (room - 16) / 4;
    }
    return 0;
  }
  /// Room in bytes that EndLine may fill.
  static constexpr std::size_t kMaxEndLine = kMaxPending;
  /// Room in bytes that EndText may fill.
  static constexpr std::size_t kMaxEndText = kMaxPending + 2;

  /// Converts the next piece of the current line into `out`, which has room
  /// for MaxOutput(size) bytes; gives the count of bytes written.
  std::size_t Convert(const char* in, std::size_t size, char* out);

  /// Ends the current line: the bytes of a sequence it left unfinished are
  /// written unchanged. Gives the count of bytes written.
  std::size_t EndLine(char* out) {
    if (pending_size_ == 0) return 0;  // the common case, once a line
    return FlushPending(out);
  }

  /// The text starts inside a line, which EndText ends even when it is
  /// empty.
  void BeginLine() { line_open_ = true; }

  /// Converts the next piece of a text into `out`, which has room for
  /// MaxOutput(size) bytes. It stops early only before a SUB.
  TextProgress ConvertText(const char* in, std::size_t size, char* out);

  /// Ends the text: a last line without a line break gets its CR LF. Gives
  /// the count of bytes written.
  std::size_t EndText(char* out);

 private:
  template <Conversion kConversion, bool kText>
  std::uint8_t* Run(const std::uint8_t* in, std::size_t size, std::size_t& i,
                    std::uint8_t* out);
  std::uint8_t* ResumePending(const std::uint8_t* in, std::size_t size,
                              std::size_t& i, std::uint8_t* out);
  std::uint8_t* PutCodePoint(char32_t c, std::uint8_t* out) const;
  std::size_t FlushPending(char* out);

  Conversion conversion_;
  const CodePage& code_page_;
  // UTF-8 form of each byte of the code page, padded to four bytes so that
  // one fixed-size copy writes it.
  std::array<std::array<std::uint8_t, 4>, 256> utf8_of_byte_;
  std::array<std::uint8_t, 256> utf8_length_;
  std::array<std::uint8_t, kMaxPending> pending_{};
  std::size_t pending_size_ = 0;
  bool line_open_ = false;  // bytes of the current line are in
  bool after_cr_ = false;   // an LF that comes next belongs to that CR
};

/// A whole line from the code page to UTF-8.
std::string LineToUtf8(std::string_view line, const CodePage& code_page);

/// A whole line from UTF-8 to the code page.
std::string LineFromUtf8(std::string_view line, const CodePage& code_page);

/// Applies the direction rule to `line_buf` in place, with the system's
/// code page.
void ReencodeLine(std::string& line_buf, std::string_view to_format,
                  FromFormat from_format);

}  // namespace recodex
