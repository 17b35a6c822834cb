// The one sequence through a file, shared by a conversion, the batch and
// the check: the source read as XML reads it, its text copied re-encoded to
// a destination, and what it meets told as findings.
#pragma once

#include <cstdint>
#include <functional>

#include "app/command_line.h"
#include "app/outcome.h"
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
struct PendingKeep;

/// Where the sequence writes a file's document.
class Destination {
 public:
  virtual TextSink& text() = 0;
  /// Whether what was written can be dropped and the document written
  /// again from its start.
  virtual bool can_start_over() const = 0;
  /// Drops what was written. Raises.
  virtual void StartOver() = 0;

 protected:
  ~Destination() = default;
};

/// The sequence for one file: decides how XML reads `input` (opened), then
/// writes to `destination` the declaration for `settings.to_format` and the
/// rest of the text re-encoded, with `settings.line_ends`. Each finding goes
/// to `findings` (if any) as it is made: how the source is read (a note,
/// once that is final), what refuses the conversion (errors) and, with
/// `settings.check`, what the bytes say against the label (warnings). A
/// conversion stops at its first error; with `settings.check` the sequence
/// goes on past it (a character the target lacks where no reference can
/// stand is written as one), to tell every error. It also stops where
/// `findings` asks it to. Calls `after_block` after each block. Raises on a
/// failed read or write.
Outcome ConvertSource(Input& input, Destination& destination,
                      const Settings& settings, FindingSink* findings,
                      const std::function<void()>& after_block = {});

/// Converts `settings.source_file` to `settings.dest_file`, whose folder
/// must exist: a fresh declaration for `settings.to_format`, then the rest
/// of the text re-encoded. When both name the same path the result
/// replaces the source atomically through a temporary file beside it. "-"
/// is standard input as the source, standard output as the destination;
/// standard input is read once, as a pipe is, and is never converted in
/// place. With `show_progress` a long run shows a progress line on
/// standard error. A refused conversion (the outcome's refusal) has removed
/// what the run made of the destination: a file there stays as it was.
/// Raises on the first failed file operation; the source is never changed
/// then.
/// With `later`, a temporary file's data is not put on the disk nor the
/// file kept: it is handed to `later` (Output::Finish).
Outcome ConvertFile(const Settings& settings, const RunContext& context,
                    bool show_progress = false, PendingKeep* later = nullptr);

}  // namespace recodex
