#include "app/conversion.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "app/progress.h"
#include "encoding/reencode.h"
#include "encoding/utf16.h"
#include "encoding/utf8.h"
#include "failure/failure.h"
#include "failure/format.h"
#include "platform/os.h"
#include "textfile/text_file.h"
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

// The line of `path` that holds the byte at `offset`, by the line rules:
// LF, CR LF and a lone CR end a line.
std::uint64_t LineAt(const std::string& path, std::uint64_t offset) {
  TextFile file;
  Check(file.OpenRead(path));
  LineCounter lines;
  while (offset > 0) {
    std::string_view text;
    Check(file.Unread(&text));
    if (text.empty()) break;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(offset, text.size()));
    lines.Count(text.substr(0, n));
    file.Skip(n);
    offset -= n;
  }
  Check(file.Close());
  return lines.line();
}

// Whether the source is well-formed UTF-8 throughout, up to a SUB: for a
// disk file read through once more from its start (it is in the page
// cache after that), for one that can't be read twice (a pipe, standard
// input) decided over the first block that `file` holds.
bool IsUtf8Throughout(const std::string& path, TextFile& file,
                      bool rereadable) {
  Utf8Validator validator;
  if (!rereadable) {
    std::string_view head;
    Check(file.Peek(kFileBlockSize, &head));
    return validator.Feed(reinterpret_cast<const std::uint8_t*>(head.data()),
                          head.size());
  }
  TextFile again;
  Check(again.OpenRead(path));
  bool valid = true;
  for (;;) {
    std::string_view text;
    Check(again.Unread(&text));
    const std::size_t sub = text.find(TextFile::kSub);
    const std::string_view part = text.substr(0, sub);
    if (part.empty() ||
        !validator.Feed(reinterpret_cast<const std::uint8_t*>(part.data()),
                        part.size())) {
      valid = valid && part.empty() && validator.Finished();
      break;
    }
    if (sub != std::string_view::npos) {
      valid = validator.Finished();
      break;
    }
    again.Skip(text.size());
  }
  Check(again.Close());
  return valid;
}

}  // namespace

Refusal CopyText(TextSource& in_file, TextFile& out_file,
                 LineReencoder& reencoder, ReferencePlace* place,
                 const std::function<void()>& after_block) {
  // Every conversion makes progress in the least room.
  static_assert(kLeastRoom >= LineReencoder::kRoomForOneByte);
  Refusal refusal;
  for (;;) {
    std::string_view text;
    Check(in_file.Unread(&text));
    if (text.empty()) break;
    std::size_t room;
    char* out = out_file.Room(&room);
    if (place != nullptr) place->Begin(text.data());
    const TextProgress progress = reencoder.ConvertText(
        text.data(), std::min(text.size(), reencoder.MaxInput(room)), out);
    if (place != nullptr) place->End(text.data() + progress.consumed);
    in_file.Skip(progress.consumed);
    refusal.offset += progress.consumed;
    if (progress.refused) {
      refusal.refused = true;
      refusal.character = progress.character;
      refusal.context = place->refused_context();
      return refusal;  // what it wrote is of no use
    }
    Check(out_file.Commit(progress.written));
    if (after_block) after_block();
    if (progress.at_sub) break;
  }
  static_assert(LineReencoder::kMaxEndText <= kLeastRoom);
  std::size_t room;
  char* out = out_file.Room(&room);
  Check(out_file.Commit(reencoder.EndText(out)));
  return refusal;
}

std::string ReplaceExtension(std::string_view path,
                             std::string_view extension) {
  std::size_t stem = path.size();
  for (std::size_t i = path.size(); i-- > 0;) {
    if (IsPathSeparator(path[i])) break;
    if (path[i] == '.') {
      stem = i;
      break;
    }
  }
  std::string result(path.substr(0, stem));
  result += extension;
  return result;
}

namespace {

// Discards the in-place run's temporary file when the run ends before it
// took the source's place, a failure included.
class TempFileGuard {
 public:
  ~TempFileGuard() {
    if (armed_) CurrentOs().DiscardTemp();
  }
  void Arm() { armed_ = true; }
  void Disarm() { armed_ = false; }

 private:
  bool armed_ = false;
};

}  // namespace

