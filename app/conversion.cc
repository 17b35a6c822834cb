#include "app/conversion.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/input.h"
#include "app/output.h"
#include "app/progress.h"
#include "encoding/ascii.h"
#include "encoding/encodings.h"
#include "encoding/line_by_line.h"
#include "encoding/lines.h"
#include "encoding/reencode.h"
#include "encoding/twice_encoded.h"
#include "failure/failure.h"
#include "failure/format.h"
#include "platform/os.h"
#include "resources/messages.h"
#include "xml/declaration.h"

namespace recodex {

Refusal CopyText(TextSource& in_file, TextSink& out_file,
                 LineReencoder& reencoder, ReferencePlace* place,
                 const std::function<void()>& after_block,
                 Utf8Validator* check) {
  // Every conversion makes progress in the least room.
  static_assert(kLeastRoom >= LineReencoder::kRoomForOneByte);
  Refusal refusal;
  for (;;) {
    std::string_view text;
    if (IoCode code = in_file.Unread(&text); code.failed()) {
      // A write behind that failed on the output's thread came first.
      Check(out_file.Settle(), FileRole::kDestination);
      Check(code, FileRole::kSource);
    }
    if (text.empty()) break;
    std::size_t room;
    char* out = out_file.Room(&room);
    std::optional<ReferencePlace> place_before;
    if (place != nullptr) {
      place->Begin(text.data());
      if (reencoder.stops_before_ill_formed()) place_before = *place;
    }
    const TextProgress progress = reencoder.ConvertText(
        text.data(), std::min(text.size(), reencoder.MaxInput(room)), out);
    if (progress.unconverted) {
      // The source, which the converter's stop tells to check the piece,
      // gives it again up to where its text stops.
      if (place_before) *place = *place_before;
      continue;
    }
    if (place != nullptr) place->End(text.data() + progress.consumed);
    if (check != nullptr &&
        !check->Feed(reinterpret_cast<const std::uint8_t*>(text.data()),
                     progress.consumed)) {
      refusal.not_utf8 = true;
      return refusal;  // what it wrote is of no use
    }
    in_file.Skip(progress.consumed);
    if (progress.refused) {
      refusal.refused = true;
      refusal.character = progress.character;
      refusal.context = place->refused_context();
      return refusal;  // what it wrote is of no use
    }
    Check(out_file.Commit(progress.written), FileRole::kDestination);
    if (after_block) after_block();
    if (progress.at_sub) {
      refusal.at_sub = true;
      break;
    }
  }
  if (check != nullptr && !check->Finished()) {  // it ends inside a sequence
    refusal.not_utf8 = true;
    return refusal;
  }
  static_assert(LineReencoder::kMaxEndText <= kLeastRoom);
  std::size_t room;
  char* out = out_file.Room(&room);
  Check(out_file.Commit(reencoder.EndText(out)), FileRole::kDestination);
  return refusal;
}

namespace {

std::string_view PlaceName(MarkupContext context) {
  switch (context) {
    case MarkupContext::kComment:
      return kInAComment;
    case MarkupContext::kProcessingInstruction:
      return kInAProcessingInstruction;
    case MarkupContext::kDoctype:
      return kInTheDoctype;
    case MarkupContext::kEntityReference:
      return kInAnEntityReference;
    default:
      return kInAName;
  }
}

// The values of the finding for `c`, which `target` can't write where it
// stands. The common case (a curly quote in a comment) has a way out.
std::vector<FindingValue> RefusalValues(Encoding target, char32_t c,
                                        MarkupContext context) {
  const EncodingInfo& wider = InfoOf(Encoding::kWindows1252);
  std::string way_out;
  if (target == Encoding::kLatin1 && wider.code_page().FromUnicode(c) >= 0) {
    const FormatArg name[] = {wider.name};
    way_out = FormatString(kWayOutFormat, name);
  }
  return {static_cast<std::int64_t>(c), InfoOf(target).label,
          PlaceName(context), way_out};
}

// The values of a finding of text encoded twice throughout, `rounds` times
// undone: how many times it was encoded (where `times` and more than
// twice), then its first word as it stands and undone.
std::vector<FindingValue> WholeTextValues(int rounds, bool times,
                                          std::string_view before,
                                          std::string_view after) {
  std::vector<FindingValue> values;
  if (times && rounds > 1) values.emplace_back(std::int64_t{rounds + 1});
  values.emplace_back(before);
  values.emplace_back(after);
  return values;
}

// Takes the findings of one file in turn: keeps the outcome, hands each to
// the sink, and says when the sequence is to stop.
class Judge {
 public:
  // `go_on`: past what refuses a conversion, to tell all of it.
  Judge(FindingSink* sink, bool go_on) : sink_(sink), go_on_(go_on) {}

  // Whether the sequence goes on.
  bool Add(Severity severity, std::uint64_t line, MessageId message,
           std::vector<FindingValue> values = {}) {
    Finding finding{severity, line, message, std::move(values)};
    const Verdict verdict = severity == Severity::kError     ? Verdict::kRefused
                            : severity == Severity::kWarning ? Verdict::kWarned
                                                             : Verdict::kClean;
    outcome_.verdict = std::max(outcome_.verdict, verdict);
    if (sink_ != nullptr && !sink_->Take(finding)) stopped_ = true;
    if (severity == Severity::kWarning &&
        outcome_.warnings.size() < Outcome::kMostWarnings) {
      outcome_.warnings.push_back(finding);
    }
    if (severity == Severity::kError) {
      if (!go_on_) stopped_ = true;
      if (!outcome_.refusal) outcome_.refusal = std::move(finding);
    }
    return !stopped_;
  }
  bool stopped() const { return stopped_; }

