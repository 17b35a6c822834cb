#include "encoding/twice_encoded.h"

#include <algorithm>
#include <cstring>

#include "encoding/ascii.h"
#include "encoding/code_page.h"
#include "encoding/lines.h"
#include "encoding/utf8.h"

namespace recodex {
namespace {

constexpr std::uint8_t kLeadByte = 0xC3;  // of U+00C0 to U+00FF

// The first bytes of the UTF-8 of the characters that stand for trail
// bytes 0x80 to 0xBF: U+0080 to U+00BF (C2), and Windows-1252's own at
// 0x80 to 0x9F (Š Œ Ž š œ ž Ÿ: C5; ƒ: C6; ˆ ˜: CB; the rest: E2).
bool MayStartTrail(std::uint8_t b) {
  return b == 0xC2 || b == 0xC5 || b == 0xC6 || b == 0xCB || b == 0xE2;
}

bool SuspectStartsAt(const std::uint8_t* p, std::size_t i, std::size_t size) {
  if (p[i] == kLeadByte) return i + 2 >= size || MayStartTrail(p[i + 2]);
  if (p[i] == 0xEF) return i + 1 >= size || p[i + 1] == 0xBF;
  return false;
}

// The trail byte that `c` stands for, read as Windows-1252 (or as Latin1,
// for the C1 controls that lenient readers give for its five unused
// bytes); -1 when it stands for none.
int TrailByteOf(char32_t c) {
  if (c >= 0x80 && c <= 0xBF) return static_cast<int>(c);
  const int byte = Windows1252().FromUnicode(c);
  return byte >= 0x80 && byte <= 0x9F ? byte : -1;
}

}  // namespace

std::size_t FindSuspect(const char* text, std::size_t size, Scan form) {
  // A few bytes (a piece's last, looked at with the next) go to the byte
  // loop without looking up the vectors.
  return simd::FindAfterSkips(
      reinterpret_cast<const std::uint8_t*>(text), size,
      size > 64 ? simd::SuspectSkipperFor(form) : nullptr, SuspectStartsAt);
}

Suspect JudgeSuspect(const char* text, std::size_t size) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text);
  if (p[0] == 0xEF) {
    static constexpr std::uint8_t kReplacement[] = {0xEF, 0xBF, 0xBD};
    const std::size_t here = std::min<std::size_t>(size, 3);
    if (std::memcmp(p, kReplacement, here) != 0) return {};
    if (here < 3) return {Suspect::Kind::kCut};
    return {Suspect::Kind::kReplacement, 3};
  }
  const Utf8Sequence lead = DecodeUtf8(p, size);
  if (lead.length == 0) return {Suspect::Kind::kCut};
  if (lead.length != 2 || lead.code_point < 0xC2 || lead.code_point > 0xF4) {
    return {};
  }
  // The bytes the characters stand for, and the UTF-8 they read as.
  std::uint8_t bytes[kMaxUtf8Length];
  bytes[0] = static_cast<std::uint8_t>(lead.code_point);
  const std::size_t length = bytes[0] >= 0xF0 ? 4 : bytes[0] >= 0xE0 ? 3 : 2;
  std::size_t at = 2;
  for (std::size_t k = 1; k < length; ++k) {
    if (at >= size) return {Suspect::Kind::kCut};
    const Utf8Sequence trail = DecodeUtf8(p + at, size - at);
    if (trail.length == 0) return {Suspect::Kind::kCut};
    if (trail.length < 0) return {};
    const int byte = TrailByteOf(trail.code_point);
    if (byte < 0) return {};
    bytes[k] = static_cast<std::uint8_t>(byte);
    at += static_cast<std::size_t>(trail.length);
  }
  const Utf8Sequence undone = DecodeUtf8(bytes, length);
  if (undone.length != static_cast<int>(length)) return {};  // overlong...
  return {PlausiblyMeant(undone.code_point) ? Suspect::Kind::kUndoes
                                            : Suspect::Kind::kImplausible,
          at, undone.code_point};
}