void ConvertFile(const Settings& settings, bool show_progress) {
  const bool from_stdin = settings.source_file == kStandardStream;
  const bool to_stdout = settings.dest_file == kStandardStream;
  const bool in_place =
      settings.source_file == settings.dest_file && !from_stdin;
  // In place through a symbolic link converts the file it names, beside
  // which the temporary file is made; the link stays.
  const std::string replaced =
      in_place ? CurrentOs().RealPath(settings.source_file) : std::string();
  if (in_place) {
    // Refuse before opening anything (a FIFO would block the open) and
    // before converting: the result could not take the source's place.
    Check(CurrentOs().CheckReplaceable(replaced));
  }

  TextFile in_file;
  if (from_stdin) {
    Check(in_file.OpenStdInput());
    // Emptying the file that standard input reads would lose it; where
    // the system can't tell, the run does not risk it.
    if (!to_stdout &&
        CurrentOs()
            .IsSameFile(settings.dest_file, CurrentOs().StdInput())
            .value_or(true)) {
      Check(kErrorSharingViolation);
    }
  } else {
    Check(in_file.OpenRead(settings.source_file));
  }
  // Standard input is read once, even when it is a file.
  const bool rereadable = !from_stdin && in_file.on_disk();
  TextFile out_file;
  TempFileGuard temp_guard;
  if (in_place) {
    temp_guard.Arm();
    Check(
        out_file.OpenTemp(ReplaceExtension(replaced, kTempExtension), in_file));
  } else if (to_stdout) {
    Check(out_file.OpenStdOutput());
  } else {
    Check(out_file.OpenWrite(settings.dest_file));
  }
  std::optional<ProgressLine> progress;
  if (show_progress) progress.emplace(in_file.size());
  auto after_block = [&] {
    if (progress) progress->Update(in_file.bytes_read());
  };

  // A failure of the text rather than of a file: no partial document is
  // left behind, and the source stays. A terminal, pipe or device is no
  // document to remove.
  auto abandon = [&](const char* format,
                     std::initializer_list<FormatArg> args) {
    const bool remove = !in_place && !to_stdout && out_file.on_disk();
    Check(in_file.Close());
    Check(out_file.Close());
    if (remove) Check(CurrentOs().Remove(settings.dest_file));
    char message[Exception::kMaxMessage + 1];
    FormatText(message, sizeof message, format, args);
    RaiseConvertError(message);
  };

  std::string_view raw_head;
  Check(in_file.Peek(kDeclarationWindow, &raw_head));
  if (!raw_head.empty()) {  // an empty input gives an empty output
    // How XML reads the source: UTF-16 and the encodings that are neither
    // UTF-8 nor Latin1 are decoded to UTF-8 first.
    const Source source = DetectSource(raw_head);
    std::unique_ptr<Decoder> decoder;
    if (source.form == SourceForm::kUtf16Le ||
        source.form == SourceForm::kUtf16Be) {
      decoder =
          std::make_unique<Utf16Decoder>(source.form == SourceForm::kUtf16Be);
    } else if (source.form == SourceForm::kSystem) {
      decoder = OpenSystemDecoder(source.label);
      if (decoder == nullptr) {
        abandon("The source's encoding %s is not supported",
                {std::string_view(source.label)});
      }
    }
    in_file.Skip(source.bom_size);
    std::optional<DecodingSource> decoding;
    if (decoder != nullptr) decoding.emplace(in_file, *decoder);
    TextSource& text = decoding ? static_cast<TextSource&>(*decoding)
                                : static_cast<TextSource&>(in_file);

    std::string_view head;
    Check(text.Peek(kDeclarationWindow, &head));
    const Declaration declaration = ScanDeclaration(head);
    Encoding source_encoding = Encoding::kWindows1252;
    switch (source.form) {
      case SourceForm::kWindows1252:
        break;
      case SourceForm::kUndeclared:
        if (IsUtf8Throughout(settings.source_file, in_file, rereadable)) {
          source_encoding = Encoding::kUtf8;
        }
        break;
      default:  // UTF-8, or decoded to it
        source_encoding = Encoding::kUtf8;
    }
    // A source that is not UTF-8 is read in the system's code page; the
    // targets are the code pages their labels name.
    const CodePage& source_page = SystemCodePage();
    const CodePage& target_page =
        settings.to_format == Encoding::kLatin1 ? Iso88591() : Windows1252();
    const Conversion conversion = ChooseConversion(
        settings.to_format, source_encoding, source_page, target_page);
    // Only a conversion to a code page meets characters the target lacks.
    ReferencePlace place(declaration.version == "1.1");
    const bool may_lack = conversion == Conversion::kFromUtf8 ||
                          conversion == Conversion::kRecode;
    LineReencoder reencoder(conversion, source_page, target_page,
                            may_lack ? &place : nullptr);
    Check(out_file.Write(DeclarationFor(settings.to_format, declaration)));
    const std::size_t start = declaration.bom_size + declaration.size;
    text.Skip(start);
    if (declaration.size > 0) {
      reencoder.BeginLine();  // what follows it on its line stays there
    } else {
      Check(out_file.WriteLineBreak());
    }
    const Refusal refusal = CopyText(text, out_file, reencoder,
                                     may_lack ? &place : nullptr, after_block);
    if (refusal.refused) {
      // A source that can't be read twice (a pipe) is not read again to
      // find the line.
      const std::int64_t line = static_cast<std::int64_t>(
          decoding     ? decoding->line()
          : rereadable ? LineAt(settings.source_file, start + refusal.offset)
                       : 0);
      const std::string_view what = EncodingLabel(settings.to_format),
                             where = PlaceName(refusal.context);
      const auto c = static_cast<std::int64_t>(refusal.character);
      if (line > 0) {
        abandon(
            "Line %d: U+%x cannot be written in %s, which has no byte "
            "for it, and %s takes no character reference",
            {line, c, what, where});
      } else {
        abandon(
            "U+%x cannot be written in %s, which has no byte for it, and %s "
            "takes no character reference",
            {c, what, where});
      }
    }
    if (decoding && decoding->invalid()) {
      abandon("Line %d: the source holds bytes that are not %s",
              {static_cast<std::int64_t>(decoding->line()),
               std::string_view(source.form == SourceForm::kSystem
                                    ? source.label
                                    : std::string("UTF-16"))});
    }
  }

  progress.reset();  // its line cleared, as a failure would clear it
  Check(in_file.Close());
  if (in_place) Check(out_file.Sync());
  Check(out_file.Close());
  if (in_place) {
    Check(CurrentOs().Replace(replaced));
    temp_guard.Disarm();
  }
}

}  // namespace recodex