  // The outcome, with how `input` was read where that was decided.
  Outcome Done(const Input* input = nullptr) {
    if (input != nullptr) outcome_.reading = input->reading();
    return std::move(outcome_);
  }

 private:
  FindingSink* sink_;
  bool go_on_;
  bool stopped_ = false;
  Outcome outcome_;
};

// How the source is read, and why, as a note.
bool TellReading(Judge& judge, const Input& input) {
  const Reading& reading = input.reading();
  const Declaration& declaration = input.declaration();
  const std::string_view label = declaration.label_as_written;
  const std::string_view name =
      reading.decoding != Decoding::kNone ? input.decoded_name()
      : reading.text == Encoding::kUtf8   ? std::string_view("UTF-8")
                                          : std::string_view("Windows-1252");
  if (reading.why == ReadBecause::kFrom) {
    return judge.Add(Severity::kNote, 1, MessageId::kReadByFrom, {name});
  }
  if (reading.decoding == Decoding::kLines) {
    return judge.Add(Severity::kNote, 1, MessageId::kReadByLines);
  }
  if (reading.why == ReadBecause::kFromBytes) {
    const std::string_view by =
        reading.decoding == Decoding::kLines  ? kNotAllOfItIsUtf8
        : reading.decoding != Decoding::kNone ? kByItsFirstBytes
        : declaration.bom_size > 0            ? kByItsMark
        : reading.text == Encoding::kUtf8     ? kAllOfItIsUtf8
                                              : kNotAllOfItIsUtf8;
    return judge.Add(Severity::kNote, 1, MessageId::kReadByBytes, {name, by});
  }
  switch (reading.decoding) {
    case Decoding::kUtf16Le:
    case Decoding::kUtf16Be:
    case Decoding::kUtf32Le:
    case Decoding::kUtf32Be: {
      const bool big = reading.decoding == Decoding::kUtf16Be ||
                       reading.decoding == Decoding::kUtf32Be;
      return judge.Add(
          Severity::kNote, 1,
          reading.why == ReadBecause::kByteOrderMark
              ? MessageId::kReadByMark
              : MessageId::kReadByFirstBytes,
          {input.decoded_name(), big ? kBigEndian : kLittleEndian});
    }
    case Decoding::kSystem:
      return judge.Add(Severity::kNote, 1, MessageId::kReadThroughSystem,
                       {reading.label});
    case Decoding::kNone:
    case Decoding::kLines:  // only by --from auto, above
      break;
  }
  if (reading.text == Encoding::kUtf8) {
    if (reading.why == ReadBecause::kByteOrderMark) {
      return judge.Add(Severity::kNote, 1, MessageId::kReadAsUtf8ByMark);
    }
    if (reading.why == ReadBecause::kLabel) {
      return judge.Add(Severity::kNote, 1, MessageId::kReadAsUtf8ByLabel,
                       {label});
    }
    return judge.Add(Severity::kNote, 1, MessageId::kReadAsUtf8Unlabelled);
  }
  if (reading.why == ReadBecause::kLabel) {
    return judge.Add(Severity::kNote, 1, MessageId::kReadAsLatin1ByLabel,
                     {label});
  }
  return judge.Add(Severity::kNote, 1, MessageId::kReadAsLatin1Unlabelled);
}

// A text read line by line that holds lines of both kinds: a warning at the
// first line of the fewer kind, with how many were read each way.
bool TellMixedLines(Judge& judge, const LineByLineDecoder::Lines& lines) {
  const bool fewer_utf8 = lines.utf8 <= lines.windows1252;
  return judge.Add(Severity::kWarning,
                   fewer_utf8 ? lines.first_utf8 : lines.first_windows1252,
                   MessageId::kMixedLines,
                   {static_cast<std::int64_t>(lines.utf8),
                    static_cast<std::int64_t>(lines.windows1252),
                    std::string_view(fewer_utf8 ? "UTF-8" : "Windows-1252")});
}

// What a check puts into a conversion, which then writes nothing of use:
// it watches the text the conversion takes, and hears of every character
// that the target would refuse, which the conversion then goes past.
class ConversionWatch {
 public:
  // The source the conversion by `reencoder` reads: `text`, or a source
  // in front of it.
  virtual TextSource& Watch(LineCountingSource& text,
                            LineReencoder& reencoder) = 0;
  // A character refused at `where`, in the piece being converted; whether
  // the conversion goes on.
  virtual bool Refused(const char* where, char32_t c,
                       MarkupContext context) = 0;

 protected:
  ~ConversionWatch() = default;
};

// The converter's place for a watched conversion: a character refused
// where it stands is told to the watch, and written as a reference so that
// the text goes on, unless the watch says to stop.
class WatchedPlace final : public MarkupPlace {
 public:
  WatchedPlace(ReferencePlace& place, ConversionWatch& watch)
      : place_(place), watch_(watch) {}
  Missing At(const char* where, char32_t c) override {
    const Missing missing = place_.At(where, c);
    if (missing != Missing::kRefuse) return missing;
    return watch_.Refused(where, c, place_.refused_context())
               ? Missing::kReference
               : Missing::kRefuse;
  }

