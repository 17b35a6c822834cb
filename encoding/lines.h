// Counting lines by the line rules, for the messages that name a line.
#pragma once

#include <cstdint>
#include <string_view>

#include "encoding/simd/forms.h"
#include "encoding/simd/kernels.h"

namespace recodex {

/// Counts lines by the line rules (LF, CR LF and a lone CR end one) over
/// text that comes a piece at a time; a CR LF that two pieces part is one
/// line end.
class LineCounter {
 public:
  /// With the run's vector form, or `form`.
  explicit LineCounter(Scan form = simd::ChosenForm())
      : count_(simd::LineEndCounterFor(form)) {}

  void Count(std::string_view text);
  /// The line of the next byte.
  std::uint64_t line() const { return line_; }

 private:
  simd::LineEndCounter count_;  // null for the portable form
  std::uint64_t line_ = 1;
  bool after_cr_ = false;
};

}  // namespace recodex