bool PlausiblyMeant(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  // What the translated text of many languages holds beyond ASCII: the
  // Latin letters (of Extended-B and the phonetic ones only those in use),
  // the common combining accents, Greek, the Cyrillic of the living
  // languages, Vietnamese, and the punctuation, currency, letterlike,
  // arrow, mathematical and geometric signs, and U+FEFF (a byte order
  // mark pasted into the text). Left out are the letters an
  // accident undoes to: "É" and a no-break space is U+0260, "Ó…" U+04C5,
  // "é", a no-break space and "»" U+983B.
  static constexpr Range kMeant[] = {
      {0x00A0, 0x017F}, {0x0192, 0x0192}, {0x01A0, 0x01B0}, {0x01CD, 0x01DC},
      {0x0218, 0x021B}, {0x0254, 0x0254}, {0x0259, 0x0259}, {0x025B, 0x025B},
      {0x02BB, 0x02BC}, {0x02C6, 0x02DD}, {0x0300, 0x0331}, {0x0384, 0x03CE},
      {0x0400, 0x045F}, {0x0490, 0x0491}, {0x1E00, 0x1EFF}, {0x2000, 0x206F},
      {0x20A0, 0x20CF}, {0x2100, 0x214F}, {0x2190, 0x22FF}, {0x25A0, 0x25FF},
      {0xFEFF, 0xFEFF},
  };
  return std::any_of(std::begin(kMeant), std::end(kMeant),
                     [c](Range r) { return c >= r.first && c <= r.last; });
}

bool Undoes(const Suspect& suspect) {
  return suspect.kind == Suspect::Kind::kUndoes ||
         (suspect.kind == Suspect::Kind::kImplausible &&
          suspect.undone >= 0x80 && suspect.undone <= 0x9F);
}

namespace {

bool EndsWord(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '<' ||
         c == '>' || c == '&' || c == '"' || c == '=';
}

// Whether `text` holds a C1 control (U+0080 to U+009F), which honest text
// hardly does.
bool HoldsControls(const char* text, std::size_t size) {
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (text[i] == '\xC2' &&
        (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      return true;
    }
  }
  return false;
}

// One round of MendLine, in place: whether it undid anything.
bool MendRound(char* line, std::size_t& size) {
  bool undoes = false;
  for (std::size_t at = 0; at < size;) {
    at += FindSuspect(line + at, size - at);
    if (at >= size) break;
    const Suspect suspect = JudgeSuspect(line + at, size - at);
    if (suspect.kind == Suspect::Kind::kImplausible && !Undoes(suspect)) {
      return false;
    }
    undoes = undoes || Undoes(suspect);
    at += std::max<std::size_t>(suspect.size, 1);
  }
  if (!undoes) return false;
  std::size_t written = 0;
  for (std::size_t at = 0; at < size;) {
    const std::size_t plain = FindSuspect(line + at, size - at);
    std::memmove(line + written, line + at, plain);
    written += plain;
    at += plain;
    if (at >= size) break;
    const Suspect suspect = JudgeSuspect(line + at, size - at);
    if (Undoes(suspect)) {
      written += EncodeUtf8(suspect.undone,
                            reinterpret_cast<std::uint8_t*>(line + written));
      at += suspect.size;
    } else {
      line[written++] = line[at++];
    }
  }
  size = written;
  return true;
}

}  // namespace

Stretch FirstUndone(const char* line, std::size_t size) {
  for (std::size_t at = 0; at < size;) {
    at += FindSuspect(line + at, size - at);
    if (at >= size) break;
    const Suspect suspect = JudgeSuspect(line + at, size - at);
    if (Undoes(suspect)) return {at, suspect.size};
    at += std::max<std::size_t>(suspect.size, 1);
  }
  return {size, 0};
}

std::size_t MendLine(const char* in, std::size_t size, char* out) {
  std::memcpy(out, in, size);
  std::size_t mended = size;
  // Three rounds undo text encoded four times; more is never met. A round
  // may leave C1 controls that the next undoes (Ł encoded twice is "Ã…Â"
  // and U+0081): the text mended must hold none.
  for (int round = 0; round < 3 && MendRound(out, mended); ++round) {
  }
  if (mended != size && HoldsControls(out, mended)) {
    std::memcpy(out, in, size);
    return size;
  }
  return mended;
}

