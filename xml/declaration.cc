#include "xml/declaration.h"

#include <string>

#include "encoding/ascii.h"
#include "encoding/encodings.h"
#include "xml/markup_lexer.h"

namespace recodex {
namespace {

bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::size_t SkipSpace(std::string_view text, std::size_t i) {
  while (i < text.size() && IsXmlSpace(text[i])) ++i;
  return i;
}

// The value of the first well-formed pseudo-attribute `name` among the
// declaration's attributes, which are lower-cased: names are matched in any
// case, as the encoding's always has been. Empty when there is none.
std::string_view PseudoAttribute(std::string_view lower,
                                 std::string_view name) {
  for (std::size_t at = lower.find(name); at != std::string::npos;
       at = lower.find(name, at + 1)) {
    if (at == 0 || !IsXmlSpace(lower[at - 1])) continue;
    std::size_t i = SkipSpace(lower, at + name.size());
    if (i == lower.size() || lower[i] != '=') continue;
    i = SkipSpace(lower, i + 1);
    if (i == lower.size() || (lower[i] != '"' && lower[i] != '\'')) continue;
    const std::size_t close = lower.find(lower[i], i + 1);
    if (close == std::string::npos) return {};
    return lower.substr(i + 1, close - i - 1);
  }
  return {};
}

}  // namespace

Declaration ScanDeclaration(std::string_view head) {
  Declaration found;
  if (head.starts_with(kUtf8ByteOrderMark))
    found.bom_size = kUtf8ByteOrderMark.size();
  std::string_view rest = head.substr(found.bom_size);
  constexpr std::string_view kOpen = "<?xml";
  if (rest.size() > kOpen.size() && rest.starts_with(kOpen) &&
      IsXmlSpace(rest[kOpen.size()])) {
    const std::size_t close = rest.substr(0, kMaxDeclaration).find("?>");
    found.unterminated = close == std::string_view::npos;
    if (close != std::string_view::npos) {
      found.size = close + 2;
      const std::string_view attributes =
          rest.substr(kOpen.size(), close - kOpen.size());
      const std::string lower = AsciiLower(attributes);
      const std::string_view label = PseudoAttribute(lower, "encoding");
      found.label = label;
      if (!label.empty()) {  // as written, for messages
        found.label_as_written = attributes.substr(
            static_cast<std::size_t>(label.data() - lower.data()),
            label.size());
      }
      const std::string_view version = PseudoAttribute(lower, "version");
      // Any 1.N, as written: an XML 1.0 reader takes it for 1.0, but the
      // document still says what it is.
      if (version.size() > 2 && version.starts_with("1.") &&
          version.find_first_not_of("0123456789", 2) ==
              std::string_view::npos) {
        found.version = version;
      }
      const std::string_view standalone = PseudoAttribute(lower, "standalone");
      if (standalone == "yes" || standalone == "no") {
        found.standalone = standalone;
      }
    }
  }
  return found;
}

namespace {

// The starts that tell UTF-32 and UTF-16 apart, in the order they are
// tried: UTF-32 first, as its little-endian mark starts as UTF-16's does
// (no XML text holds the NUL that would follow UTF-16's).
struct Pattern {
  std::string_view start;
  SourceForm form;
  std::size_t bom_size;
};
using namespace std::string_view_literals;
constexpr Pattern kPatterns[] = {
    {"\xFF\xFE\0\0"sv, SourceForm::kUtf32Le, 4},
    {"\0\0\xFE\xFF"sv, SourceForm::kUtf32Be, 4},
    {"<\0\0\0"sv, SourceForm::kUtf32Le, 0},
    {"\0\0\0<"sv, SourceForm::kUtf32Be, 0},
    {"\xFF\xFE"sv, SourceForm::kUtf16Le, 2},
    {"\xFE\xFF"sv, SourceForm::kUtf16Be, 2},
    {"<\0?\0"sv, SourceForm::kUtf16Le, 0},
    {"\0<\0?"sv, SourceForm::kUtf16Be, 0},
};

// What the mark or the first bytes of `head` say, as DetectSource tells
// them; kUndeclared where they say nothing (single-byte text).
Source StartOf(std::string_view head) {
  for (const Pattern& p : kPatterns) {
    if (head.starts_with(p.start)) return {p.form, p.bom_size, {}};
  }
  Source source;
  if (head.starts_with(kUtf8ByteOrderMark)) source.form = SourceForm::kUtf8;
  return source;
}

}  // namespace

bool IsEncodingName(std::string_view label) {
  auto letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  if (label.empty() || !letter(label[0])) return false;
  for (char c : label) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' &&
        c != '-') {
      return false;
    }
  }
  return true;
}

