#include "encoding/line_by_line.h"

#include <algorithm>
#include <cstring>

#include "encoding/code_page.h"

namespace recodex {

Decoder::Result LineByLineDecoder::Decode(const char* in, std::size_t size,
                                          char* out) {
  std::size_t written = 0;
  for (std::size_t at = 0; at < size;) {
    const std::size_t limit = std::min(size - at, kMostHeld - held_size_);
    const char* piece = in + at;
    std::size_t take = limit;
    bool ends = false;
    for (std::size_t k = 0; k < limit; ++k) {
      if (piece[k] == '\n' || piece[k] == '\r') {
        take = k + 1;
        ends = true;
        break;
      }
    }
    std::memcpy(held_.get() + held_size_, piece, take);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece);
    if (!check_failed_) check_failed_ = !check_.Feed(bytes, take);
    held_high_ = held_high_ || std::any_of(bytes, bytes + take,
                                           [](auto b) { return b >= 0x80; });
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
  std::size_t written = 0;
  if (utf8) {
    std::memcpy(out, held_.get(), size);
    written = size;
    line_utf8_ = line_utf8_ || held_high_;
  } else {
    const CodePage& page = Windows1252();
    for (std::size_t k = 0; k < size; ++k) {
      written += EncodeUtf8(page.ToUnicode(static_cast<std::uint8_t>(held_[k])),
                            reinterpret_cast<std::uint8_t*>(out) + written);
    }
    line_windows1252_ = true;
  }
  const char last = size > 0 ? held_[size - 1] : '\0';
  // What the piece's end cut goes on in the next piece, checked afresh.
  std::memmove(held_.get(), held_.get() + size, tail);
  held_size_ = tail;
  check_ = Utf8Validator();
  check_failed_ =
      tail > 0 &&
      !check_.Feed(reinterpret_cast<const std::uint8_t*>(held_.get()), tail);
  held_high_ = tail > 0;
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
