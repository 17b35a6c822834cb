#include "xml/declaration.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "encoding/ascii.h"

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
  bool utf8 = false;
  if (rest.size() > kOpen.size() && rest.starts_with(kOpen) &&
      IsXmlSpace(rest[kOpen.size()])) {
    const std::size_t close = rest.substr(0, kMaxDeclaration).find("?>");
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
      utf8 = found.label == "utf-8" || found.label == "utf8";
      const std::string_view version = PseudoAttribute(lower, "version");
      if (version == "1.1") found.version = version;
      const std::string_view standalone = PseudoAttribute(lower, "standalone");
      if (standalone == "yes" || standalone == "no") {
        found.standalone = standalone;
      }
    }
  }
  found.source =
      found.bom_size > 0 || utf8 ? Encoding::kUtf8 : Encoding::kWindows1252;
  return found;
}

Source DetectSource(std::string_view head) {
  Source source;
  if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
    source.form =
        head[0] == '\xFF' ? SourceForm::kUtf16Le : SourceForm::kUtf16Be;
    source.bom_size = 2;
    return source;
  }
  if (head.starts_with(std::string_view("<\0?\0", 4))) {
    source.form = SourceForm::kUtf16Le;
    return source;
  }
  if (head.starts_with(std::string_view("\0<\0?", 4))) {
    source.form = SourceForm::kUtf16Be;
    return source;
  }
  const Declaration declaration = ScanDeclaration(head);
  const std::string& label = declaration.label;
  static constexpr std::string_view kLatin1Labels[] = {
      "iso-8859-1", "latin1", "l1",           "iso_8859-1", "cp819",   "ibm819",
      "us-ascii",   "ascii",  "windows-1252", "cp1252",     "x-cp1252"};
  if (declaration.bom_size > 0 || label == "utf-8" || label == "utf8") {
    source.form = SourceForm::kUtf8;
  } else if (label.empty()) {
    source.form = SourceForm::kUndeclared;
  } else if (std::find(std::begin(kLatin1Labels), std::end(kLatin1Labels),
                       label) != std::end(kLatin1Labels)) {
    source.form = SourceForm::kWindows1252;
  } else {
    source.form = SourceForm::kSystem;
    source.label = declaration.label_as_written;
  }
  return source;
}

std::string_view EncodingLabel(Encoding encoding) {
  switch (encoding) {
    case Encoding::kUtf8:
      return "UTF-8";
    case Encoding::kLatin1:
      return "ISO-8859-1";
    case Encoding::kWindows1252:
      return "windows-1252";
  }
  return {};
}

std::string DeclarationFor(Encoding target, const Declaration& source) {
  std::string out = "<?xml version=\"";
  out += source.version;
  out += "\" encoding=\"";
  out += EncodingLabel(target);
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
