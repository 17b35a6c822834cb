// The table of the encodings the program knows by name: one row each, read
// by the command line, the declaration writer and the run.
#pragma once

#include <span>
#include <string_view>

#include "encoding/code_page.h"
#include "encoding/encoding.h"

namespace recodex {

/// Everything the program says or decides about one encoding.
struct EncodingInfo {
  Encoding encoding;
  /// Its own name, as the echo line shows it.
  std::string_view name;
  /// Its name in the declaration the run writes.
  std::string_view label;
  /// The names it goes by (lower case): the declaration labels under which
  /// a source is read in `reads_as`, and the --toformat values that choose
  /// it as the target.
  std::span<const std::string_view> names;
  /// What a source under one of those labels is read in: UTF-8, or the
  /// system's code page (Windows-1252) for every Latin1 label, since the
  /// bytes 0x80 to 0x9F of such files are meant as Windows-1252. A code
  /// page whose bytes mean other characters names itself here: its
  /// sources are read through the system's converter.
  Encoding reads_as;
  /// Its code page as a target; null for UTF-8. What the page has no byte
  /// for is what the target lacks: also each character whose byte some of
  /// the label's readers take for another (ISO-8859-1's C1 controls) or
  /// refuse (Windows-1252's five undefined bytes).
  const CodePage& (*code_page)();
};

/// Every row, the default target (UTF-8) first.
std::span<const EncodingInfo> Encodings();

/// The row of `encoding`.
const EncodingInfo& InfoOf(Encoding encoding);

/// The row that goes by `name` (lower case), or null.
const EncodingInfo* EncodingNamed(std::string_view name);

}  // namespace recodex
