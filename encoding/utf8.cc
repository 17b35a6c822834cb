#include "encoding/utf8.h"

#include <algorithm>
#include <cstring>

namespace recodex {

std::size_t EncodeUtf8(char32_t c, std::uint8_t* out) {
  if (c < 0x80) {
    out[0] = static_cast<std::uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<std::uint8_t>(0xC0 | (c >> 6));
    out[1] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<std::uint8_t>(0xE0 | (c >> 12));
    out[1] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<std::uint8_t>(0xF0 | (c >> 18));
  out[1] = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
  return 4;
}

bool Utf8Validator::Feed(const std::uint8_t* p, std::size_t size) {
  std::size_t i = 0;
  // The sequence the last piece ended inside, finished with this one's
  // bytes.
  while (pending_size_ > 0 && i < size) {
    pending_[pending_size_++] = p[i++];
    const Utf8Sequence s = DecodeUtf8(pending_, pending_size_);
    if (s.length < 0) return false;
    if (s.length > 0) pending_size_ = 0;
  }
  while (i < size) {
    // Whole vectors while they are ASCII and short sequences; the rest one
    // at a time below.
    if (take_ != nullptr) i = take_(p, i, size);
    // ASCII eight bytes at a time.
    while (size - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i == size) break;
    const Utf8Sequence s = DecodeUtf8(p + i, size - i);
    if (s.length < 0) return false;
    if (s.length == 0) {  // the piece ends inside it
      pending_size_ = size - i;
      std::memcpy(pending_, p + i, pending_size_);
      return true;
    }
    i += static_cast<std::size_t>(s.length);
  }
  return true;
}

void Utf8Validator::FeedWellFormed(const std::uint8_t* p, std::size_t size) {
  // The last byte that is no continuation byte starts the last sequence; a
  // piece too short to hold one goes on with the sequence before it.
  constexpr std::size_t kMostTrail = kMaxUtf8Length - 1;
  std::size_t from = 0;
  bool starts = false;
  for (std::size_t k = 1; k <= std::min(size, kMostTrail); ++k) {
    if ((p[size - k] & 0xC0) != 0x80) {
      from = size - k;
      starts = true;
      break;
    }
  }
  if (!starts && size >= kMostTrail) {  // the end of the longest sequence
    pending_size_ = 0;
    return;
  }
  if (starts) pending_size_ = 0;
  Feed(p + from, size - from);
}

bool IsWellFormedUtf8(std::string_view text) {
  Utf8Validator check;
  return check.Feed(reinterpret_cast<const std::uint8_t*>(text.data()),
                    text.size()) &&
         check.Finished();
}

}  // namespace recodex
