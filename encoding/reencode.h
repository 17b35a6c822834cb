// Re-encoding of a file's text between the code page and UTF-8, with the
// line rules applied on the way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "encoding/code_page.h"
#include "encoding/encoding.h"

namespace recodex {

/// What the text goes through on its way to the output.
enum class Conversion { kCopy, kToUtf8, kFromUtf8 };

/// The direction rule: to UTF-8 from Latin1 converts to UTF-8; to Latin1
/// from UTF-8 converts from UTF-8; a text already in the target is copied.
Conversion ChooseConversion(Encoding target, Encoding source);

/// How the bytes that need no care are found: 16 at a time with vector
/// instructions, or 8 at a time in a 64-bit word (the portable form). Both
/// give the same output.
enum class Scan { kWords, kVectors };

/// The fastest form this build has.
Scan BestScan();

/// What one call of LineReencoder::ConvertText did.
struct TextProgress {
  std::size_t consumed;  // input bytes used
  std::size_t written;   // output bytes written
  bool at_sub;           // it stopped before a SUB, which ends the text
};

/// Converts the text of a file as it comes, a block at a time, so that a
/// file and a line of any length stream through fixed buffers. Between
/// blocks it keeps at most the start of an unfinished UTF-8 sequence and
/// whether a CR was last; nothing carries over from one line to the next.
///
/// Code page to UTF-8: every byte becomes the UTF-8 form of its code unit.
/// UTF-8 to code page: a well-formed sequence becomes its byte, or the
/// reference "&#N;" when the code page has none; any byte that starts no
/// well-formed sequence is copied unchanged.
///
/// The line rules: LF, CR LF and a lone CR end a line and become CR LF, and
/// SUB ends the text; EndText then ends a last line that has no line break.
class LineReencoder {
  // Bytes of an unfinished sequence: the first three of a four-byte form.
  static constexpr std::size_t kMaxPending = 3;

 public:
  /// A `scan` this build lacks falls back to the one it has.
  LineReencoder(Conversion conversion, const CodePage& code_page,
                Scan scan = BestScan());

  /// Room in bytes that ConvertText may fill for a piece of `size` bytes.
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
  /// The least room for which MaxInput gives a byte in every conversion.
  static constexpr std::size_t kRoomForOneByte = 4 * 1 + 16;
  /// Room in bytes that EndText may fill.
  static constexpr std::size_t kMaxEndText = kMaxPending + 2;

  /// The text starts inside a line, which EndText ends even when it is
  /// empty.
  void BeginLine() { line_open_ = true; }

  /// Converts the next piece of a text into `out`, which has room for
  /// MaxOutput(size) bytes. It stops early only before a SUB.
  TextProgress ConvertText(const char* in, std::size_t size, char* out);

  /// Ends the text: the bytes of a sequence it left unfinished are written
  /// unchanged, and a last line without a line break gets its CR LF. Gives
  /// the count of bytes written.
  std::size_t EndText(char* out);

 private:
  template <Conversion kConversion, Scan kScan>
  std::uint8_t* Run(const std::uint8_t* in, std::size_t size, std::size_t& i,
                    std::uint8_t* out);
  template <Scan kScan>
  std::uint8_t* Dispatch(const std::uint8_t* in, std::size_t size,
                         std::size_t& i, std::uint8_t* out);
  std::uint8_t* ResumePending(const std::uint8_t* in, std::size_t size,
                              std::size_t& i, std::uint8_t* out);
  std::uint8_t* PutCodePoint(char32_t c, std::uint8_t* out) const;

  Conversion conversion_;
  Scan scan_;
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

}  // namespace recodex
