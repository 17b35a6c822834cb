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

LineCounter::Noted LineCounter::CountNoting(std::string_view text,
                                            simd::Noting what) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  const bool suspects = what == simd::Noting::kSuspects;
  // Only what starts in `text`: what started before it was looked at with
  // the piece before.
  const auto may_end = [p, suspects](std::size_t k) {
    if (suspects) {
      return p[k] == 0xEF ||
             (k >= 2 && p[k] >= 0xC2 && p[k] != 0xC3 && p[k - 2] == 0xC3);
    }
    return k >= 1 && (p[k] & 0xC0) == 0x80 && p[k - 1] >= 0xC2 &&
           p[k - 1] <= 0xF4;
  };
  const auto ends_line = [p, this](std::size_t k) {
    return p[k] == '\r' ||
           (p[k] == '\n' && (k == 0 ? !after_cr_ : p[k - 1] != '\r'));
  };
  std::size_t noted = size;
  bool high = false;
  std::uint64_t ends = 0;
  const auto take = [&](std::size_t k) {
    ends += ends_line(k);
    high = high || p[k] >= 0x80;
    if (noted == size && may_end(k)) noted = k;
  };
  std::size_t i = 0;
  // Two bytes alone, so that the vectors find the two before theirs.
  for (; i < size && i < 2; ++i) take(i);
  const simd::NotingLineEndCounter count =
      suspects ? count_suspects_ : count_pairs_;
  if (count != nullptr && i < size) {
    ends += noted < size ? count_(p, i, size) : count(p, i, size, noted, high);
  }
  for (; i < size; ++i) take(i);
  line_ += ends;
  if (size > 0) after_cr_ = p[size - 1] == '\r';
  return {noted, high || noted < size};
}

}  // namespace recodex