 private:
  ReferencePlace& place_;
  ConversionWatch& watch_;
};

// The line end after a declaration written where the source has none:
// under kKeep the source's first one, which the rest of its lines have
// too as a rule (CR LF, the default, when it has none in its first block).
std::string_view DeclarationBreak(LineEnds ends, TextSource& text) {
  if (ends == LineEnds::kLf) return "\n";
  if (ends == LineEnds::kKeep) {
    std::string_view head;
    Check(text.Unread(&head), FileRole::kSource);
    const std::size_t end = head.find_first_of("\r\n");
    if (end != std::string_view::npos) {
      if (head[end] == '\n') return "\n";
      if (end + 1 < head.size() && head[end + 1] != '\n') return "\r";
    }
  }
  return "\r\n";
}

// Converts the text of `input`, which is decided, to `out`: a UTF-8 byte
// order mark where `settings.bom` asks for one, the declaration for the
// target, then the text after the input's. With `watch`, a check goes on
// past every refused character the watch lets it. Gives how CopyText
// ended.
// Raises on a failed read or write.
Refusal ConvertText(const Settings& settings, Input& input, TextSink& out,
                    const std::function<void()>& after_block,
                    ConversionWatch* watch) {
  const Encoding to_format = settings.to_format;
  const LineEnds ends = settings.line_ends;
  const Declaration& declaration = input.declaration();
  // A source that is not UTF-8 is read in the system's code page; the
  // targets are the code pages their labels name.
  const EncodingInfo& target = InfoOf(to_format);
  const CodePage& source_page = SystemCodePage();
  const CodePage& target_page =
      target.code_page != nullptr ? target.code_page() : source_page;
  const Conversion conversion =
      ChooseConversion(to_format, input.encoding(), source_page, target_page);
  // Only a conversion to a code page meets characters the target lacks.
  ReferencePlace place(declaration.version == "1.1");
  const bool may_lack =
      conversion == Conversion::kFromUtf8 || conversion == Conversion::kRecode;
  std::optional<WatchedPlace> watched;
  MarkupPlace* converters_place = may_lack ? &place : nullptr;
  if (may_lack && watch != nullptr && settings.check) {
    converters_place = &watched.emplace(place, *watch);
  }
  LineReencoder reencoder(conversion, source_page, target_page,
                          converters_place, ends);

  if (settings.bom)
    Check(out.Write(kUtf8ByteOrderMark), FileRole::kDestination);
  Check(out.Write(DeclarationFor(to_format, declaration)),
        FileRole::kDestination);
  input.text().Skip(declaration.bom_size + declaration.size);
  if (declaration.size > 0) {
    reencoder.BeginLine();  // what follows it on its line stays there
  } else {
    Check(out.Write(DeclarationBreak(ends, input.text())),
          FileRole::kDestination);
  }
  TextSource& text =
      watch != nullptr ? watch->Watch(input.text(), reencoder) : input.text();
  return CopyText(text, out, reencoder, may_lack ? &place : nullptr,
                  after_block, input.utf8_check());
}

// What a text read as UTF-8 holds of text encoded twice and of U+FFFD, as
// the conversion skips it: each line whose suspects all undo counted, with
// a word of the first. It looks only at suspects (FindSuspect), so that
// text without them costs a vector scan.
class TwiceLook {
 public:
  // Looks at `size` bytes at `p` that the conversion skips, which stand
  // from line `line` on; `view_end` ends the bytes at hand after them.
  // `noted`: where in them a suspect may first end (a suspect starts no
  // earlier than two bytes before; only those that the bytes after them
  // end may start later), and whether they hold a byte beyond ASCII.
  void Look(const char* p, std::size_t size, const char* view_end,
            std::uint64_t line, LineCounter::Noted noted) {
    if (size == 0) return;
    // Honest text fails it at its first letter beyond ASCII.
    if (whole_may_undo_) {
      whole_may_undo_ = whole_.Feed(p, size, line, noted.high);
      if (!whole_may_undo_) whole_ = WholeTextUndoCheck();  // its buffers
    }
    lines_.reset();  // counted only to a suspect, which most pieces lack
    counted_to_ = p;
    line_ = line;
    // The LF of a CR LF that the last piece parted ends no line.
    if (after_cr_ && *p == '\n') ++counted_to_;
    after_cr_ = p[size - 1] == '\r';
    const char* end = p + size;
    const std::size_t unsuspected =
        std::min(std::max<std::size_t>(noted.at, 2) - 2, size);
    const char* at = p + std::max(pending_ > 0 ? FinishPending(p, view_end) : 0,
                                  unsuspected);
    const char* scan_end = std::min(view_end, end + 2);
    while (at < end) {
      at += FindSuspect(at, static_cast<std::size_t>(scan_end - at));
      if (at >= end) break;
      const std::size_t here = static_cast<std::size_t>(view_end - at);
      const Suspect suspect = JudgeSuspect(at, here);
      if (suspect.kind == Suspect::Kind::kCut && here < kMostSuspect) {
        // Told with the bytes that follow, from those it keeps.
        pending_ = static_cast<std::size_t>(end - at);
        pending_line_ = LineOf(at);
        break;
      }
      Take(suspect, LineOf(at), {p, static_cast<std::size_t>(view_end - p)},
           static_cast<std::size_t>(at - p));
      at += std::max<std::size_t>(suspect.size, 1);
    }
    Keep({p, size});
  }

