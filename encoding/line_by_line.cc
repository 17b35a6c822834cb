#include "encoding/line_by_line.h"

#include <algorithm>
#include <cstring>

namespace recodex {

std::size_t FindUtf8Pair(const char* text, std::size_t size, Scan form) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text);
  const simd::PairSkipper skip = simd::PairSkipperFor(form);
  std::size_t i = 0;
  for (;;) {
    if (skip != nullptr) i = skip(p, i, size);
    const std::size_t stop = skip != nullptr ? std::min(size, i + 64) : size;
    for (; i < stop; ++i) {
      if (p[i] >= 0xC2 && p[i] <= 0xF4 && i + 1 < size &&
          (p[i + 1] & 0xC0) == 0x80) {
        return i;
      }
    }
    if (i >= size) return size;
  }
}

Decoder::Result LineByLineDecoder::Decode(const char* in, std::size_t size,
                                          char* out) {
  std::size_t written = 0;
  // The next LF at or after the piece (in + size: none), found once for
  // the lines of lone CRs before it.
  const char* lf = nullptr;
  for (std::size_t at = 0; at < size;) {
    const std::size_t limit = std::min(size - at, kMostHeld - held_size_);
    const char* piece = in + at;
    if (lf == nullptr || lf < piece) {
      const void* found = std::memchr(piece, '\n', size - at);
      lf = found != nullptr ? static_cast<const char*>(found) : in + size;
    }
    const std::size_t before =
        std::min(static_cast<std::size_t>(lf - piece), limit);
    const void* cr = std::memchr(piece, '\r', before);
    const std::size_t end =
        cr != nullptr
            ? static_cast<std::size_t>(static_cast<const char*>(cr) - piece)
            : before;
    const bool ends = end < limit;
    const std::size_t take = ends ? end + 1 : limit;
    std::memcpy(held_.get() + held_size_, piece, take);
    if (!check_failed_) {
      check_failed_ =
          !check_.Feed(reinterpret_cast<const std::uint8_t*>(piece), take);
    }
    held_size_ += take;
    at += take;
    if (ends || held_size_ == kMostHeld) {
      written += Emit(out + written, ends);
    }
  }
  return {size, written, false};
}

std::size_t LineByLineDecoder::Flush(char* out) {
  return held_size_ > 0 ? Emit(out, true) : 0;
}

std::size_t LineByLineDecoder::Emit(char* out, bool ends) {
  std::size_t size = held_size_;
  std::size_t tail = 0;  // a sequence the piece's end cuts, for the next
  if (!ends && !check_failed_ && !check_.Finished()) {
    std::size_t lead = size;
    while (lead > 0 && size - lead < kMaxUtf8Length &&
           (static_cast<std::uint8_t>(held_[lead - 1]) & 0xC0) == 0x80) {
      --lead;
    }
    if (lead > 0) --lead;  // the lead byte itself
    tail = size - lead;
    size = lead;
  }
  const bool utf8 = !check_failed_ && (check_.Finished() || tail > 0);
  const auto* held = reinterpret_cast<const std::uint8_t*>(held_.get());
  std::size_t written = 0;
  if (utf8) {
    std::memcpy(out, held, size);
    written = size;
    line_utf8_ = line_utf8_ || std::any_of(held, held + size,
                                           [](auto b) { return b >= 0x80; });
  } else {
    // The vector kernels, line ends kept; a SUB, which stops them, is
    // ASCII and copied as it is.
    for (std::size_t k = 0; k < size;) {
      const TextProgress done =
          to_utf8_.ConvertText(held_.get() + k, size - k, out + written);
      k += done.consumed;
      written += done.written;
      if (k < size) out[written++] = held_[k++];
    }
    line_windows1252_ = true;
  }
  const char last = size > 0 ? held_[size - 1] : '\0';
  // What the piece's end cut goes on in the next piece, checked afresh.
  std::memmove(held_.get(), held_.get() + size, tail);
  held_size_ = tail;
  check_ = fresh_;
  check_failed_ =
      tail > 0 &&
      !check_.Feed(reinterpret_cast<const std::uint8_t*>(held_.get()), tail);
  if (ends) {
    // The LF of a CR LF ends no line of its own.
    const bool second_half = size == 1 && last == '\n' && after_cr_;
    if (!second_half) {
      if (line_utf8_ && lines_.utf8++ == 0) lines_.first_utf8 = line_;
      if (line_windows1252_ && lines_.windows1252++ == 0) {
        lines_.first_windows1252 = line_;
      }
      ++line_;
    }
    line_utf8_ = line_windows1252_ = false;
    after_cr_ = last == '\r';
  }
  return written;
}

}  // namespace recodex
