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
#include "platform/os.h"
#include "textfile/block_file.h"
#include "textfile/destination_file.h"
#include "textfile/text_source.h"
#include "xml/markup_lexer.h"

namespace recodex {

/// What a run is given besides its settings: the system it reaches, and how
/// its files read and write.
struct RunContext {
  Os& os;
  FileOptions files;
};

/// How CopyText ended when it did not reach the end of the input.
struct Refusal {
  bool at_sub = false;    // it ended at a SUB, which more bytes may follow
  bool not_utf8 = false;  // the text it checked is not UTF-8
  bool refused = false;
  char32_t character = 0;
  MarkupContext context = MarkupContext::kCharData;
};

/// Copies the rest of `in_file` to `out_file`, re-encoded, a block at a
/// time and with every line ended as `reencoder` ends it, up to the end of the
/// input or a SUB, or up to a character that `place` (the converter's, or null)
/// refuses. Calls `after_block` (if any) after each block. With `check`,
/// it feeds the check what it converts, and stops where that is no longer
/// UTF-8 (also at a text that ends inside a sequence). Raises on a failed
/// read or write.
Refusal CopyText(TextSource& in_file, TextSink& out_file,
                 LineReencoder& reencoder, ReferencePlace* place = nullptr,
                 const std::function<void()>& after_block = {},
                 Utf8Validator* check = nullptr);

class Input;

/// What a check puts into a conversion, which then writes nothing: it
/// watches the text the conversion takes, and hears of every character
/// that the target would refuse, which the conversion then goes past.
class ConversionWatch {
 public:
  /// The source the conversion reads: `text`, or a source in front of it.
  virtual TextSource& Watch(TextSource& text) = 0;
  /// A character refused at `where`, in the piece being converted.
  virtual void Refused(const char* where, char32_t c,
                       MarkupContext context) = 0;

 protected:
  ~ConversionWatch() = default;
};

/// Converts the text of `input`, which is decided, to `out`: the
/// declaration for `to_format`, then the text after the input's. With
/// `watch`, it goes on past every refused character. Gives how CopyText
/// ended. Raises on a failed read or write.
Refusal ConvertText(Encoding to_format, LineEnds ends, Input& input,
                    TextSink& out, const std::function<void()>& after_block,
                    ConversionWatch* watch = nullptr);

/// Why `c` can't be written in `target` where it stands: the report of a
/// refused character after its line.
std::string RefusalText(Encoding target, char32_t c, MarkupContext context);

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
void ConvertFile(const Settings& settings, const RunContext& context,
                 bool show_progress = false);

}  // namespace recodex