  // Says what it found, as warnings; `mends`: --fix-double-encoding mends
  // this text line by line only (a stream, or text decoded to UTF-8).
  bool Tell(Judge& judge, bool mends) {
    FinishLine();
    const int rounds = whole_may_undo_ ? whole_.Rounds() : 0;
    if (rounds > 0) {
      // All of it, in any script: for the lines' rule, CJK undone is no
      // plausible letter.
      const std::string before = whole_.first_word();
      if (!judge.Add(Severity::kWarning, whole_.first_line(),
                     mends        ? MessageId::kTwiceEncodedWholeStream
                     : rounds > 1 ? MessageId::kTwiceEncodedWholeTimes
                                  : MessageId::kTwiceEncodedWhole,
                     WholeTextValues(rounds, !mends, before,
                                     UndoWhole(before, rounds)))) {
        return false;
      }
    } else if (twice_lines_ > 0) {
      const bool one = twice_lines_ == 1;
      std::vector<FindingValue> values;
      if (!one) values.emplace_back(static_cast<std::int64_t>(twice_lines_));
      values.emplace_back(std::string_view(before_));
      values.emplace_back(std::string_view(after_));
      if (!judge.Add(
              Severity::kWarning, twice_first_,
              one ? MessageId::kTwiceEncoded : MessageId::kTwiceEncodedLines,
              std::move(values))) {
        return false;
      }
    }
    if (replacement_lines_ == 1) {
      return judge.Add(Severity::kWarning, replacement_first_,
                       MessageId::kReplacementCharacter);
    }
    return replacement_lines_ == 0 ||
           judge.Add(Severity::kWarning, replacement_first_,
                     MessageId::kReplacementCharacters,
                     {static_cast<std::int64_t>(replacement_lines_)});
  }

 private:
  // The bytes skipped last, for a suspect that a view's end cut and for
  // the word before one.
  static constexpr std::size_t kKept = kMostSuspect + 32;

  std::uint64_t LineOf(const char* at) {
    if (!lines_) lines_.emplace();
    if (at > counted_to_) {
      lines_->Count({counted_to_, static_cast<std::size_t>(at - counted_to_)});
      counted_to_ = at;
    }
    return line_ + lines_->line() - 1;
  }

  void Keep(std::string_view skipped) {
    if (skipped.size() >= kKept) {
      kept_.assign(skipped.substr(skipped.size() - kKept));
      return;
    }
    kept_ += skipped;
    if (kept_.size() > kKept) kept_.erase(0, kept_.size() - kKept);
  }

  // The suspects of the last piece from the one the view's end cut, told
  // with the first bytes of this one; gives how many of its bytes they
  // span.
  std::size_t FinishPending(const char* p, const char* view_end) {
    const std::size_t from = kept_.size() - pending_;
    std::string joined = kept_;
    joined.append(p, std::min<std::size_t>(
                         kKept, static_cast<std::size_t>(view_end - p)));
    std::size_t at = from;
    while (at < kept_.size()) {
      at += FindSuspect(joined.data() + at, joined.size() - at);
      if (at >= kept_.size()) break;
      const Suspect suspect =
          JudgeSuspect(joined.data() + at, joined.size() - at);
      Take(suspect, pending_line_, joined, at, 0);
      at += std::max<std::size_t>(suspect.size, 1);
    }
    pending_ = 0;
    return at > kept_.size() ? at - kept_.size() : 0;
  }

  // `suspect` at `at` in `text`, on `line`; `kept` of the bytes kept stand
  // before `text`, for the word it is in.
  void Take(const Suspect& suspect, std::uint64_t line, std::string_view text,
            std::size_t at, std::size_t kept = kKept) {
    using Kind = Suspect::Kind;
    if (suspect.kind == Kind::kReplacement) {
      if (line != replacement_line_ && replacement_lines_++ == 0) {
        replacement_first_ = line;
      }
      replacement_line_ = line;
      return;
    }
    if (suspect.kind != Kind::kUndoes && suspect.kind != Kind::kImplausible) {
      return;
    }
    if (line != line_of_suspects_) {
      FinishLine();
      line_of_suspects_ = line;
    }
    if (!Undoes(suspect)) {
      line_plausible_ = false;
    } else if (suspect.kind == Kind::kUndoes && !line_undoes_) {
      // A C1 control undone (text encoded more than twice, on the way)
      // keeps the line, but does not make it one encoded twice.
      line_undoes_ = true;
      if (twice_lines_ == 0) {
        kept = std::min(kept, kept_.size());
        const std::string around =
            kept_.substr(kept_.size() - kept) +
            std::string(text.substr(0, at + suspect.size + kKept));
        const Stretch word =
            WordAround(around.data(), around.size(), kept + at, suspect.size);
        line_word_.assign(around.data() + word.start, word.size);
      }
    }
  }

  void FinishLine() {
    if (line_undoes_ && line_plausible_ && twice_lines_++ == 0) {
      twice_first_ = line_of_suspects_;
      before_ = line_word_;
      after_.resize(before_.size());
      after_.resize(MendLine(before_.data(), before_.size(), after_.data()));
    }
    line_undoes_ = false;
    line_plausible_ = true;
  }

  std::optional<LineCounter> lines_;  // from counted_to_, in the piece
  const char* counted_to_ = nullptr;
  std::uint64_t line_ = 1;  // at the piece's start
  bool after_cr_ = false;
  std::string kept_;         // the last bytes skipped, at most kKept
  std::size_t pending_ = 0;  // of them, from a suspect a view's end cut
  std::uint64_t pending_line_ = 0;
  // The line of the suspects looked at last, and what they say.
  std::uint64_t line_of_suspects_ = 0;
  bool line_undoes_ = false;
  bool line_plausible_ = true;
  std::string line_word_;
  std::uint64_t twice_lines_ = 0;
  std::uint64_t twice_first_ = 0;
  std::string before_, after_;
  std::uint64_t replacement_lines_ = 0;
  std::uint64_t replacement_first_ = 0;
  std::uint64_t replacement_line_ = 0;
  // Whether all of it may be text encoded twice, and what that tells.
  bool whole_may_undo_ = true;
  WholeTextUndoCheck whole_;
};

// The watch on every conversion: what the bytes say against the label (or
// --from, or the first block of a stream), and for a check every refused
// character a finding. Where a text read as UTF-8 meets a byte that is not,
// a conversion's text ends there: nothing after it is written.
class LabelWatch final : public ConversionWatch, public TextSource {
 public:
  LabelWatch(Judge& judge, const Settings& settings, const Input& input)
      : judge_(judge),
        target_(settings.to_format),
        input_(input),
        stops_(!settings.check && Contradicts(input)),
        looks_(!stops_ && MayContradict(input)) {}

