// Text whose lines mix UTF-8 and Windows-1252, as exports concatenated
// from sources of both kinds are: each line read as what it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "encoding/code_page.h"
#include "encoding/decoder.h"
#include "encoding/reencode.h"
#include "encoding/simd/forms.h"
#include "encoding/utf8.h"

namespace recodex {

/// Where in `text` a byte of C2 to F4 first stands before one of 80 to BF:
/// where a text read as Windows-1252 may hold a line of UTF-8; `size` when
/// nowhere. With `form`'s vector kernel.
std::size_t FindUtf8Pair(const char* text, std::size_t size,
                         Scan form = simd::ChosenForm());

/// Decodes to UTF-8 a line at a time: a line that is well-formed UTF-8 is
/// copied, any other is read as Windows-1252. A line is held until its end
/// (LF, CR) shows which it is; one longer than kMostHeld bytes is decided a
/// piece of about kMostHeld bytes at a time, so that what it holds stays
/// bounded whatever the lines. Never invalid: every byte is a character of
/// one or the other.
class LineByLineDecoder final : public Decoder {
 public:
  static constexpr std::size_t kMostHeld = std::size_t{16} * 1024;

  /// How many lines were read each way, and the first of each: lines with
  /// a character beyond ASCII that are UTF-8, and lines that are not.
  struct Lines {
    std::uint64_t utf8 = 0;
    std::uint64_t windows1252 = 0;
    std::uint64_t first_utf8 = 0;
    std::uint64_t first_windows1252 = 0;
  };

  LineByLineDecoder()
      : held_(new char[kMostHeld + kMaxUtf8Length]),
        to_utf8_(Conversion::kToUtf8, Windows1252(), Windows1252(), nullptr,
                 LineEnds::kKeep) {}

  Result Decode(const char* in, std::size_t size, char* out) override;
  bool Finished() const override { return true; }
  std::size_t Flush(char* out) override;
  /// What it held of a line, read as Windows-1252.
  std::size_t HeldRoom() const override { return 3 * kMostHeld + 16; }

  const Lines& lines() const { return lines_; }

 private:
  // Holds in[0..size) up to the end of the line it starts (or goes on) with,
  // writing each piece decided to out + written; gives the bytes taken.
  std::size_t Hold(const char* in, std::size_t size, char* out,
                   std::size_t& written);
  // Writes the whole lines of [from, end) (`from` a line's start, `end` just
  // past a line end), decided in runs of one kind, to out + written, up to
  // a line too long to be decided whole; gives where it stopped.
  const char* Runs(const char* from, const char* end, char* out,
                   std::size_t& written);
  // A run copied as UTF-8, or read as Windows-1252, and its lines counted.
  void Copy(const char* from, const char* end, char* out, std::size_t& written);
  void Convert(const char* from, const char* end, char* out,
               std::size_t& written);
  void Count(const char* from, const char* end, bool utf8);
  // Writes the line (or piece) held, decided, to `out`; `ends` when the
  // line ends with it. Gives the bytes written.
  std::size_t Emit(char* out, bool ends);

  std::unique_ptr<char[]> held_;
  std::size_t held_size_ = 0;
  Utf8Validator check_;  // of what is held
  const Utf8Validator fresh_;
  LineReencoder to_utf8_;  // a line that is not UTF-8
  bool check_failed_ = false;
  // The line's kinds so far (a long line's pieces), counted at its end.
  bool line_utf8_ = false;
  bool line_windows1252_ = false;
  std::uint64_t line_ = 1;
  bool after_cr_ = false;
  bool mid_line_ = false;  // pieces of a long line were written
  Lines lines_;
};

}  // namespace recodex