Stretch WordAround(const char* line, std::size_t line_size, std::size_t at,
                   std::size_t size) {
  auto trail = [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
  };
  std::size_t start = at;
  while (start > 0 && at - start < kWordSide && !EndsWord(line[start - 1])) {
    --start;
  }
  while (start < at && trail(line[start])) ++start;
  std::size_t end = std::min(line_size, at + size);
  while (end < line_size && end - (at + size) < kWordSide &&
         !EndsWord(line[end])) {
    ++end;
  }
  while (end > at + size && end < line_size && trail(line[end])) --end;
  return {start, end - start};
}

int ByteReadAs(char32_t c) {
  if (c < 0x100) return static_cast<int>(c);
  return TrailByteOf(c);
}

void WholeTextUndoCheck::Stage::Character(char32_t c, int length,
                                          std::string& out) {
  if (length > 1) {
    ++beyond_ascii;
    implausible = implausible || !PlausiblyMeant(c);
    controls = controls || (c >= 0x80 && c <= 0x9F);
  }
  if (!maps) return;
  const int byte = ByteReadAs(c);
  if (byte < 0) {
    maps = false;
    return;
  }
  out.push_back(static_cast<char>(byte));
}

void WholeTextUndoCheck::Stage::Take(const char* p, std::size_t size,
                                     std::string& out, std::size_t* first) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(p);
  std::size_t i = 0;
  // A character the last piece cut, finished with this one's bytes.
  while (pending_size > 0 && i < size) {
    pending[pending_size++] = b[i++];
    const Utf8Sequence c = DecodeUtf8(pending, pending_size);
    if (c.length < 0) {
      utf8 = false;
      return;
    }
    if (c.length > 0) {
      pending_size = 0;
      if (first != nullptr && *first == size) *first = 0;
      Character(c.code_point, c.length, out);
    }
  }
  while (i < size) {
    const auto ascii = static_cast<std::size_t>(SkipAscii(p + i, p + size) - p);
    if (maps) out.append(p + i, ascii - i);
    i = ascii;
    if (i == size) break;
    const Utf8Sequence c = DecodeUtf8(b + i, size - i);
    if (c.length < 0) {
      utf8 = false;
      return;
    }
    if (c.length == 0) {  // the piece ends inside it
      pending_size = size - i;
      std::memcpy(pending, b + i, pending_size);
      return;
    }
    if (first != nullptr && *first == size) *first = i;
    Character(c.code_point, c.length, out);
    i += static_cast<std::size_t>(c.length);
  }
}

bool WholeTextUndoCheck::Feed(const char* text, std::size_t size,
                              std::uint64_t line, bool high) {
  // The bytes after the first character beyond ASCII that its word may
  // take, which the last piece's end cut.
  if (first_line_ != 0 && around_.size() < around_want_) {
    around_.append(text, std::min(size, around_want_ - around_.size()));
  }
  const bool cut_cr_lf = after_cr_ && size > 0 && text[0] == '\n';
  if (size > 0) after_cr_ = text[size - 1] == '\r';
  const bool holds =
      std::any_of(stages_.begin(), stages_.end(),
                  [](const Stage& s) { return s.pending_size > 0; });
  if (!high && !holds) {
    // ASCII stands for itself in every round: nothing to undo, nothing cut.
    if (first_line_ == 0) Keep(text, size);
    return stages_[0].utf8 && stages_[0].maps && stages_[1].utf8;
  }
  const bool finding = first_line_ == 0;
  const std::size_t carried = stages_[0].pending_size;  // a character's start
  std::size_t first = size;
  bytes_[0].clear();
  stages_[0].Take(text, size, bytes_[0], finding ? &first : nullptr);
  if (finding) {
    if (first < size) {
      // Its line: the piece's, and the line ends before it (the LF of a CR
      // LF that the pieces part ends none).
      const std::size_t from = cut_cr_lf && first > 0 ? 1 : 0;
      LineCounter lines;
      lines.Count({text + from, first - from});
      first_line_ = line + lines.line() - 1;
      // With the last bytes of the piece before, and as many after it as
      // its word may take.
      around_at_ = first == 0 && carried > 0 ? kept_.size() - carried
                                             : kept_.size() + first;
      around_want_ = around_at_ + kWordSide + 2 * kMaxUtf8Length;
      around_ = kept_;
      around_.append(text, std::min(size, around_want_ - kept_.size()));
    } else {
      Keep(text, size);
    }
  }
  for (int round = 1; round <= kMostRounds; ++round) {
    Stage& undone = stages_[round];
    if (!stages_[round - 1].maps || !undone.utf8) break;
    const std::string& in = bytes_[round - 1];
    bytes_[round].clear();
    undone.Take(in.data(), in.size(), bytes_[round], nullptr);
  }
  return stages_[0].utf8 && stages_[0].maps && stages_[1].utf8;
}

