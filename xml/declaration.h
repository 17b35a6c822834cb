// The XML declaration: the one at the start of an input, and the one the
// run writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "encoding/encoding.h"

namespace recodex {

/// The UTF-8 byte-order mark, which may stand before the declaration.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
/// A declaration longer than this counts as none.
inline constexpr std::size_t kMaxDeclaration = 4096;
/// Bytes of the input's start that ScanDeclaration needs to see.
inline constexpr std::size_t kDeclarationWindow =
    kUtf8ByteOrderMark.size() + kMaxDeclaration;

/// What the start of an input holds.
struct Declaration {
  std::size_t bom_size = 0;  // the byte-order mark's size, or 0 without one
  std::size_t size = 0;      // from "<?xml" to "?>" inclusive; 0 when none
  Encoding source = Encoding::kWindows1252;
  std::string version = "1.0";  // "1.0" or "1.1", as it declares
  std::string standalone;       // "yes" or "no" where it says so
  std::string label;  // the encoding it names, lower-cased; empty if none
  std::string label_as_written;
};

/// Reads the start of an input, `head` (its first kDeclarationWindow bytes,
/// or all of it when shorter). The declaration is "<?xml" followed by a
/// blank, tab, CR or LF, up to the first "?>", right after an optional
/// byte-order mark. The input is UTF-8 when it has the mark or when the
/// declaration's encoding pseudo-attribute says "utf-8" in any case, with
/// either quote and blanks around "=" or not; otherwise it is Windows-1252.
/// A version of 1.1 and a standalone of yes or no are kept, for the
/// declaration that the run writes.
Declaration ScanDeclaration(std::string_view head);

/// The name of `encoding` in a declaration: "UTF-8", "ISO-8859-1",
/// "windows-1252".
std::string_view EncodingLabel(Encoding encoding);

/// The declaration the run writes for `target`, with the version and the
/// standalone value that `source` declared (without either, exactly
/// <?xml version="1.0" encoding="..."?>).
std::string DeclarationFor(Encoding target, const Declaration& source);

/// How a source's text is to be read, as XML decides it.
enum class SourceForm {
  kUtf8,
  kWindows1252,  // a label that means Latin1
  kUtf16Le,
  kUtf16Be,
  kSystem,      // another label: through the system's converter
  kUndeclared,  // no label: UTF-8 if the whole text is, else Latin1
};

struct Source {
  SourceForm form = SourceForm::kUndeclared;
  std::size_t bom_size = 0;  // a UTF-16 byte-order mark, which goes
  std::string label;         // for kSystem, as written
};

/// Decides how to read a source from its first bytes (kDeclarationWindow
/// of them, or all when shorter): a byte-order mark (EF BB BF, FF FE,
/// FE FF), the first characters of UTF-16 without one ("<?" as 3C 00 3F 00
/// or 00 3C 00 3F), then the encoding its declaration names.
Source DetectSource(std::string_view head);

}  // namespace recodex
