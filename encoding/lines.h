// Counting lines by the line rules, for the messages that name a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "encoding/simd/forms.h"
#include "encoding/simd/kernels.h"

namespace recodex {

/// Whether `c` ends a line by the line rules (CR or LF; a CR LF is the
/// CR's line end and an LF that begins the next, as LineCounter counts it).
inline bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

/// The first line end in [p, end), or `end`.
const char* NextLineEnd(const char* p, const char* end);

/// The start of the line of `at`: just past the last line end before it,
/// and no earlier than `from`.
inline const char* LineStart(const char* from, const char* at) {
  while (at > from && !IsLineEnd(at[-1])) --at;
  return at;
}

/// Counts lines by the line rules (LF, CR LF and a lone CR end one) over
/// text that comes a piece at a time; a CR LF that two pieces part is one
/// line end.
class LineCounter {
 public:
  /// With the run's vector form, or `form`.
  explicit LineCounter(Scan form = simd::ChosenForm())
      : count_(simd::LineEndCounterFor(form)),
        count_suspects_(simd::NotingCounterFor(form, simd::Noting::kSuspects)),
        count_pairs_(simd::NotingCounterFor(form, simd::Noting::kPairs)) {}

  void Count(std::string_view text);
  /// What CountNoting notes of a text.
  struct Noted {
    // Where the first byte may stand that ends what it looks for (at that
    // byte or before it), or the text's size where none does: a suspect
    // then starts no earlier than two bytes before, a pair one byte before.
    std::size_t at;
    bool high;  // whether the text holds a byte of 80 or above
  };
  /// Counts `text` as Count, and notes of it what `what` looks for. Read in
  /// the same pass, the text is looked at closer only from there.
  Noted CountNoting(std::string_view text, simd::Noting what);
  /// The line of the next byte.
  std::uint64_t line() const { return line_; }

 private:
  simd::LineEndCounter count_;  // null for the portable form
  simd::NotingLineEndCounter count_suspects_, count_pairs_;  // and these
  std::uint64_t line_ = 1;
  bool after_cr_ = false;
};

}  // namespace recodex
