// The conversion run: the input file to the output file, or in place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/output.h"
#include "encoding/reencode.h"
#include "encoding/utf8.h"
#include "textfile/text_file.h"
#include "xml/markup_lexer.h"

namespace recodex {

/// How CopyText ended when it did not reach the end of the input.
struct Refusal {
  bool at_sub = false;    // it ended at a SUB, which more bytes may follow
  bool not_utf8 = false;  // the text it checked is not UTF-8
  bool refused = false;
  char32_t character = 0;
  MarkupContext context = MarkupContext::kCharData;
};

/// Copies the rest of `in_file` to `out_file`, re-encoded, a block at a
/// time and with every line ended by CR LF, up to the end of the input or a
/// SUB, or up to a character that `place` (the converter's, or null)
/// refuses. Calls `after_block` (if any) after each block. With `check`,
/// it feeds the check what it converts, and stops where that is no longer
/// UTF-8 (also at a text that ends inside a sequence). Raises on a failed
/// read or write.
Refusal CopyText(TextSource& in_file, TextFile& out_file,
                 LineReencoder& reencoder, ReferencePlace* place = nullptr,
                 const std::function<void()>& after_block = {},
                 Utf8Validator* check = nullptr);

/// Converts `settings.source_file` to `settings.dest_file`, whose folder
/// must exist: a fresh declaration for `settings.to_format`, then the rest
/// of the text re-encoded. When both name the same path the result
/// replaces the source atomically through a temporary file beside it. "-"
/// is standard input as the source, standard output as the destination;
/// standard input is read once, as a pipe is, and is never converted in
/// place. With `show_progress` a long run shows a progress line on
/// standard error.
/// Raises on the first failed file operation; the source is never changed
/// then. A character that the target can't hold where it stands raises an
/// EConvertError that names it and its line, after removing the output.
void ConvertFile(const Settings& settings, bool show_progress = false);

}  // namespace recodex
