// The XML declaration: the one at the start of an input, and the one the
// run writes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "encoding/encoding.h"

namespace recodex {

/// The UTF-8 byte-order mark, which may stand before the declaration.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
/// Bytes of the input's start in which its declaration, if it has one,
/// must end: a longer one is refused, never taken for text.
inline constexpr std::size_t kDeclarationWindow = std::size_t{64} * 1024;
/// The longest declaration, after a byte-order mark.
inline constexpr std::size_t kMaxDeclaration =
    kDeclarationWindow - kUtf8ByteOrderMark.size();

/// What the start of an input holds.
struct Declaration {
  std::size_t bom_size = 0;     // the byte-order mark's size, or 0 without one
  std::size_t size = 0;         // from "<?xml" to "?>" inclusive; 0 when none
  bool unterminated = false;    // "<?xml" and a blank, and no "?>" in reach
  std::string version = "1.0";  // "1.N" as it declares; else "1.0"
  std::string standalone;       // "yes" or "no" where it says so
  std::string label;  // the encoding it names, lower-cased; empty if none
  std::string label_as_written;
};

/// Reads the start of an input, `head` (its first kDeclarationWindow bytes,
/// or all of it when shorter). The declaration is "<?xml" followed by a
/// blank, tab, CR or LF, up to the first "?>", right after an optional
/// byte-order mark; one whose "?>" is not in `head` is `unterminated`. The
/// encoding pseudo-attribute is found in any case, with either quote and blanks
/// around "=" or not. A version 1.N and a standalone of yes or no are kept, for
/// the declaration that the run writes.
Declaration ScanDeclaration(std::string_view head);

/// Where an XML declaration stands in `head` at `from` or after it (a
/// declaration at the start ends before `from`): "<?xml" and a blank or
/// "?", in character data, which a parser reads as a declaration out of its
/// place, so that the source is not well-formed; the same text in a
/// comment, a CDATA section, a literal or a value is none. npos when there
/// is none. The markup before it is followed from `from` on.
std::size_t FindMisplacedDeclaration(std::string_view head, std::size_t from);

/// The declaration the run writes for `target` (its label from the table of
/// encodings), with the version and the
/// standalone value that `source` declared (without either, exactly
/// <?xml version="1.0" encoding="..."?>).
std::string DeclarationFor(Encoding target, const Declaration& source);

/// How a source's text is to be read, as XML decides it.
enum class SourceForm {
  kUtf8,
  kWindows1252,  // a label that means Latin1
  kUtf16Le,
  kUtf16Be,
  kUtf32Le,
  kUtf32Be,
  kSystem,      // another label: through the system's converter
  kUndeclared,  // no label: UTF-8 if the whole text is, else Latin1
};

struct Source {
  SourceForm form = SourceForm::kUndeclared;
  std::size_t bom_size = 0;  // a UTF-16 or UTF-32 byte-order mark, which goes
  std::string label;         // for kSystem, as written
};

/// Whether `label` is an encoding's name as XML writes one: a letter, then
/// letters, digits, ".", "_" and "-". The system's converter is never asked
/// for another (it would read "latin1\0utf-8" as "latin1").
bool IsEncodingName(std::string_view label);

/// Decides how to read a source from its first bytes (kDeclarationWindow
/// of them, or all when shorter): a byte-order mark (EF BB BF; FF FE 00 00
/// and 00 00 FE FF before FF FE and FE FF), the first character of UTF-32
/// without one ("<" as 3C 00 00 00 or 00 00 00 3C), the first two of UTF-16
/// ("<?" as 3C 00 3F 00 or 00 3C 00 3F), then the encoding its declaration
/// names.
Source DetectSource(std::string_view head);

/// The decoder that a source's text goes through on its way to the run.
/// kLines (--from auto, a text not all UTF-8): each line that is UTF-8 as it
/// is, every other as Windows-1252 (LineByLineDecoder).
enum class Decoding {
  kNone,
  kUtf16Le,
  kUtf16Be,
  kUtf32Le,
  kUtf32Be,
  kSystem,
  kLines
};

/// What decided how a source is read.
enum class ReadBecause {
  kByteOrderMark,
  kFirstBytes,  // UTF-16 or UTF-32 by its "<", without a mark
  kLabel,       // the declaration's encoding
  kNoLabel,     // no label: UTF-8 if the whole text is, else Latin1
  kFrom,        // the name --from gives
  kFromBytes,   // --from auto: the mark, the first bytes, else as kNoLabel
};

/// The value of --from that reads a source by its bytes alone.
inline constexpr std::string_view kFromAuto = "auto";

/// How the run reads a source: the whole decision, and why.
struct Reading {
  Decoding decoding = Decoding::kNone;
  std::size_t skip = 0;  // bytes of a UTF-16 or UTF-32 mark, not decoded
  std::string label;     // for kSystem, as written
  Encoding text = Encoding::kWindows1252;  // the text's encoding, decoded
  ReadBecause why = ReadBecause::kNoLabel;
  /// Where the first bytes contradict --from or the label: what they are
  /// ("a UTF-16 byte order mark"), and nothing is to be read.
  std::string contradicts;
  /// The label they contradict, as written (empty: --from).
  std::string contradicted_label;
  /// Where they do, the --from that reads the source as they say.
  std::string way_on;
};

/// How XML reads a source that starts with `head` (as for DetectSource): a
/// byte-order mark or a UTF-8 label is UTF-8; UTF-16, UTF-32 and every label
/// that is neither UTF-8 nor Latin1 are decoded to UTF-8 (the system's
/// converter for the latter); a Latin1 label is Windows-1252; a source without
/// a label is UTF-8 when `utf8_throughout` says its whole text is, else
/// Windows-1252. `utf8_throughout` is asked only then, and `head` is not
/// looked at after it, so the check may read through the view's buffer.
///
/// `from` (lower case), where given, decides instead of the label: a name
/// as labels are read (UTF-16 and UTF-32 only where the mark or the first
/// bytes say so, which give the byte order), or kFromAuto: a mark or the
/// first bytes, else UTF-8 where `utf8_throughout`, else line by line
/// (Decoding::kLines). A mark or first bytes of
/// another family than the name's contradict it (Reading::contradicts).
/// Without `from`, so do single-byte first bytes a UTF-16 or UTF-32 label,
/// and UTF-16 or UTF-32 first bytes without a mark a label of another
/// family, as XML has it (the mark decides over any label).
Reading HowToRead(std::string_view head,
                  const std::function<bool()>& utf8_throughout,
                  std::string_view from = {});

}  // namespace recodex
