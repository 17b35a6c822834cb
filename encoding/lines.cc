#include "encoding/lines.h"

#include <cstddef>

namespace recodex {

// Every CR ends a line, and so does every LF that no CR stands before.
void LineCounter::Count(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  if (size == 0) return;
  std::uint64_t ends = p[0] == '\r' || (p[0] == '\n' && !after_cr_);
  std::size_t i = 1;
  // Whole vectors, then the bytes after them.
  if (count_ != nullptr) ends += count_(p, i, size);
  for (; i < size; ++i) {
    ends += p[i] == '\r' || (p[i] == '\n' && p[i - 1] != '\r');
  }
  line_ += ends;
  after_cr_ = p[size - 1] == '\r';
}

}  // namespace recodex
