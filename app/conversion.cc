#include "app/conversion.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "app/input.h"
#include "app/output.h"
#include "app/progress.h"
#include "encoding/encodings.h"
#include "encoding/reencode.h"
#include "failure/failure.h"
#include "failure/format.h"
#include "platform/os.h"
#include "xml/declaration.h"

namespace recodex {

namespace {

std::string_view PlaceName(MarkupContext context) {
  switch (context) {
    case MarkupContext::kComment:
      return "a comment";
    case MarkupContext::kProcessingInstruction:
      return "a processing instruction";
    case MarkupContext::kDoctype:
      return "the document type declaration";
    case MarkupContext::kEntityReference:
      return "an entity reference";
    default:
      return "a name";
  }
}

// Removes what the run wrote and raises the refusal of the text.
void Refuse(Output& output, const char* format,
            std::initializer_list<FormatArg> args) {
  output.Abandon();
  char message[Exception::kMaxMessage + 1];
  FormatText(message, sizeof message, format, args);
  RaiseConvertError(message);
}

// A SUB ends the text of an old DOS file, where nothing but more SUBs,
// blanks and line ends follow it; text after it would be dropped, so the
// run refuses.
void RefuseTextAfterSub(Input& input, Output& output) {
  const std::uint64_t line = input.line();
  if (!input.OnlyBlanksFollow()) {
    Refuse(output,
           "Line %d: more text follows the end-of-file byte (0x1A), which "
           "would drop it",
           {static_cast<std::int64_t>(line)});
  }
}

}  // namespace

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
      Check(out_file.Settle());
      Check(code);
    }
    if (text.empty()) break;
    std::size_t room;
    char* out = out_file.Room(&room);
    if (place != nullptr) place->Begin(text.data());
    const TextProgress progress = reencoder.ConvertText(
        text.data(), std::min(text.size(), reencoder.MaxInput(room)), out);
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
    Check(out_file.Commit(progress.written));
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
  Check(out_file.Commit(reencoder.EndText(out)));
  return refusal;
}

namespace {

// The converter's place for a check: a character refused where it stands is
// told to the watch, and written as a reference so that the text goes on.
class WatchedPlace final : public MarkupPlace {
 public:
  WatchedPlace(ReferencePlace& place, ConversionWatch& watch)
      : place_(place), watch_(watch) {}
  Missing At(const char* where, char32_t c) override {
    const Missing missing = place_.At(where, c);
    if (missing != Missing::kRefuse) return missing;
    watch_.Refused(where, c, place_.refused_context());
    return Missing::kReference;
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
    Check(text.Unread(&head));
    const std::size_t end = head.find_first_of("\r\n");
    if (end != std::string_view::npos) {
      if (head[end] == '\n') return "\n";
      if (end + 1 < head.size() && head[end + 1] != '\n') return "\r";
    }
  }
  return "\r\n";
}

}  // namespace

Refusal ConvertText(Encoding to_format, LineEnds ends, Input& input,
                    TextSink& out, const std::function<void()>& after_block,
                    ConversionWatch* watch) {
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
  if (may_lack && watch != nullptr) {
    converters_place = &watched.emplace(place, *watch);
  }
  LineReencoder reencoder(conversion, source_page, target_page,
                          converters_place, ends);

  Check(out.Write(DeclarationFor(to_format, declaration)));
  input.text().Skip(declaration.bom_size + declaration.size);
  if (declaration.size > 0) {
    reencoder.BeginLine();  // what follows it on its line stays there
  } else {
    Check(out.Write(DeclarationBreak(ends, input.text())));
  }
  TextSource& text =
      watch != nullptr ? watch->Watch(input.text()) : input.text();
  return CopyText(text, out, reencoder, may_lack ? &place : nullptr,
                  after_block, input.utf8_check());
}

std::string RefusalText(Encoding target, char32_t c, MarkupContext context) {
  // The common case (a curly quote in a comment) has a way out.
  const EncodingInfo& wider = InfoOf(Encoding::kWindows1252);
  std::string way_out;
  if (target == Encoding::kLatin1 && wider.code_page().FromUnicode(c) >= 0) {
    way_out = "; --toformat " + std::string(wider.name) + " can write it";
  }
  char text[Exception::kMaxMessage + 1];
  FormatText(text, sizeof text,
             "U+%x cannot be written in %s, which has no byte for it, and %s "
             "takes no character reference%s",
             {static_cast<std::int64_t>(c), InfoOf(target).label,
              PlaceName(context), std::string_view(way_out)});
  return text;
}

void ConvertFile(const Settings& settings, const RunContext& context,
                 bool show_progress) {
  Output output(settings, context.os, context.files);
  output.Prepare();
  Input input(context.os, context.files);
  input.Open(settings.source_file);
  output.Open(input);
  std::optional<ProgressLine> progress;
  if (show_progress) progress.emplace(context.os, input.file().size());
  auto after_block = [&] {
    if (progress) progress->Update(input.file().bytes_read());
  };

  if (!input.empty()) {  // an empty input gives an empty output
    if (!input.Decide(output.can_start_over())) {
      Refuse(output, "The source's encoding %s is not supported",
             {std::string_view(input.label())});
    }
    const Declaration& declaration = input.declaration();
    // Written out beside a new one, it would make two declarations.
    if (declaration.unterminated) {
      Refuse(output,
             "The XML declaration has no end (?>) in the first %d KiB of the "
             "source",
             {static_cast<std::int64_t>(kDeclarationWindow / 1024)});
    }
    Refusal refusal;
    std::uint64_t line;
    for (;;) {
      refusal = ConvertText(settings.to_format, settings.line_ends, input,
                            output.file(), after_block);
      line = input.line();
      // A source without a label taken for UTF-8 is read as Latin1 from its
      // start at its first byte that is not UTF-8, also after a character
      // refused there.
      if (input.unsure() &&
          (refusal.not_utf8 || (refusal.refused && !input.RestIsUtf8()))) {
        input.ReadAsLatin1();
        output.StartOver();
        continue;
      }
      break;
    }
    if (refusal.refused) {
      Refuse(output, "Line %d: %s",
             {static_cast<std::int64_t>(line),
              std::string_view(RefusalText(
                  settings.to_format, refusal.character, refusal.context))});
    }
    if (refusal.at_sub) RefuseTextAfterSub(input, output);
    if (input.invalid()) {
      Refuse(output, "Line %d: the source holds bytes that are not %s",
             {static_cast<std::int64_t>(input.line()), input.decoded_name()});
    }
  } else {
    RefuseTextAfterSub(input, output);  // a source that starts with SUB
  }

  progress.reset();  // its line cleared, as a failure would clear it
  input.Close();
  output.Finish();
}

}  // namespace recodex