void WholeTextUndoCheck::Keep(const char* text, std::size_t size) {
  if (size >= kWordSide) {
    kept_.assign(text + size - kWordSide, kWordSide);
    return;
  }
  kept_.append(text, size);
  if (kept_.size() > kWordSide) kept_.erase(0, kept_.size() - kWordSide);
}

bool WholeTextUndoCheck::Passes(int round) const {
  const Stage& in = stages_[round - 1];
  const Stage& undone = stages_[round];
  return in.utf8 && in.maps && in.pending_size == 0 && undone.utf8 &&
         undone.pending_size == 0 && undone.beyond_ascii > 0 &&
         (!undone.implausible || undone.beyond_ascii >= 3);
}

std::string WholeTextUndoCheck::first_word() const {
  if (first_line_ == 0) return {};
  const auto lead = static_cast<unsigned char>(around_[around_at_]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  const Stretch word =
      WordAround(around_.data(), around_.size(), around_at_,
                 std::min(length, around_.size() - around_at_));
  return around_.substr(word.start, word.size);
}

int WholeTextUndoCheck::Rounds() const {
  int rounds = 0;
  while (rounds < kMostRounds && Passes(rounds + 1)) ++rounds;
  while (rounds > 0 && stages_[rounds].controls) --rounds;
  return rounds;
}

std::string UndoWhole(std::string_view text, int rounds) {
  std::string result(text);
  for (int round = 0; round < rounds; ++round) {
    WholeTextUndoer undo;
    std::string bytes(Decoder::MaxOutput(result.size()) + undo.HeldRoom(),
                      '\0');
    std::size_t written =
        undo.Decode(result.data(), result.size(), bytes.data()).written;
    written += undo.Flush(bytes.data() + written);
    bytes.resize(written);
    // As far as the bytes are UTF-8: a word's edge may cut a character.
    std::size_t valid = 0;
    const auto* u = reinterpret_cast<const std::uint8_t*>(bytes.data());
    while (valid < bytes.size()) {
      const Utf8Sequence c = DecodeUtf8(u + valid, bytes.size() - valid);
      if (c.length <= 0) break;
      valid += static_cast<std::size_t>(c.length);
    }
    bytes.resize(valid);
    result = std::move(bytes);
  }
  return result;
}

Decoder::Result WholeTextUndoer::Decode(const char* in, std::size_t size,
                                        char* out) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(in);
  std::size_t written = 0;
  auto put = [out, &written](const std::uint8_t* bytes, std::size_t n,
                             char32_t c) {
    const int byte = ByteReadAs(c);
    if (byte >= 0) {
      out[written++] = static_cast<char>(byte);
    } else {
      std::memcpy(out + written, bytes, n);
      written += n;
    }
  };
  std::size_t i = 0;
  // A character the last piece cut, finished with this one's bytes.
  while (pending_size_ > 0 && i < size) {
    pending_[pending_size_++] = b[i++];
    const Utf8Sequence c = DecodeUtf8(pending_, pending_size_);
    if (c.length == 0) continue;
    if (c.length > 0) {
      put(pending_, pending_size_, c.code_point);
    } else {  // no character: its bytes as they are
      std::memcpy(out + written, pending_, pending_size_);
      written += pending_size_;
    }
    pending_size_ = 0;
  }
  while (i < size) {
    const auto ascii =
        static_cast<std::size_t>(SkipAscii(in + i, in + size) - in);
    std::memcpy(out + written, in + i, ascii - i);
    written += ascii - i;
    i = ascii;
    if (i == size) break;
    const Utf8Sequence c = DecodeUtf8(b + i, size - i);
    if (c.length == 0) {  // the piece ends inside it
      pending_size_ = size - i;
      std::memcpy(pending_, b + i, pending_size_);
      break;
    }
    if (c.length < 0) {
      out[written++] = in[i++];
      continue;
    }
    put(b + i, static_cast<std::size_t>(c.length), c.code_point);
    i += static_cast<std::size_t>(c.length);
  }
  return {size, written, false};
}