std::size_t FindMisplacedDeclaration(std::string_view head, std::size_t from) {
  MarkupLexer lexer;
  std::size_t fed = from;
  for (std::size_t at = head.find("<?xml", from); at != std::string_view::npos;
       at = head.find("<?xml", at + 1)) {
    const std::size_t after = at + 5;
    if (after < head.size()) {
      const char c = head[after];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '?') continue;
    }
    lexer.FeedEveryByte(head.data() + fed, at - fed);
    fed = at;
    if (lexer.Context() == MarkupContext::kCharData) return at;
  }
  return std::string_view::npos;
}

Source DetectSource(std::string_view head) {
  // A mark, or UTF-16 or UTF-32 by its first bytes, before any label.
  Source source = StartOf(head);
  if (source.form != SourceForm::kUndeclared) return source;
  const Declaration declaration = ScanDeclaration(head);
  const EncodingInfo* named = EncodingNamed(declaration.label);
  if (declaration.bom_size > 0 ||
      (named != nullptr && named->reads_as == Encoding::kUtf8)) {
    source.form = SourceForm::kUtf8;
  } else if (declaration.label.empty()) {
    source.form = SourceForm::kUndeclared;
  } else if (named != nullptr && named->reads_as == Encoding::kWindows1252) {
    source.form = SourceForm::kWindows1252;
  } else {  // any other label, a target's of other meanings too
    source.form = SourceForm::kSystem;
    source.label = declaration.label_as_written;
  }
  return source;
}

namespace {

// The words for a start that contradicts --from.
std::string StartInWords(const Source& start) {
  switch (start.form) {
    case SourceForm::kUtf8:
      return "a UTF-8 byte order mark";
    case SourceForm::kUtf16Le:
    case SourceForm::kUtf16Be:
      return start.bom_size > 0 ? "a UTF-16 byte order mark"
                                : "\"<?\" in UTF-16";
    case SourceForm::kUtf32Le:
    case SourceForm::kUtf32Be:
      return start.bom_size > 0 ? "a UTF-32 byte order mark"
                                : "\"<\" in UTF-32";
    default:
      return "single-byte text";
  }
}

// How `from` (not kFromAuto) reads, of its family; for UTF-16 and UTF-32 the
// byte order is the start's.
SourceForm FormOfName(std::string_view from) {
  if (from.starts_with("utf-16") || from.starts_with("utf16") ||
      from == "ucs-2") {
    return SourceForm::kUtf16Le;
  }
  if (from.starts_with("utf-32") || from.starts_with("utf32") ||
      from == "ucs-4") {
    return SourceForm::kUtf32Le;
  }
  const EncodingInfo* named = EncodingNamed(from);
  if (named != nullptr && named->reads_as == Encoding::kUtf8) {
    return SourceForm::kUtf8;
  }
  if (named != nullptr && named->reads_as == Encoding::kWindows1252) {
    return SourceForm::kWindows1252;
  }
  return SourceForm::kSystem;
}

bool Utf16(SourceForm form) {
  return form == SourceForm::kUtf16Le || form == SourceForm::kUtf16Be;
}
bool Utf32(SourceForm form) {
  return form == SourceForm::kUtf32Le || form == SourceForm::kUtf32Be;
}

// An explicit byte order in the name that the start's contradicts.
bool OtherOrder(std::string_view from, SourceForm start) {
  const bool big =
      start == SourceForm::kUtf16Be || start == SourceForm::kUtf32Be;
  return (big && from.ends_with("le")) || (!big && from.ends_with("be"));
}

void SetDecoding(Reading& reading, SourceForm form) {
  reading.decoding = form == SourceForm::kUtf16Le   ? Decoding::kUtf16Le
                     : form == SourceForm::kUtf16Be ? Decoding::kUtf16Be
                     : form == SourceForm::kUtf32Le ? Decoding::kUtf32Le
                     : form == SourceForm::kUtf32Be ? Decoding::kUtf32Be
                                                    : Decoding::kNone;
}

Reading ReadAsAsked(std::string_view head,
                    const std::function<bool()>& utf8_throughout,
                    std::string_view from) {
  const Source start = StartOf(head);
  Reading reading;
  reading.skip = start.bom_size;
  reading.text = Encoding::kUtf8;
  if (from == kFromAuto) {
    reading.why = ReadBecause::kFromBytes;
    SetDecoding(reading, start.form);
    // Not all UTF-8: each line by itself, so that the UTF-8 lines of a
    // text that mixes both kinds are read as what they are.
    if (start.form == SourceForm::kUndeclared && !utf8_throughout()) {
      reading.decoding = Decoding::kLines;
    }
    return reading;
  }
  reading.why = ReadBecause::kFrom;
  const SourceForm asked = FormOfName(from);
  const bool wide = Utf16(asked) || Utf32(asked);
  const bool same_family =
      wide
          ? (Utf16(asked) ? Utf16(start.form) : Utf32(start.form)) &&
                !OtherOrder(from, start.form)
          : start.form == SourceForm::kUndeclared ||
                (start.form == SourceForm::kUtf8 && asked == SourceForm::kUtf8);
  if (!same_family) {
    reading.contradicts = StartInWords(start);
    return reading;
  }
  switch (asked) {
    case SourceForm::kWindows1252:
      reading.text = Encoding::kWindows1252;
      break;
    case SourceForm::kSystem:
      reading.decoding = Decoding::kSystem;
      reading.label = std::string(from);
      break;
    case SourceForm::kUtf8:
      break;
    default:
      SetDecoding(reading, start.form);
      break;
  }
  return reading;
}

// The declaration of a text that starts with `form` (UTF-16 or UTF-32) by
// its first bytes: narrowed to one byte a character, as far as
// the characters are ASCII.
Declaration WideDeclaration(std::string_view head, SourceForm form) {
  const std::size_t unit = Utf16(form) ? 2 : 4;
  const bool big = form == SourceForm::kUtf16Be || form == SourceForm::kUtf32Be;
  std::string narrow;
  for (std::size_t at = 0; at + unit <= head.size() && narrow.size() < 512;
       at += unit) {
    std::uint32_t c = 0;
    for (std::size_t k = 0; k < unit; ++k) {
      const auto byte =
          static_cast<unsigned char>(head[at + (big ? k : unit - 1 - k)]);
      c = (c << 8) | byte;
    }
    if (c == 0 || c >= 0x80) break;
    narrow += static_cast<char>(c);
    if (narrow.ends_with("?>")) break;
  }
  return ScanDeclaration(narrow);
}

// Where the first bytes contradict the label: what they are, as for
// --from, and the --from that reads the source as they say; else nothing.
void CheckLabelAgainstStart(std::string_view head, const Source& detected,
                            Reading& reading) {
  const Source start = StartOf(head);
  if (start.bom_size > 0) return;  // the mark decides
  if (start.form == SourceForm::kUndeclared) {
    const Declaration declaration = ScanDeclaration(head);
    const SourceForm named = FormOfName(declaration.label);
    if (detected.form == SourceForm::kSystem &&
        (Utf16(named) || Utf32(named))) {
      reading.contradicts = StartInWords(start);
      reading.contradicted_label = declaration.label_as_written;
      reading.way_on = "auto";
    }
    return;
  }
  if (!Utf16(start.form) && !Utf32(start.form)) return;
  const Declaration declaration = WideDeclaration(head, start.form);
  if (declaration.label.empty()) return;
  const SourceForm named = FormOfName(declaration.label);
  const bool fits = Utf16(start.form) ? Utf16(named) : Utf32(named);
  if (fits && !OtherOrder(declaration.label, start.form)) return;
  reading.contradicts = StartInWords(start);
  reading.contradicted_label = declaration.label_as_written;
  reading.way_on = Utf16(start.form) ? "utf-16" : "utf-32";
}

}  // namespace

