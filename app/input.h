// The source of a run: opened once, read the way XML reads it, its lines
// counted on the way.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "encoding/decoder.h"
#include "encoding/encoding.h"
#include "encoding/line_by_line.h"
#include "encoding/twice_encoded.h"
#include "encoding/utf8.h"
#include "platform/os.h"
#include "textfile/source_file.h"
#include "textfile/text_source.h"
#include "xml/declaration.h"
#include "xml/line_ends.h"

namespace recodex {

/// The source's block: a file's, and room for the rest of a character
/// that the first block's end cuts, which decides an unlabelled pipe.
inline constexpr std::size_t kInputBlockSize =
    kFileBlockSize + kMaxUtf8Length - 1;

/// The file (or standard input) that a run converts. Open it, then Decide
/// how to read it; from then on text() is the text in encoding(), and
/// line() the line of its next byte.
class Input {
 public:
  /// A source reached through `os`, read as `options` say.
  Input(Os& os, const FileOptions& options)
      : file_(os, options, kInputBlockSize) {}

  /// Opens `path`, or standard input for "-", which is read once, as a
  /// pipe is, even when it is a file. Raises on failure.
  void Open(const std::string& path);
  /// Opens the entry `name` of `folder`. Raises on failure.
  void Open(Folder& folder, const std::string& name);

  /// Whether the source holds nothing before its end or a SUB. Raises on a
  /// failed read.
  bool empty();

  /// Decides how XML reads the source (HowToRead) and puts the decoder
  /// that needs in front of it, and in an XML 1.1 document the reading of
  /// its line ends (Xml11LineEnds). A source without a label is checked for
  /// UTF-8 to its end when it is a disk file (read through, then again from
  /// its start; unless `may_start_over`, see unsure()), over its first 64
  /// KiB otherwise. False, with nothing read,
  /// when the system has no converter for its label. Raises on a failed
  /// read.
  /// With `from` (--from), read as it says (HowToRead); where the first
  /// bytes contradict it, nothing is read: reading().contradicts.
  /// With `mend` (--fix-double-encoding), text read as UTF-8 has its
  /// lines encoded twice undone on the way (TwiceEncodedMender).
  bool Decide(bool may_start_over = false, std::string_view from = {},
              bool mend = false);
  /// Whether the reading was decided by the first block alone, which a
  /// later byte may contradict (a stream read once).
  bool window_decided() const { return window_decided_; }

  /// Whether the text is taken for UTF-8 while it is checked: a disk file
  /// without a label when the run may start over (Decide's
  /// `may_start_over`); utf8_check() is then the check, which the run feeds
  /// what it converts.
  bool unsure() const { return check_.has_value(); }
  Utf8Validator* utf8_check() { return check_ ? &*check_ : nullptr; }
  /// Feeds the check the rest of the text, up to a SUB: whether it is all
  /// UTF-8. Raises on a failed read.
  bool RestIsUtf8();
  /// The text is not UTF-8: reads the source again from its start, as
  /// Latin1 (with --from auto, line by line). Raises on a failed read.
  void ReadAsLatin1();
  /// Read line by line (Decoding::kLines): how many lines were read each
  /// way so far; else null.
  const LineByLineDecoder::Lines* lines_read() const;

  /// With Decide's `mend`, a disk file whose whole text is encoded twice
  /// (WholeTextUndoCheck) is read undone as many rounds as undo it.
  struct UndoneWhole {
    bool looked = false;  // the text was read through for it
    int rounds = 0;       // 0: it was not
    std::uint64_t first_line = 0;
    std::string before;  // a word of the first line changed, as it stood
    std::string after;   // and as it reads now
  };
  const UndoneWhole& undone_whole() const { return undone_whole_; }

  /// With Decide's `mend`, the lines mended so far; else null.
  const TwiceEncodedMender::Mended* mended() const {
    return mender_ ? &mender_->mended() : nullptr;
  }

  /// How it is read: the decision of Decide.
  const Reading& reading() const { return reading_; }
  /// The label of a source read through the system's converter, as written.
  const std::string& label() const { return reading_.label; }
  /// The declaration at the start of the (decoded) text.
  const Declaration& declaration() const { return declaration_; }
  /// The encoding of text(): UTF-8, or Latin1 (the system's code page).
  Encoding encoding() const { return reading_.text; }
  /// The text to convert, from the declaration on.
  LineCountingSource& text() { return *counted_; }
  /// The line of text()'s next byte (1 before Decide).
  std::uint64_t line() const { return counted_ ? counted_->line() : 1; }
  /// The line of `at`, a byte of text()'s last view not yet skipped.
  std::uint64_t LineAt(const char* at) const { return counted_->LineAt(at); }

  /// Whether the decoder met bytes that are no character of the source's
  /// encoding, or the text ended inside one; text() ends there.
  bool invalid() const { return decoding_ && decoding_->invalid(); }
  /// The name of that encoding for messages: its label, "UTF-16" or "UTF-32".
  std::string_view decoded_name() const;

  /// Reads the rest of the source, from a SUB on: whether only SUBs,
  /// blanks (space, tab) and line ends are left. Raises on a failed read.
  bool OnlyBlanksFollow();

  /// The file, for the destination's checks, its metadata and the progress
  /// line.
  const SourceFile& file() const { return file_; }
  bool from_std_input() const { return from_std_input_; }

  /// Closes the file. Raises on failure.
  void Close();

 private:
  bool IsUtf8Throughout();
  // Reads the text through, then again from its start, to tell whether it
  // is encoded twice throughout (undone_whole_).
  void CheckUndoesWhole();
  // Drops the sources that undo a whole text, and their decoders.
  void DropUndoers();
  // The text source in front of the file, and the declaration it starts
  // with.
  void Build();

  SourceFile file_;
  bool from_std_input_ = false;
  Reading reading_;
  Declaration declaration_;
  std::unique_ptr<Decoder> decoder_;
  std::optional<DecodingSource> decoding_;
  bool mend_ = false;
  UndoneWhole undone_whole_;
  std::optional<WholeTextUndoer> undoers_[WholeTextUndoCheck::kMostRounds];
  std::optional<DecodingSource> undone_[WholeTextUndoCheck::kMostRounds];
  std::optional<TwiceEncodedMender> mender_;
  std::optional<DecodingSource> mended_;
  std::optional<Xml11LineEnds> line_ends_;  // an XML 1.1 document's
  std::optional<DecodingSource> line_ends_text_;
  std::optional<LineCountingSource> counted_;
  std::optional<Utf8Validator> check_;
  bool window_decided_ = false;
};

}  // namespace recodex
