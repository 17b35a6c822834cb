// Counting lines by the line rules, for the messages that name a line.
#pragma once

#include <cstdint>
#include <string_view>

namespace recodex {

/// Counts lines by the line rules (LF, CR LF and a lone CR end one) over
/// text that comes a piece at a time; a CR LF that two pieces part is one
/// line end.
class LineCounter {
 public:
  void Count(std::string_view text);
  /// The line of the next byte.
  std::uint64_t line() const { return line_; }

 private:
  std::uint64_t line_ = 1;
  bool after_cr_ = false;
};

}  // namespace recodex
