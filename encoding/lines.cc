#include "encoding/lines.h"

#include <cstddef>
#include <cstring>

namespace recodex {

const char* NextLineEnd(const char* p, const char* end) {
  // The LF first, so that text of LF ends is looked at once for a CR.
  const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
  const char* before = lf != nullptr ? static_cast<const char*>(lf) : end;
  const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(before - p));
  return cr != nullptr ? static_cast<const char*>(cr) : before;
}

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
