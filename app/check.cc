#include "app/check.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "app/conversion.h"
#include "app/input.h"
#include "encoding/encodings.h"
#include "encoding/utf8.h"
#include "failure/failure.h"
#include "resources/messages.h"
#include "xml/declaration.h"

namespace recodex {
namespace {

// A failed write of the findings: not the source's failure, but the run's.
struct FindingsLost {
  EInOutError failure;
};

}  // namespace

void PrintFinding(Console& console, const std::string& source,
                  std::uint64_t line, std::string_view kind,
                  std::string_view text) {
  std::string out = source;
  if (line > 0) out += ":" + std::to_string(line);
  out += ": ";
  out += kind;
  out += ": ";
  out += text;
  try {
    Check(console.WriteLine(out));
  } catch (const EInOutError& failure) {
    throw FindingsLost{failure};
  }
}

namespace {

// How the input is read, and why.
std::string HowItIsRead(const Input& input) {
  const Reading& reading = input.reading();
  const Declaration& declaration = input.declaration();
  const std::string label = "\"" + declaration.label_as_written + "\"";
  switch (reading.decoding) {
    case Decoding::kUtf16Le:
    case Decoding::kUtf16Be:
    case Decoding::kUtf32Le:
    case Decoding::kUtf32Be: {
      const bool big = reading.decoding == Decoding::kUtf16Be ||
                       reading.decoding == Decoding::kUtf32Be;
      return "read as " + std::string(input.decoded_name()) +
             (big ? ", big-endian, " : ", little-endian, ") +
             (reading.skip > 0 ? "by its byte order mark"
                               : "by its first bytes, which are \"<\" in it");
    }
    case Decoding::kSystem:
      return "read as " + reading.label +
             " through the system's converter, as its label says";
    case Decoding::kNone:
      break;
  }
  if (reading.text == Encoding::kUtf8) {
    if (declaration.bom_size > 0)
      return "read as UTF-8, by its byte order mark";
    if (!declaration.label.empty()) {
      return "read as UTF-8, as its label " + label + " says";
    }
    return "read as UTF-8: it has no label, and all of its text is UTF-8";
  }
  if (!declaration.label.empty()) {
    return "read as Windows-1252, the Latin1 code page, as its label " + label +
           " says";
  }
  return "read as Windows-1252, the Latin1 code page: it has no label, and "
         "its text is not all UTF-8";
}

// Watches the text a conversion takes, before it is converted: where it
// first holds a byte of 0x80 or above, and where it is first not UTF-8;
// and hears of each refused character, which it prints.
class TextWatch final : public ConversionWatch, public TextSource {
 public:
  TextWatch(Console& console, const std::string& source, Encoding target,
            const Input& input)
      : console_(console), source_(source), target_(target), input_(input) {}

  TextSource& Watch(TextSource& text) override {
    text_ = &text;
    return *this;
  }
  void Refused(const char* where, char32_t c, MarkupContext context) override {
    PrintFinding(console_, source_, input_.LineAt(where), "error",
                 RefusalText(target_, c, context));
    ++refused_;
  }

  IoCode Unread(std::string_view* text) override {
    const IoCode code = text_->Unread(text);
    seen_ = text->data();
    return code;
  }
  IoCode Peek(std::size_t size, std::string_view* head) override {
    const IoCode code = text_->Peek(size, head);
    seen_ = head->data();
    return code;
  }
  void Skip(std::size_t size) override {
    Look(reinterpret_cast<const std::uint8_t*>(seen_), size);
    seen_ += size;
    text_->Skip(size);
  }

  std::uint64_t refused() const { return refused_; }
  /// The line of the first byte of 0x80 or above; 0 when there is none.
  std::uint64_t first_high() const { return first_high_; }
  /// The line where the text is first not UTF-8; 0 when it all is.
  std::uint64_t first_invalid() const {
    if (first_invalid_ == 0 && !utf8_.Finished()) return input_.line();
    return first_invalid_;
  }

 private:
  void Look(const std::uint8_t* p, std::size_t size) {
    if (first_high_ == 0) {
      const std::uint8_t* high =
          std::find_if(p, p + size, [](std::uint8_t b) { return b >= 0x80; });
      if (high != p + size) first_high_ = input_.LineAt(seen_ + (high - p));
    }
    if (first_invalid_ != 0) return;
    const Utf8Validator before = utf8_;
    if (utf8_.Feed(p, size)) return;
    // Rare: the byte it fails at, for its line.
    utf8_ = before;
    for (std::size_t i = 0; i < size; ++i) {
      if (!utf8_.Feed(p + i, 1)) {
        first_invalid_ = input_.LineAt(seen_ + i);
        return;
      }
    }
  }

