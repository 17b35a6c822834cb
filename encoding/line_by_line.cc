#include "encoding/line_by_line.h"

#include <algorithm>
#include <cstring>

#include "encoding/ascii.h"
#include "encoding/lines.h"
#include "encoding/simd/kernels.h"

namespace recodex {

std::size_t FindUtf8Pair(const char* text, std::size_t size, Scan form) {
  return simd::FindAfterSkips(
      reinterpret_cast<const std::uint8_t*>(text), size,
      size > 64 ? simd::PairSkipperFor(form) : nullptr,
      [](const std::uint8_t* p, std::size_t i, std::size_t end) {
        return p[i] >= 0xC2 && p[i] <= 0xF4 && i + 1 < end &&
               (p[i + 1] & 0xC0) == 0x80;
      });
}

namespace {

// How much of p[0..size) is well-formed UTF-8 from its start: up to the
// first byte at fault (a sequence that `size` cuts is one), with the
// vector form's fast path.
std::size_t WellFormedPrefix(const char* text, std::size_t size) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text);
  const simd::Utf8Taker take = simd::Utf8TakerFor(simd::ChosenForm());
  std::size_t i = 0;
  while (i < size) {
    if (take != nullptr) i = take(p, i, size);
    const std::size_t stop = take != nullptr ? std::min(size, i + 64) : size;
    while (i < stop) {
      if (p[i] < 0x80) {
        ++i;
        continue;
      }
      const Utf8Sequence c = DecodeUtf8(p + i, size - i);
      if (c.length <= 0) return i;
      i += static_cast<std::size_t>(c.length);
    }
  }
  return size;
}

}  // namespace

Decoder::Result LineByLineDecoder::Decode(const char* in, std::size_t size,
                                          char* out) {
  std::size_t written = 0;
  std::size_t at = 0;
  // A line begun in an earlier piece is finished as it was begun.
  if (held_size_ > 0 || mid_line_) at = Hold(in, size, out, written);
  while (at < size) {
    // The whole lines of the piece, in runs of one kind; a long line, and
    // the line the piece ends inside, are held.
    const char* whole_end = in + size;
    while (whole_end > in + at && !IsLineEnd(whole_end[-1])) --whole_end;
    if (whole_end > in + at) {
      at =
          static_cast<std::size_t>(Runs(in + at, whole_end, out, written) - in);
    }
    if (at < size) at += Hold(in + at, size - at, out, written);
  }
  return {size, written, false};
}

std::size_t LineByLineDecoder::Hold(const char* in, std::size_t size, char* out,
                                    std::size_t& written) {
  for (std::size_t at = 0; at < size;) {
    const std::size_t limit = std::min(size - at, kMostHeld - held_size_);
    const char* piece = in + at;
    const std::size_t end =
        static_cast<std::size_t>(NextLineEnd(piece, piece + limit) - piece);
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
      if (ends) return at;
    }
  }
  return size;
}

const char* LineByLineDecoder::Runs(const char* from, const char* end,
                                    char* out, std::size_t& written) {
  const char* pos = from;
  while (pos < end) {
    // UTF-8 from here to the line of the first byte that is not.
    const char* fault =
        pos + WellFormedPrefix(pos, static_cast<std::size_t>(end - pos));
    const char* cp1252 = fault < end ? LineStart(pos, fault) : end;
    Copy(pos, cp1252, out, written);
    if (cp1252 == end) return end;
    // That line is Windows-1252, unless it is too long to be decided whole.
    const char* line_end = NextLineEnd(fault, end) + 1;
    if (static_cast<std::size_t>(line_end - cp1252) > kMostHeld) return cp1252;
    // So are the lines up to the next that may be UTF-8: one with a byte
    // that starts a sequence before one that goes on with it. A line
    // without one is ASCII or no UTF-8, which read either way is the same.
    const char* pair =
        line_end +
        FindUtf8Pair(line_end, static_cast<std::size_t>(end - line_end));
    const char* next = pair < end ? LineStart(line_end, pair) : end;
    Convert(cp1252, next, out, written);
    pos = next;
  }
  return end;
}

void LineByLineDecoder::Copy(const char* from, const char* end, char* out,
                             std::size_t& written) {
  if (from == end) return;
  std::memcpy(out + written, from, static_cast<std::size_t>(end - from));
  written += static_cast<std::size_t>(end - from);
  Count(from, end, true);
}

void LineByLineDecoder::Convert(const char* from, const char* end, char* out,
                                std::size_t& written) {
  const auto size = static_cast<std::size_t>(end - from);
  // The vector kernels, line ends kept; a SUB, which stops them, is ASCII
  // and copied as it is.
  for (std::size_t k = 0; k < size;) {
    const TextProgress done =
        to_utf8_.ConvertText(from + k, size - k, out + written);
    k += done.consumed;
    written += done.written;
    if (k < size) out[written++] = from[k++];
  }
  Count(from, end, false);
}

void LineByLineDecoder::Count(const char* from, const char* end, bool utf8) {
  // The lines with a byte beyond ASCII, each counted once, and the line of
  // the first; line_ goes on over the line ends (a CR LF is one).
  std::uint64_t& count = utf8 ? lines_.utf8 : lines_.windows1252;
  std::uint64_t& first = utf8 ? lines_.first_utf8 : lines_.first_windows1252;
  const char* counted = from;
  if (after_cr_ && counted < end && *counted == '\n') ++counted;
  for (const char* at = from; at < end;) {
    const char* high = SkipAscii(at, end);
    if (high == end) break;
    if (count++ == 0) {
      LineCounter before;
      before.Count({counted, static_cast<std::size_t>(high - counted)});
      first = line_ + before.line() - 1;
    }
    at = NextLineEnd(high, end) + 1;
  }
  LineCounter lines;
  lines.Count({counted, static_cast<std::size_t>(end - counted)});
  line_ += lines.line() - 1;
  after_cr_ = end[-1] == '\r';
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
  mid_line_ = !ends;
  return written;
}

}  // namespace recodex