  TextSource& Watch(LineCountingSource& text,
                    LineReencoder& reencoder) override {
    text_ = &text;
    // A conversion from UTF-8 decodes every sequence: the text is checked
    // only where the converter stops at what it can't vouch for.
    vouching_ = nullptr;
    if (stops_) {
      reencoder.StopBeforeIllFormed();
      if (reencoder.stops_before_ill_formed()) vouching_ = &reencoder;
    }
    // Afresh for a text read again from its start, in UTF-8 or not.
    twice_ = TwiceLook();
    looks_twice_ = input_.encoding() == Encoding::kUtf8;
    // A text taken for UTF-8 and read again as Latin1 is looked at then.
    looks_ = !stops_ && MayContradict(input_);
    return *this;
  }
  bool Refused(const char* where, char32_t c, MarkupContext context) override {
    return judge_.Add(Severity::kError, input_.LineAt(where),
                      MessageId::kRefusedCharacter,
                      RefusalValues(target_, c, context));
  }

  IoCode Unread(std::string_view* text) override {
    const IoCode code = text_->Unread(text);
    seen_ = text->data();
    view_end_ = seen_ + text->size();
    if (vouching_ != nullptr && !vouching_->stops_before_ill_formed()) {
      vouching_ = nullptr;  // it stopped: the view is checked now
    }
    if (stops_ && vouching_ == nullptr && !code.failed()) {
      *text = UpToTheContradiction(*text);
    }
    return code;
  }
  IoCode Peek(std::size_t size, std::string_view* head) override {
    const IoCode code = text_->Peek(size, head);
    seen_ = head->data();
    view_end_ = seen_ + head->size();
    return code;
  }
  void Skip(std::size_t size) override {
    // The lines are counted in the pass that notes where a suspect of text
    // encoded twice, or a pair of UTF-8 past the first byte that is not,
    // may first stand: the closer look starts there.
    const bool pairs = looks_ && first_invalid_ != 0 && utf8_line_ == 0 &&
                       input_.encoding() != Encoding::kUtf8;
    LineCounter::Noted noted = {0, true};
    if (looks_twice_ || pairs) {
      noted = text_->CountAhead(
          size, looks_twice_ ? simd::Noting::kSuspects : simd::Noting::kPairs);
    }
    if (looks_) {
      Look(reinterpret_cast<const std::uint8_t*>(seen_), size,
           pairs ? noted.at : 0);
    }
    if (looks_twice_) {
      twice_.Look(seen_, size, view_end_, input_.line(), noted);
    }
    if (vouching_ != nullptr) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(seen_);
      utf8_.FeedWellFormed(p, size);
      NoteLastLead(p, size);
      checked_ += size;
    }
    seen_ += size;
    consumed_ += size;
    text_->Skip(size);
  }

  // The error where the bytes contradict how the text was read, of a text
  // that is not decoded; also for a text that is refused, which the label
  // may explain.
  // What the text holds encoded twice, and of U+FFFD.
  bool TellTwice() {
    // --fix-double-encoding undoes a whole text only where Input read it
    // through first: elsewhere it mends the lines alone.
    const bool mends_lines_only =
        input_.mended() != nullptr && !input_.undone_whole().looked;
    return !looks_twice_ || twice_.Tell(judge_, mends_lines_only);
  }

  void TellLabel() {
    const Declaration& declaration = input_.declaration();
    const Reading& reading = input_.reading();
    if (reading.decoding != Decoding::kNone) return;
    if (input_.encoding() == Encoding::kUtf8 && first_invalid() != 0) {
      if (!Contradicts(input_)) return;
      // A text that ends inside a sequence is named by its first byte.
      const std::string byte =
          ByteName(invalid_byte_ != 0 ? invalid_byte_ : last_lead_);
      // What said UTF-8: --from, the label (also beside a mark), the mark,
      // or a stream's first block.
      const bool labelled = !declaration.label.empty();
      const MessageId message =
          reading.why == ReadBecause::kFrom ? MessageId::kNotUtf8UnderFrom
          : reading.why == ReadBecause::kLabel ||
                  (reading.why == ReadBecause::kByteOrderMark && labelled)
              ? MessageId::kNotUtf8UnderLabel
          : declaration.bom_size > 0 ? MessageId::kNotUtf8UnderMark
                                     : MessageId::kNotUtf8PastWindow;
      judge_.Add(Severity::kError, first_invalid(), message,
                 {byte, declaration.label_as_written});
      return;
    }
    if (input_.encoding() != Encoding::kUtf8 &&
        reading.why == ReadBecause::kLabel && first_high_ != 0 &&
        first_invalid() == 0) {
      judge_.Add(Severity::kError, first_high_,
                 MessageId::kUtf8UnderLatin1Label,
                 {ShownName(first_character_), declaration.label_as_written,
                  declaration.label});
      return;
    }
    // Whole lines of UTF-8 before the first byte that is not: an export
    // concatenated from both kinds, which Windows-1252 would garble. A line
    // of Windows-1252 is UTF-8 by accident about once in 40,000, and then
    // its first character is rarely a plausible letter.
    if (input_.encoding() != Encoding::kUtf8 && first_high_ != 0 &&
        first_high_ < first_invalid() && PlausibleCharacter(first_character_)) {
      utf8_line_ = first_high_;
      utf8_character_ = first_character_;
    }
    if (input_.encoding() != Encoding::kUtf8 && utf8_line_ != 0) {
      const bool labelled = reading.why == ReadBecause::kLabel;
      std::vector<FindingValue> values = {static_cast<std::int64_t>(utf8_line_),
                                          ShownName(utf8_character_)};
      if (labelled) values.emplace_back(declaration.label_as_written);
      judge_.Add(Severity::kError, first_invalid(),
                 labelled ? MessageId::kMixedUnderLatin1Label
                          : MessageId::kMixedUnlabelled,
                 std::move(values));
    }
  }