  Console& console_;
  const std::string& source_;
  Encoding target_;
  const Input& input_;
  TextSource* text_ = nullptr;
  const char* seen_ = nullptr;  // the start of what Skip consumes next
  std::uint64_t refused_ = 0;
  std::uint64_t first_high_ = 0;
  std::uint64_t first_invalid_ = 0;
  Utf8Validator utf8_;
};

Verdict CheckOpenSource(const Settings& settings, const std::string& source,
                        Input& input, Console& console) {
  auto PrintFinding = [&console](const std::string& name, std::uint64_t line,
                                 std::string_view kind, std::string_view text) {
    recodex::PrintFinding(console, name, line, kind, text);
  };
  if (input.empty()) {
    if (!input.OnlyBlanksFollow()) {
      PrintFinding(
          source, 1, "error",
          "more text follows the end-of-file byte (0x1A) it starts with, "
          "which the conversion would drop");
      return Verdict::kRefused;
    }
    if (!settings.quiet)
      PrintFinding(source, 1, "note", "empty: converts to nothing");
    return Verdict::kClean;
  }
  if (!input.Decide()) {
    PrintFinding(
        source, 1, "error",
        "the source's encoding " + input.label() + " is not supported");
    return Verdict::kRefused;
  }
  if (!settings.quiet) PrintFinding(source, 1, "note", HowItIsRead(input));
  if (input.declaration().unterminated) {
    PrintFinding(source, 1, "error",
                 "the XML declaration has no end (?>) in the first " +
                     std::to_string(kDeclarationWindow / 1024) +
                     " KiB of the source");
    return Verdict::kRefused;
  }

  TextWatch watch(console, source, settings.to_format, input);
  Discard nowhere;
  const Refusal end = ConvertText(settings.to_format, settings.line_ends, input,
                                  nowhere, {}, &watch);
  Verdict verdict = watch.refused() > 0 ? Verdict::kRefused : Verdict::kClean;

  if (end.at_sub) {
    const std::uint64_t line = input.line();
    if (!input.OnlyBlanksFollow()) {
      PrintFinding(source, line, "error",
                   "more text follows the end-of-file byte (0x1A), which the "
                   "conversion would drop");
      verdict = Verdict::kRefused;
    } else if (!settings.quiet) {
      PrintFinding(
          source, line, "note",
          "the text ends at an end-of-file byte (0x1A); only blanks and "
          "line ends follow it");
    }
  }
  if (input.invalid()) {
    PrintFinding(source, input.line(), "error",
                 "the source holds bytes that are not " +
                     std::string(input.decoded_name()));
    return Verdict::kRefused;
  }

  // What the bytes say against the label, where the text is not decoded;
  // also for a text that is refused, which the label may explain.
  const Declaration& declaration = input.declaration();
  if (input.reading().decoding != Decoding::kNone) return verdict;
  const Verdict warned = std::max(verdict, Verdict::kWarned);
  const bool labelled = !declaration.label.empty();
  if (input.encoding() == Encoding::kUtf8 && watch.first_invalid() != 0 &&
      (labelled || declaration.bom_size > 0)) {
    PrintFinding(
        source, watch.first_invalid(), "warning",
        "the bytes here are not UTF-8, though its " +
            std::string(labelled ? "label says" : "byte order mark says") +
            " it is; they would be copied as they are, and XML readers "
            "refuse them");
    return warned;
  }
  if (input.encoding() != Encoding::kUtf8 && labelled &&
      watch.first_high() != 0 && watch.first_invalid() == 0) {
    PrintFinding(
        source, watch.first_high(), "warning",
        "the text is valid UTF-8 with characters beyond ASCII (the first "
        "here), but its label \"" +
            declaration.label_as_written +
            "\" says Latin1: probably mislabelled; converted, each of their "
            "bytes would become a character of its own");
    return warned;
  }
  return verdict;
}

}  // namespace

Verdict CheckSource(const Settings& settings, const std::string& source,
                    const RunContext& context, Console& console) {
  Input input(context.os, context.files);
  try {
    input.Open(source);
    const Verdict verdict = CheckOpenSource(settings, source, input, console);
    input.Close();
    return verdict;
  } catch (const FindingsLost& lost) {
    throw lost.failure;
  } catch (const EInOutError& failure) {
    PrintFinding(console, source, 0, "error", failure.Message());
  } catch (const EHeapException& failure) {
    PrintFinding(console, source, 0, "error", failure.Message());
  }
  return Verdict::kRefused;
}

}  // namespace recodex