Reading HowToRead(std::string_view head,
                  const std::function<bool()>& utf8_throughout,
                  std::string_view from) {
  if (!from.empty()) return ReadAsAsked(head, utf8_throughout, from);
  const Source source = DetectSource(head);
  {
    Reading contradicted;
    CheckLabelAgainstStart(head, source, contradicted);
    if (!contradicted.contradicts.empty()) return contradicted;
  }
  // Before the check, which may read through the view's buffer.
  const bool utf8_mark = head.starts_with(kUtf8ByteOrderMark);
  Reading reading;
  reading.skip = source.bom_size;
  reading.text = Encoding::kUtf8;  // as every decoder gives it
  reading.why = ReadBecause::kLabel;
  SetDecoding(reading, source.form);
  switch (source.form) {
    case SourceForm::kUtf16Le:
    case SourceForm::kUtf16Be:
    case SourceForm::kUtf32Le:
    case SourceForm::kUtf32Be:
      break;
    case SourceForm::kSystem:
      reading.decoding = Decoding::kSystem;
      reading.label = source.label;
      break;
    case SourceForm::kUtf8:
      break;
    case SourceForm::kWindows1252:
      reading.text = Encoding::kWindows1252;
      break;
    case SourceForm::kUndeclared:
      reading.why = ReadBecause::kNoLabel;
      if (!utf8_throughout()) reading.text = Encoding::kWindows1252;
      break;
  }
  // A mark decides before any label, and a decoded form without one is
  // known by its first bytes.
  const bool decoded = Utf16(source.form) || Utf32(source.form);
  if (source.bom_size > 0 || (utf8_mark && source.form == SourceForm::kUtf8)) {
    reading.why = ReadBecause::kByteOrderMark;
  } else if (decoded) {
    reading.why = ReadBecause::kFirstBytes;
  }
  return reading;
}

std::string DeclarationFor(Encoding target, const Declaration& source) {
  std::string out = "<?xml version=\"";
  out += source.version;
  out += "\" encoding=\"";
  out += InfoOf(target).label;
  out += '"';
  if (!source.standalone.empty()) {
    out += " standalone=\"";
    out += source.standalone;
    out += '"';
  }
  out += "?>";
  return out;
}

}  // namespace recodex