 private:
  // A conversion's view of the text, checked as it comes: up to the start
  // of the line where a byte first contradicts the reading, then nothing.
  std::string_view UpToTheContradiction(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (first_invalid_ == 0 && !past_sub_ &&
        checked_ < consumed_ + text.size()) {
      const std::size_t from = static_cast<std::size_t>(checked_ - consumed_);
      const std::size_t size = text.size() - from;
      const Utf8Validator before = utf8_;
      const std::uint8_t lead_before = last_lead_;
      bool valid = Validate(bytes + from, size, text.data() + from);
      if (!valid) {
        // The text ends at a SUB, which the conversion stops at: a byte
        // after it is judged as what follows the text, not here. Looked
        // for only now: a search of every block would cost a tenth of the
        // run.
        const std::size_t bad =
            static_cast<std::size_t>(invalid_at_ - consumed_);
        const std::size_t sub = text.substr(0, bad + 1).find(kSub, from);
        if (sub != std::string_view::npos) {
          utf8_ = before;
          last_lead_ = lead_before;
          first_invalid_ = 0;
          invalid_byte_ = 0;
          invalid_at_ = 0;
          past_sub_ = true;
          valid = Validate(bytes + from, sub - from, text.data() + from);
          checked_ += sub - from;
        }
      }
      if (valid) {
        if (!past_sub_) checked_ += size;
      } else {
        // Its line is not written: the text stops where the line starts.
        std::size_t at = static_cast<std::size_t>(invalid_at_ - consumed_);
        while (at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r') --at;
        stop_at_ = consumed_ + at;
      }
    }
    if (first_invalid_ == 0) return text;
    return text.substr(
        0, static_cast<std::size_t>(std::max(stop_at_, consumed_) - consumed_));
  }

  // Whether a byte that is not UTF-8 would contradict how `input` is read:
  // as UTF-8, not decoded, and not by a check of its whole text (which no
  // such byte passed), nor as a guess the run makes good by reading it
  // again as Latin1.
  static bool Contradicts(const Input& input) {
    const Reading& reading = input.reading();
    if (reading.decoding != Decoding::kNone ||
        reading.text != Encoding::kUtf8 || input.unsure()) {
      return false;
    }
    const bool by_the_bytes = reading.why == ReadBecause::kNoLabel ||
                              reading.why == ReadBecause::kFromBytes;
    return !by_the_bytes || input.declaration().bom_size > 0 ||
           input.window_decided();
  }

  // Whether the bytes may contradict how `input` is read, so that they are
  // looked at as they go: a text read as UTF-8 (above), or a Latin1 label.
  static bool MayContradict(const Input& input) {
    const Reading& reading = input.reading();
    if (reading.decoding != Decoding::kNone) return false;
    return reading.text == Encoding::kUtf8
               ? Contradicts(input)
               : reading.why == ReadBecause::kLabel ||
                     reading.why == ReadBecause::kNoLabel;
  }

  // Whether `bytes`, a character of UTF-8, is a letter or sign that text
  // plausibly holds.
  static bool PlausibleCharacter(const std::string& bytes) {
    const Utf8Sequence c = DecodeUtf8(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return c.length > 1 && PlausiblyMeant(c.code_point);
  }

  static std::string ByteName(std::uint8_t byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return {'0', 'x', kHex[byte >> 4], kHex[byte & 15]};
  }

  // The line where the text is first not UTF-8; 0 when it all is.
  std::uint64_t first_invalid() const {
    if (first_invalid_ == 0 && !utf8_.Finished()) return input_.line();
    return first_invalid_;
  }

  // `noted`: where in the piece a pair's second byte may first stand.
  void Look(const std::uint8_t* p, std::size_t size, std::size_t noted) {
    // The first character beyond ASCII, whole: a sequence that a piece's
    // end cuts is finished from the next.
    if (first_high_ != 0 && character_left_ > 0) {
      for (std::size_t i = 0; i < size && character_left_ > 0; ++i) {
        first_character_ += static_cast<char>(p[i]);
        --character_left_;
      }
    }
    if (first_high_ == 0) {
      const std::uint8_t* high =
          std::find_if(p, p + size, [](std::uint8_t b) { return b >= 0x80; });
      if (high != p + size) {
        first_high_ = input_.LineAt(seen_ + (high - p));
        const std::size_t length = *high >= 0xF0   ? 4
                                   : *high >= 0xE0 ? 3
                                   : *high >= 0xC0 ? 2
                                                   : 1;
        const std::size_t here =
            std::min(length, static_cast<std::size_t>(p + size - high));
        first_character_.assign(reinterpret_cast<const char*>(high), here);
        character_left_ = length - here;
      }
    }
    const bool valid_so_far = first_invalid_ == 0;
    if (!valid_so_far || !Validate(p, size, seen_)) {
      // Past the first byte that is not UTF-8, in this piece or before.
      const std::size_t from =
          valid_so_far ? static_cast<std::size_t>(invalid_at_ - consumed_) + 1
                       : std::max<std::size_t>(noted, 1) - 1;
      if (input_.encoding() != Encoding::kUtf8 && utf8_line_ == 0) {
        FindUtf8Line(reinterpret_cast<const char*>(p), from, size);
      }
    }
    after_line_end_ = size > 0 && IsLineEnd(static_cast<char>(p[size - 1]));
  }

  // In text read as Windows-1252, past its first byte that is not UTF-8:
  // the first line that is UTF-8 with a character beyond ASCII, all of
  // them plausible, from `from` in the piece `p` of `size` bytes. Only a
  // line whose start and end are at hand is looked at.
  void FindUtf8Line(const char* p, std::size_t from, std::size_t size) {
    const char* end = p + size;
    // A pair's second byte may stand just past the piece.
    const char* scan_end = std::min(end + 1, view_end_);
    for (const char* at = p + from; at < end;) {
      at += FindUtf8Pair(at, static_cast<std::size_t>(scan_end - at));
      if (at >= end) return;
      const char* start = LineStart(p, at);
      const char* stop = NextLineEnd(at, view_end_);
      if (stop == view_end_) return;  // it goes on past the view
      if ((start > p || after_line_end_) && IsUtf8Line(start, stop)) {
        utf8_line_ = input_.LineAt(start);
        return;
      }
      at = stop + 1;
    }
  }

  // Whether [start, stop) is UTF-8 with a character beyond ASCII, all of
  // them plausible; the first is kept for the report.
  bool IsUtf8Line(const char* start, const char* stop) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(start);
    const auto size = static_cast<std::size_t>(stop - start);
    std::string first;
    for (std::size_t i = 0; i < size;) {
      const Utf8Sequence c = DecodeUtf8(b + i, size - i);
      if (c.length <= 0) return false;  // not UTF-8, or cut by the line end
      if (c.length > 1) {
        if (!PlausiblyMeant(c.code_point)) return false;
        if (first.empty()) {
          first.assign(start + i, static_cast<std::size_t>(c.length));
        }
      }
      i += static_cast<std::size_t>(c.length);
    }
    if (first.empty()) return false;
    utf8_character_ = first;
    return true;
  }

  // A sequence that the `size` bytes at `p`, just checked (or vouched for
  // by the converter), end inside: its first byte, for a report.
  void NoteLastLead(const std::uint8_t* p, std::size_t size) {
    for (std::size_t k = 1; !utf8_.Finished() && k <= 3 && k <= size; ++k) {
      if (p[size - k] >= 0xC0) {
        last_lead_ = p[size - k];
        break;
      }
    }
  }

  // Feeds the check `size` bytes at `p`, which stand at `where` in the
  // last view; false, with the first that is not UTF-8 kept, where one is.
  bool Validate(const std::uint8_t* p, std::size_t size, const char* where) {
    const Utf8Validator before = utf8_;
    if (utf8_.Feed(p, size)) {
      NoteLastLead(p, size);
      return true;
    }
    // Rare: fed again a byte at a time, to the one it fails at.
    utf8_ = before;
    for (std::size_t i = 0; i < size; ++i) {
      const bool inside = !utf8_.Finished();
      if (!utf8_.Feed(p + i, 1)) {
        first_invalid_ = input_.LineAt(where + i);
        // A sequence cut short is named by its first byte.
        invalid_byte_ = inside && last_lead_ != 0 ? last_lead_ : p[i];
        invalid_at_ = consumed_ + static_cast<std::uint64_t>(where - seen_) + i;
        return false;
      }
      if (p[i] >= 0xC0) last_lead_ = p[i];
    }
    return false;
  }

  Judge& judge_;
  Encoding target_;
  const Input& input_;
  // A conversion that stops at a byte that contradicts the reading: its
  // text is checked as it comes, and it stops at the line of that byte.
  const bool stops_;
  // Otherwise, whether what is skipped is looked at (Look): only where the
  // bytes may contradict the reading.
  bool looks_;
  std::uint64_t consumed_ = 0;  // bytes skipped
  std::uint64_t checked_ = 0;   // bytes fed to the check
  // The converter, while it vouches for the text it converts.
  const LineReencoder* vouching_ = nullptr;
  std::uint64_t invalid_at_ = 0;  // the first that is not UTF-8, once found
  std::uint64_t stop_at_ = 0;     // where the text stops then
  bool past_sub_ = false;         // the check has reached a SUB
  LineCountingSource* text_ = nullptr;
  const char* seen_ = nullptr;      // the start of what Skip consumes next
  const char* view_end_ = nullptr;  // and the end of the last view
  TwiceLook twice_;
  bool looks_twice_ = false;      // a text read as UTF-8
  std::uint64_t first_high_ = 0;  // the line of the first byte >= 0x80
  std::string first_character_;   // the bytes of the character there
  std::size_t character_left_ = 0;
  std::uint64_t first_invalid_ = 0;
  std::uint8_t invalid_byte_ = 0;
  // In text read as Windows-1252, the first line of UTF-8 (before its
  // first byte that is not, or after it) and its first character.
  std::uint64_t utf8_line_ = 0;
  std::string utf8_character_;
  bool after_line_end_ = true;  // the last piece ended a line
  std::uint8_t last_lead_ = 0;  // of the sequence being checked
  Utf8Validator utf8_;
};

}  // namespace

Outcome ConvertSource(Input& input, Destination& destination,
                      const Settings& settings, FindingSink* findings,
                      const std::function<void()>& after_block) {
  Judge judge(findings, settings.check);
  if (input.empty()) {
    // An empty source gives an empty document, as does one that starts
    // with a SUB, unless more text follows it, which would be dropped.
    if (!input.OnlyBlanksFollow()) {
      judge.Add(Severity::kError, 1, MessageId::kTextAfterSub);
    } else {
      judge.Add(Severity::kNote, 1, MessageId::kEmpty);
    }
    return judge.Done();
  }
  if (!input.Decide(destination.can_start_over(), settings.from,
                    settings.fix_double_encoding)) {
    judge.Add(Severity::kError, 1, MessageId::kUnsupportedEncoding,
              {EscapeControls(input.label())});
    return judge.Done();
  }
  if (const Reading& reading = input.reading(); !reading.contradicts.empty()) {
    if (reading.contradicted_label.empty()) {
      judge.Add(Severity::kError, 1, MessageId::kFromContradictsStart,
                {reading.contradicts, settings.from});
    } else {
      judge.Add(Severity::kError, 1, MessageId::kLabelContradictsStart,
                {reading.contradicts,
                 EscapeControls(reading.contradicted_label), reading.way_on});
    }
    return judge.Done();
  }
  // How it is read is told once it is final: now, or for a source taken
  // for UTF-8 while it is checked, after it is converted.
  if (!input.unsure() && !TellReading(judge, input)) return judge.Done(&input);
  // Written out beside a new one, it would make two declarations.
  const Declaration& declaration = input.declaration();
  if (declaration.unterminated) {
    judge.Add(Severity::kError, 1, MessageId::kUnterminatedDeclaration,
              {static_cast<std::int64_t>(kDeclarationWindow / 1024)});
    return judge.Done(&input);
  }
  // So would one out of its place (a blank line before it, say), of a
  // source that no parser reads.
  std::string_view head;
  Check(input.text().Peek(kDeclarationWindow, &head), FileRole::kSource);
  const std::size_t misplaced =
      FindMisplacedDeclaration(head, declaration.bom_size + declaration.size);
  if (misplaced != std::string_view::npos &&
      !judge.Add(Severity::kError, input.LineAt(head.data() + misplaced),
                 MessageId::kMisplacedDeclaration)) {
    return judge.Done(&input);
  }

  LabelWatch watch(judge, settings, input);
  const bool unsure = input.unsure();
  Refusal end;
  std::uint64_t line;
  for (;;) {
    end = ConvertText(settings, input, destination.text(), after_block, &watch);
    line = input.line();
    // A source without a label taken for UTF-8 is read as Latin1 from its
    // start at its first byte that is not UTF-8, also after a character
    // refused there.
    if (input.unsure() &&
        (end.not_utf8 || (end.refused && !input.RestIsUtf8()))) {
      input.ReadAsLatin1();
      destination.StartOver();
      continue;
    }
    break;
  }
  if (unsure && !TellReading(judge, input)) return judge.Done(&input);
  if (end.refused) {
    // A check has told each, and stops only when told to.
    if (!settings.check) {
      judge.Add(Severity::kError, line, MessageId::kRefusedCharacter,
                RefusalValues(settings.to_format, end.character, end.context));
    }
    return judge.Done(&input);
  }
  if (end.at_sub) {
    const std::uint64_t sub_line = input.line();
    const bool went_on =
        input.OnlyBlanksFollow()
            ? judge.Add(Severity::kNote, sub_line, MessageId::kEndsAtSub)
            : judge.Add(Severity::kError, sub_line, MessageId::kTextAfterSub);
    if (!went_on) return judge.Done(&input);
  }
  if (input.invalid()) {
    judge.Add(Severity::kError, input.line(), MessageId::kInvalidBytes,
              {input.decoded_name()});
    return judge.Done(&input);
  }
  if (const LineByLineDecoder::Lines* lines = input.lines_read();
      lines != nullptr && lines->utf8 > 0 && lines->windows1252 > 0 &&
      !TellMixedLines(judge, *lines)) {
    return judge.Done(&input);
  }
  if (const Input::UndoneWhole& whole = input.undone_whole();
      whole.rounds > 0) {
    if (!judge.Add(
            Severity::kWarning, whole.first_line,
            whole.rounds > 1 ? MessageId::kUndoneWholeTextTimes
                             : MessageId::kUndoneWholeText,
            WholeTextValues(whole.rounds, true, whole.before, whole.after))) {
      return judge.Done(&input);
    }
  }
  if (const TwiceEncodedMender::Mended* mended = input.mended();
      mended != nullptr && mended->lines > 0 &&
      !judge.Add(Severity::kWarning, mended->first_line,
                 MessageId::kMendedTwiceEncoded,
                 {static_cast<std::int64_t>(mended->lines),
                  std::string_view(mended->before),
                  std::string_view(mended->after)})) {
    return judge.Done(&input);
  }
  if (!watch.TellTwice()) return judge.Done(&input);
  watch.TellLabel();
  return judge.Done(&input);
}

Outcome ConvertFile(const Settings& settings, const RunContext& context,
                    bool show_progress, PendingKeep* later) {
  Output output(settings, context.os, context.files);
  Input input(context.os, context.files);
  output.OpenSource(input);
  output.Open(input);
  std::optional<ProgressLine> progress;
  if (show_progress) progress.emplace(context.os, input.file().size());
  Outcome outcome = ConvertSource(input, output, settings, nullptr, [&] {
    if (progress) progress->Update(input.file().bytes_read());
  });
  outcome.bytes_in = input.file().bytes_read();
  outcome.bytes_out = output.written();
  if (outcome.refusal) {
    output.Abandon();
    return outcome;
  }
  progress.reset();  // its line cleared, as a failure would clear it
  input.Close();
  output.Finish(later);
  outcome.unchanged = output.unchanged();
  return outcome;
}

}  // namespace recodex