std::size_t WholeTextUndoer::Flush(char* out) {
  std::memcpy(out, pending_, pending_size_);
  const std::size_t written = pending_size_;
  pending_size_ = 0;
  return written;
}

Decoder::Result TwiceEncodedMender::Decode(const char* in, std::size_t size,
                                           char* out) {
  std::size_t written = 0;
  for (std::size_t at = 0; at < size;) {
    const std::size_t limit = std::min(size - at, kMostHeld - held_size_);
    const char* piece = in + at;
    const auto line_end =
        static_cast<std::size_t>(NextLineEnd(piece, piece + limit) - piece);
    const bool ends = line_end < limit;
    const std::size_t take = ends ? line_end + 1 : limit;
    std::memcpy(held_.get() + held_size_, piece, take);
    held_size_ += take;
    at += take;
    if (ends || held_size_ == kMostHeld) written += Emit(out + written, ends);
  }
  return {size, written, false};
}

std::size_t TwiceEncodedMender::Flush(char* out) {
  return held_size_ > 0 ? Emit(out, true) : 0;
}

std::size_t TwiceEncodedMender::Emit(char* out, bool ends) {
  std::size_t size = held_size_;
  std::size_t tail = 0;  // a suspect the piece's end may cut, for the next
  if (!ends) {
    // Every suspect starts with C3 or EF, and none holds another such
    // byte: one that starts near the end goes to the next piece whole.
    std::size_t cut = size;
    while (cut > 0 && size - cut < kMostSuspect && held_[cut - 1] != '\xC3' &&
           held_[cut - 1] != '\xEF') {
      --cut;
    }
    if (cut > 0 && size - cut < kMostSuspect) {
      --cut;  // the lead itself
    } else {
      // None near it: cut where a character starts.
      cut = size;
      while (cut > 0 && size - cut < kMaxUtf8Length &&
             (static_cast<unsigned char>(held_[cut - 1]) & 0xC0) == 0x80) {
        --cut;
      }
      if (cut > 0 && static_cast<unsigned char>(held_[cut - 1]) >= 0xC0) {
        --cut;
      } else {
        cut = size;
      }
    }
    tail = size - cut;
    size = cut;
  }
  const std::size_t written = MendLine(held_.get(), size, out);
  if (written != size && !line_mended_) {
    line_mended_ = true;
    if (mended_.lines == 0) {
      // A word of it, as it stood and as it reads now.
      const Stretch first = FirstUndone(held_.get(), size);
      const Stretch word =
          WordAround(held_.get(), size, first.start, first.size);
      mended_.before.assign(held_.get() + word.start, word.size);
      mended_.after.resize(word.size);
      mended_.after.resize(
          MendLine(mended_.before.data(), word.size, mended_.after.data()));
      mended_.first_line = line_;
    }
  }
  const char last = size > 0 ? held_[size - 1] : '\0';
  std::memmove(held_.get(), held_.get() + size, tail);
  held_size_ = tail;
  if (ends) {
    // The LF of a CR LF ends no line of its own.
    const bool second_half = size == 1 && last == '\n' && after_cr_;
    if (!second_half) {
      if (line_mended_) ++mended_.lines;
      ++line_;
    }
    line_mended_ = false;
    after_cr_ = last == '\r';
  }
  return written;
}

}  // namespace recodex
