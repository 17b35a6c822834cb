#include "encoding/reencode.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "encoding/plain_scan.h"
#include "encoding/utf8.h"

namespace recodex {
namespace {

using scan::kCr;
using scan::kLf;

std::uint8_t* PutText(std::string_view text, std::uint8_t* out) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

std::uint8_t* PutCharReference(char32_t c, std::uint8_t* out) {
  // Written from its last digit back, once its length is known.
  const int digits = c >= 1000000  ? 7
                     : c >= 100000 ? 6
                     : c >= 10000  ? 5
                     : c >= 1000   ? 4
                     : c >= 100    ? 3
                     : c >= 10     ? 2
                                   : 1;
  out[0] = '&';
  out[1] = '#';
  std::uint8_t* end = out + 2 + digits;
  std::uint8_t* d = end;
  do {
    *--d = static_cast<std::uint8_t>('0' + c % 10);
    c /= 10;
  } while (c != 0);
  *end = ';';
  return end + 1;
}

}  // namespace

Conversion ChooseConversion(Encoding target, Encoding source,
                            const CodePage& source_page,
                            const CodePage& target_page) {
  if (source == Encoding::kUtf8) {
    return target == Encoding::kUtf8 ? Conversion::kCopy
                                     : Conversion::kFromUtf8;
  }
  if (target == Encoding::kUtf8) return Conversion::kToUtf8;
  return source_page == target_page ? Conversion::kCopy : Conversion::kRecode;
}

Scan BestScan(Conversion conversion) {
  const Scan chosen = simd::ChosenForm();
  if (chosen == Scan::kAvx2 && conversion == Conversion::kRecode) {
    return Scan::kSsse3;
  }
  return chosen;
}

LineReencoder::LineReencoder(Conversion conversion, const CodePage& source,
                             const CodePage& target, MarkupPlace* place,
                             Scan scan, LineEnds ends)
    : conversion_(conversion),
      ends_(ends),
      kernel_(nullptr),
      source_(source),
      target_(target),
      place_(place) {
  // The kernels convert U+00A0 to U+00FF only where the code page has
  // them as the bytes of the same number, as both Latin1 pages do.
  bool source_latin = true;
  bool target_latin = true;
  for (int b = 0; b < 256; ++b) {
    const char16_t unit = source.ToUnicode(static_cast<std::uint8_t>(b));
    utf8_of_byte_[b] = {};
    utf8_length_[b] =
        static_cast<std::uint8_t>(EncodeUtf8(unit, utf8_of_byte_[b].data()));
    recoded_[b] = static_cast<std::int16_t>(target.FromUnicode(unit));
    if (b >= 0xA0) {
      source_latin = source_latin && unit == b;
      target_latin = target_latin && target.FromUnicode(char16_t(b)) == b;
    }
  }
  scan::Task task = scan::Task::kStopAtHigh;
  if (conversion == Conversion::kCopy) task = scan::Task::kCopyHigh;
  if (conversion == Conversion::kToUtf8 && source_latin) {
    task = scan::Task::kLatinToUtf8;
  }
  if (conversion == Conversion::kFromUtf8 && target_latin) {
    task = scan::Task::kUtf8ToLatin;
  }
  kernel_ = scan::KernelFor(scan, task, ends);
  const Scan form = SupportedScan(scan);
  plain_ = form == Scan::kSse2;
  may_go_plain_ = form > Scan::kSse2 && (task == scan::Task::kLatinToUtf8 ||
                                         task == scan::Task::kUtf8ToLatin);
}

TextProgress LineReencoder::ConvertText(const char* in, std::size_t size,
                                        char* out) {
  auto* first = reinterpret_cast<std::uint8_t*>(out);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(in);
  std::size_t i = 0;
  // What a piece that is not converted leaves as it was.
  const std::array<std::uint8_t, kMaxPending> pending = pending_;
  const std::size_t pending_size = pending_size_;
  const bool after_cr = after_cr_;
  if (after_cr_ && size > 0) {
    after_cr_ = false;
    if (bytes[0] == kLf) i = 1;
  }
  std::uint8_t* last = first;
  auto run = [&]<LineEnds kEnds>() {
    switch (conversion_) {
      case Conversion::kCopy:
        last = Run<Conversion::kCopy, kEnds>(bytes, size, i, first);
        break;
      case Conversion::kToUtf8:
        last = Run<Conversion::kToUtf8, kEnds>(bytes, size, i, first);
        break;
      case Conversion::kFromUtf8:
        last = ResumePending(bytes, size, i, first);
        if (!refusing_ && !ill_formed_) {
          last = Run<Conversion::kFromUtf8, kEnds>(bytes, size, i, last);
        }
        break;
      case Conversion::kRecode:
        last = Run<Conversion::kRecode, kEnds>(bytes, size, i, first);
        break;
    }
  };
  switch (ends_) {
    case LineEnds::kCrLf:
      run.template operator()<LineEnds::kCrLf>();
      break;
    case LineEnds::kLf:
      run.template operator()<LineEnds::kLf>();
      break;
    case LineEnds::kKeep:
      run.template operator()<LineEnds::kKeep>();
      break;
  }
  if (stop_ill_formed_ && (ill_formed_ || refusing_)) [[unlikely]] {
    stop_ill_formed_ = false;
    ill_formed_ = false;
    refusing_ = false;
    pending_ = pending;
    pending_size_ = pending_size;
    after_cr_ = after_cr;
    TextProgress progress{0, 0, false};
    progress.unconverted = true;
    return progress;
  }
  if (i > 0) line_open_ = bytes[i - 1] != kLf && bytes[i - 1] != kCr;
  if (may_go_plain_ && size >= kTellingPiece) {
    plain_ = hard_ * kDenseSpacing > size;
  }
  hard_ = 0;
  TextProgress progress{i, static_cast<std::size_t>(last - first), i < size};
  if (refusing_) {
    refusing_ = false;
    progress.at_sub = false;
    progress.refused = true;
    progress.character = refused_;
  }
  return progress;
}

std::size_t LineReencoder::EndText(char* out) {
  if (!line_open_) return 0;
  // The bytes of an unfinished sequence stay as they are.
  std::size_t n = pending_size_;
  std::memcpy(out, pending_.data(), n);
  pending_size_ = 0;
  if (ends_ == LineEnds::kCrLf) out[n++] = '\r';
  if (ends_ != LineEnds::kKeep) out[n++] = '\n';
  line_open_ = false;
  return n;
}

// Inlined: it runs once per non-ASCII character. Null when the character
// is refused.
[[gnu::always_inline]] inline std::uint8_t* LineReencoder::PutCodePoint(
    char32_t c, const std::uint8_t* where, std::uint8_t* out) {
  int byte = target_.FromUnicode(c);
  if (byte < 0) [[unlikely]]
    return PutMissing(c, where, out);
  *out++ = static_cast<std::uint8_t>(byte);
  return out;
}

// Rare: out of the way of the common path.
[[gnu::noinline]] std::uint8_t* LineReencoder::PutMissing(
    char32_t c, const std::uint8_t* where, std::uint8_t* out) {
  const Missing missing =
      place_ != nullptr ? place_->At(reinterpret_cast<const char*>(where), c)
                        : Missing::kReference;
  switch (missing) {
    case Missing::kReference:
      return PutCharReference(c, out);
    case Missing::kSplitCData:
      out = PutText("]]>", out);
      out = PutCharReference(c, out);
      return PutText("<![CDATA[", out);
    case Missing::kLineBreak:
      return PutText(ends_ == LineEnds::kLf ? "\n" : "\r\n", out);
    case Missing::kRefuse:
      break;
  }
  refusing_ = true;
  refused_ = c;
  return nullptr;
}

// Finishes the sequence that the last piece began, with as many bytes of
// this one as it can still take.
std::uint8_t* LineReencoder::ResumePending(const std::uint8_t* in,
                                           std::size_t size, std::size_t& i,
                                           std::uint8_t* out) {
  if (pending_size_ == 0 || i == size) return out;
  std::uint8_t seq[kMaxUtf8Length];
  std::memcpy(seq, pending_.data(), pending_size_);
  const std::size_t take = std::min(size - i, kMaxUtf8Length - pending_size_);
  std::memcpy(seq + pending_size_, in + i, take);
  Utf8Sequence s = DecodeUtf8(seq, pending_size_ + take);
  if (s.length == 0) {  // this piece too ends inside it
    std::memcpy(pending_.data() + pending_size_, in + i, take);
    pending_size_ += take;
    i += take;
    return out;
  }
  if (s.length > 0) {
    std::uint8_t* put = PutCodePoint(s.code_point, in + i, out);
    if (put == nullptr) {  // refused: nothing more of this piece is taken
      pending_size_ = 0;
      return out;
    }
    out = put;
    i += static_cast<std::size_t>(s.length) - pending_size_;
  } else {
    if (stop_ill_formed_) {
      ill_formed_ = true;
      return out;
    }
    // The lead byte and its continuation bytes start nothing on their own,
    // so all of them are kept as they are.
    std::memcpy(out, pending_.data(), pending_size_);
    out += pending_size_;
  }
  pending_size_ = 0;
  return out;
}

// The loop behind ConvertText. Gives the end of the output; `i` ends at
// `size`, or before a SUB.
template <Conversion kConversion, LineEnds kEnds>
std::uint8_t* LineReencoder::Run(const std::uint8_t* in, std::size_t size,
                                 std::size_t& at, std::uint8_t* out) {
  constexpr bool kHigh = kConversion != Conversion::kCopy;
  std::size_t i = at;  // a local stays in a register; `at` might not
  std::size_t hard = 0;
  for (;;) {
    if (plain_) {
      scan::CopyPlain<kHigh, kEnds>(in, size, i, out);
    } else {
      kernel_(in, size, i, out);
    }
    if (i == size) break;
    const std::uint8_t b = in[i];
    if (kHigh && b >= 0x80) {
      // This byte and those like it after it, and a lone plain byte between
      // two of them: in text dense with accents, going back to the vectors
      // for one byte costs more than it saves.
      do {
        if constexpr (kConversion == Conversion::kToUtf8) {
          const std::uint8_t c = in[i++];
          std::memcpy(out, utf8_of_byte_[c].data(), 4);
          out += utf8_length_[c];
          hard += c < 0xA0;
        } else if constexpr (kConversion == Conversion::kRecode) {
          const std::uint8_t c = in[i];
          const int byte = recoded_[c];
          if (byte >= 0) {
            *out++ = static_cast<std::uint8_t>(byte);
          } else {
            std::uint8_t* put = PutMissing(source_.ToUnicode(c), in + i, out);
            if (put == nullptr) [[unlikely]] {
              at = i;
              return out;
            }
            out = put;
          }
          ++i;
        } else {
          const std::uint8_t c = in[i];
          if (c < 0x80) {  // the plain byte between two others
            *out++ = c;
            ++i;
            continue;  // to the loop's test
          }
          Utf8Sequence s = DecodeUtf8(in + i, size - i);
          if (s.length > 0) {
            hard += s.length > 2 || s.code_point < 0xA0;
            std::uint8_t* put = PutCodePoint(s.code_point, in + i, out);
            if (put == nullptr) [[unlikely]] {
              at = i;
              return out;
            }
            out = put;
            i += static_cast<std::size_t>(s.length);
          } else if (s.length < 0) {
            if (stop_ill_formed_) {
              ill_formed_ = true;
              at = i;
              return out;
            }
            *out++ = c;
            ++i;
          } else {  // the piece ends inside a sequence
            pending_size_ = size - i;
            std::memcpy(pending_.data(), in + i, pending_size_);
            i = size;  // which ends the loop
          }
        }
      } while (i + 1 < size &&
               (in[i] >= 0x80 || (in[i] > scan::kSub && in[i + 1] >= 0x80)));
      continue;
    }
    if (b == kLf && (kEnds != LineEnds::kCrLf || (i > 0 && in[i - 1] == kCr))) {
      // An LF that stays: under kCrLf the LF of a CR LF whose CR a kernel
      // took as it was; under kLf any LF the CR before it (if any, and
      // left out by a kernel) has not taken; under kKeep any LF.
      *out++ = kLf;
      ++i;
      continue;
    }
    if (kEnds == LineEnds::kKeep && b == kCr) {
      *out++ = kCr;
      ++i;
      continue;
    }
    if (b == kLf || b == kCr) {
      // Nothing carries over a line end: no sequence is pending here,
      // since a line end is no continuation byte.
      if constexpr (kEnds == LineEnds::kCrLf) *out++ = '\r';
      *out++ = '\n';
      ++i;
      if (b == kCr) {
        // The LF of a CR LF goes with it now, or when the next piece comes.
        if (i == size) {
          after_cr_ = true;
        } else if (in[i] == kLf) {
          ++i;
        }
      }
      continue;
    }
    if (b == scan::kSub) break;
    *out++ = b;
    ++i;
  }
  hard_ += hard;
  at = i;
  return out;
}

}  // namespace recodex
