#include "app/input.h"

#include <algorithm>

#include "app/command_line.h"
#include "encoding/ascii.h"
#include "encoding/encodings.h"
#include "encoding/line_by_line.h"
#include "encoding/utf16.h"
#include "encoding/utf32.h"
#include "encoding/utf8.h"
#include "failure/failure.h"
#include "platform/os.h"
#include "xml/line_ends.h"

namespace recodex {

void Input::Open(const std::string& path) {
  from_std_input_ = path == kStandardStream;
  Check(from_std_input_ ? file_.OpenStdInput() : file_.OpenRead(path),
        FileRole::kSource);
}

void Input::Open(Folder& folder, const std::string& name) {
  from_std_input_ = false;
  Check(file_.OpenRead(folder, name), FileRole::kSource);
}

bool Input::empty() {
  std::string_view head;
  Check(file_.Peek(1, &head), FileRole::kSource);
  return head.empty();
}

// The whole window is at hand in the file's buffer.
static_assert(kDeclarationWindow <= kInputBlockSize);

namespace {

// Gives `take` the text of `source` a view at a time, to its end or its
// first SUB (which ends the text), while `take` says to go on; false where
// it stopped there.
template <typename Take>
bool EachViewToSub(TextSource& source, Take take) {
  for (;;) {
    std::string_view text;
    Check(source.Unread(&text), FileRole::kSource);
    const std::size_t sub = text.find(kSub);
    const std::string_view part = text.substr(0, sub);
    if (part.empty()) return true;
    if (!take(part)) return false;
    if (sub != std::string_view::npos) return true;
    source.Skip(text.size());
  }
}

bool FeedsWell(Utf8Validator& check, std::string_view part) {
  return check.Feed(reinterpret_cast<const std::uint8_t*>(part.data()),
                    part.size());
}

}  // namespace

bool Input::Decide(bool may_start_over, std::string_view from, bool mend) {
  mend_ = mend;
  std::string_view head;
  Check(file_.Peek(kDeclarationWindow, &head), FileRole::kSource);
  // HowToRead is done with `head` before the check reads through the file.
  reading_ = HowToRead(
      head,
      [this, may_start_over, from] {
        // A stream read once is read line by line: no window decides for
        // what comes after it.
        if (from == kFromAuto && (from_std_input_ || !file_.on_disk())) {
          return false;
        }
        if (may_start_over && !from_std_input_ && file_.on_disk()) {
          check_.emplace();  // UTF-8 until a byte says otherwise
          return true;
        }
        window_decided_ = from_std_input_ || !file_.on_disk();
        return IsUtf8Throughout();
      },
      from);
  if (!reading_.contradicts.empty()) return true;  // nothing to read
  switch (reading_.decoding) {
    case Decoding::kNone:
      break;
    case Decoding::kUtf16Le:
    case Decoding::kUtf16Be:
      decoder_ = std::make_unique<Utf16Decoder>(reading_.decoding ==
                                                Decoding::kUtf16Be);
      break;
    case Decoding::kUtf32Le:
    case Decoding::kUtf32Be:
      decoder_ = std::make_unique<Utf32Decoder>(reading_.decoding ==
                                                Decoding::kUtf32Be);
      break;
    case Decoding::kSystem:
      if (!IsEncodingName(reading_.label)) return false;
      decoder_ = OpenSystemDecoder(reading_.label);
      if (decoder_ == nullptr) return false;
      break;
    case Decoding::kLines:
      decoder_ = std::make_unique<LineByLineDecoder>();
      break;
  }
  file_.Skip(reading_.skip);
  undone_whole_ = {};
  if (mend_ && reading_.text == Encoding::kUtf8 && decoder_ == nullptr &&
      !from_std_input_ && file_.on_disk()) {
    CheckUndoesWhole();
  }
  Build();
  return true;
}

void Input::CheckUndoesWhole() {
  WholeTextUndoCheck check;
  LineCounter lines;
  // Honest text stops it at its first letter beyond ASCII or so.
  const bool may_undo = EachViewToSub(file_, [&](std::string_view part) {
    const bool goes_on = check.Feed(part.data(), part.size(), lines.line());
    lines.Count(part);
    return goes_on;
  });
  Check(file_.Rewind(), FileRole::kSource);
  std::string_view head;
  Check(file_.Peek(reading_.skip, &head), FileRole::kSource);
  file_.Skip(reading_.skip);
  undone_whole_.looked = true;
  const int rounds = may_undo ? check.Rounds() : 0;
  if (rounds == 0) return;
  undone_whole_ = {true, rounds, check.first_line(), check.first_word(),
                   UndoWhole(check.first_word(), rounds)};
}

void Input::DropUndoers() {
  // The later rounds read the earlier ones.
  for (std::size_t round = std::size(undone_); round-- > 0;) {
    undone_[round].reset();
    undoers_[round].reset();
  }
}

void Input::Build() {
  TextSource* text = &file_;
  if (decoder_ != nullptr) text = &decoding_.emplace(file_, *decoder_);
  mended_.reset();
  mender_.reset();
  DropUndoers();
  if (mend_ && reading_.text == Encoding::kUtf8) {
    for (int round = 0; round < undone_whole_.rounds; ++round) {
      text = &undone_[round].emplace(*text, undoers_[round].emplace());
    }
    // Lines encoded twice in what is left (or in the text, where it was
    // not encoded twice throughout).
    text = &mended_.emplace(*text, mender_.emplace());
  }
  std::string_view decoded_head;
  Check(text->Peek(kDeclarationWindow, &decoded_head), FileRole::kSource);
  declaration_ = ScanDeclaration(decoded_head);
  if (declaration_.version == "1.1") {
    // NEL is a line end only where the text can hold it: in UTF-8, and as
    // the byte 0x85 under an ISO-8859-1 label; Windows-1252 has no NEL.
    const EncodingInfo* named = EncodingNamed(declaration_.label);
    std::optional<Xml11LineEnds::Text> form;
    if (reading_.text == Encoding::kUtf8) {
      form = Xml11LineEnds::Text::kUtf8;
    } else if (decoder_ == nullptr && named != nullptr &&
               named->encoding == Encoding::kLatin1) {
      form = Xml11LineEnds::Text::kIso88591;
    }
    if (form) {
      line_ends_.emplace(*form);
      text = &line_ends_text_.emplace(*text, *line_ends_);
      Check(text->Peek(kDeclarationWindow, &decoded_head), FileRole::kSource);
      declaration_ = ScanDeclaration(decoded_head);  // as the run reads it
    }
  }
  counted_.emplace(*text);
  Check(counted_->Peek(kDeclarationWindow, &decoded_head),
        FileRole::kSource);  // what it counts
}

void Input::ReadAsLatin1() {
  check_.reset();
  counted_.reset();  // before the sources it reads
  line_ends_text_.reset();
  line_ends_.reset();
  mended_.reset();
  mender_.reset();
  DropUndoers();
  undone_whole_ = {};
  decoding_.reset();
  Check(file_.Rewind(), FileRole::kSource);
  if (reading_.why == ReadBecause::kFromBytes) {
    reading_.decoding = Decoding::kLines;
    decoder_ = std::make_unique<LineByLineDecoder>();
  } else {
    reading_.text = Encoding::kWindows1252;
  }
  Build();
}

const LineByLineDecoder::Lines* Input::lines_read() const {
  if (reading_.decoding != Decoding::kLines || decoder_ == nullptr) {
    return nullptr;
  }
  return &static_cast<const LineByLineDecoder&>(*decoder_).lines();
}

bool Input::RestIsUtf8() {
  return EachViewToSub(*counted_,
                       [this](std::string_view part) {
                         return FeedsWell(*check_, part);
                       }) &&
         check_->Finished();
}

// Up to a SUB, which ends the text. A disk file is read through and then
// from its start again (it is in the page cache by then); a source that
// can't be read twice is judged by its first block, and a character that
// the block's end cuts by the bytes after it.
bool Input::IsUtf8Throughout() {
  Utf8Validator validator;
  if (from_std_input_ || !file_.on_disk()) {
    std::string_view head;
    Check(file_.Peek(kInputBlockSize, &head), FileRole::kSource);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(head.data());
    std::size_t judged = std::min(head.size(), kFileBlockSize);
    if (!validator.Feed(bytes, judged)) return false;
    while (!validator.Finished() && judged < head.size()) {
      if (!validator.Feed(bytes + judged++, 1)) return false;
    }
    return validator.Finished();  // also where the text ends inside one
  }
  const bool valid = EachViewToSub(file_,
                                   [&validator](std::string_view part) {
                                     return FeedsWell(validator, part);
                                   }) &&
                     validator.Finished();
  Check(file_.Rewind(), FileRole::kSource);
  return valid;
}

bool Input::OnlyBlanksFollow() {
  TextSource& rest = counted_ ? static_cast<TextSource&>(*counted_)
                              : static_cast<TextSource&>(file_);
  for (;;) {
    std::string_view text;
    Check(rest.Unread(&text), FileRole::kSource);
    if (text.empty()) return true;
    for (const char c : text) {
      if (c != kSub && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        return false;
      }
    }
    rest.Skip(text.size());
  }
}

std::string_view Input::decoded_name() const {
  switch (reading_.decoding) {
    case Decoding::kUtf32Le:
    case Decoding::kUtf32Be:
      return "UTF-32";
    case Decoding::kSystem:
      return reading_.label;
    case Decoding::kLines:
      return "UTF-8 or Windows-1252, each line by itself";
    default:
      return "UTF-16";
  }
}

void Input::Close() { Check(file_.Close(), FileRole::kSource); }

}  // namespace recodex
