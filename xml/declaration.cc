#include "xml/declaration.h"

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

// True when the first well-formed encoding pseudo-attribute among the
// declaration's attributes has the value utf-8. The name is matched in any
// case, as it always has been.
bool DeclaresUtf8(std::string_view attributes) {
  const std::string lower = AsciiLower(attributes);
  constexpr std::string_view kName = "encoding";
  for (std::size_t at = lower.find(kName); at != std::string::npos;
       at = lower.find(kName, at + 1)) {
    if (at == 0 || !IsXmlSpace(lower[at - 1])) continue;
    std::size_t i = SkipSpace(lower, at + kName.size());
    if (i == lower.size() || lower[i] != '=') continue;
    i = SkipSpace(lower, i + 1);
    if (i == lower.size() || (lower[i] != '"' && lower[i] != '\'')) continue;
    const std::size_t close = lower.find(lower[i], i + 1);
    if (close == std::string::npos) return false;
    return std::string_view(lower).substr(i + 1, close - i - 1) == "utf-8";
  }
  return false;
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
      utf8 = DeclaresUtf8(rest.substr(kOpen.size(), close - kOpen.size()));
    }
  }
  found.source =
      found.bom_size > 0 || utf8 ? Encoding::kUtf8 : Encoding::kLatin1;
  return found;
}

std::string_view DeclarationFor(Encoding target) {
  switch (target) {
    case Encoding::kUtf8:
      return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    case Encoding::kLatin1:
      return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  }
  return {};
}

}  // namespace recodex
