// The destination of a run, with all of its rules: a file, standard
// output, or the temporary file that takes the source's place.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/conversion.h"
#include "platform/os.h"
#include "textfile/destination_file.h"

namespace recodex {

class Input;

/// A temporary file written and closed, that is to take the place of its
/// folder's entry `name` once its data is on the disk.
struct PendingKeep {
  std::unique_ptr<TempFile> temp;
  std::string name;
};

/// Extension of the temporary file of an in-place run.
inline constexpr std::string_view kTempExtension = ".~tm";

/// `path` with the extension after its last full stop (one that no path
/// separator follows) replaced by `extension`, or with `extension` added
/// when it has none. For an entry's name, the pattern of its temporary file.
std::string ReplaceExtension(std::string_view path, std::string_view extension);

/// Whether the document of a run to `dest` goes to standard output: "-",
/// or a path that names its pipe, terminal or file (not a device such as
/// /dev/null, which both may name to discard what they get). The console
/// lines then go to standard error.
bool DocumentGoesToStdOutput(const std::string& dest, Os& os);

/// Where the document goes. In place (the destination is the source under
/// any spelling, and the source is not standard input) it is written to a
/// temporary file that takes the source's place at the end, and so it is
/// for any other regular file, there or not yet; "-", or a path that names
/// standard output, is standard output; a device, FIFO or terminal is
/// written directly.
class Output final : public Destination {
 public:
  /// A destination reached through `os`, written as `options` say.
  Output(const Settings& settings, Os& os, const FileOptions& options);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  /// Opens the source into `input`. In place it is opened in the folder
  /// it is replaced in, once it is known there to be a regular file that
  /// may be replaced (a FIFO would block the open): the file read is the
  /// file replaced, whatever becomes of its path meanwhile. Else by its
  /// path, or standard input for "-". Raises.
  void OpenSource(Input& input);

  /// Opens the destination for `input`, which is open. Refused with 32
  /// before anything is written: a destination that is the file standard
  /// input reads (or that the system can't tell apart from it), another
  /// link of the source, and standard output that is the source. Raises.
  void Open(const Input& input);

  TextSink& text() override { return file_; }

  /// Whether the document can be written again from its start: it goes to
  /// a temporary file.
  bool can_start_over() const override { return in_temp_; }
  /// Empties what the run wrote, to write the document again. Raises.
  void StartOver() override;

  /// After a refusal: closes the destination and removes what this run
  /// made of it, its temporary file, so that a file there stays as it was;
  /// never standard output or a device. Reports nothing, so that the
  /// refusal is what the run reports.
  void Abandon();

  /// The end of a run that succeeded: the document written out and, in
  /// a temporary file, on the disk and in the destination's place; in
  /// place, unless it is the source's own bytes (unchanged()). With `later`
  /// a temporary file is only written out and closed, and handed to
  /// `later` for the caller to sync (SyncRound) and keep. Raises.
  void Finish(PendingKeep* later = nullptr);
  /// After Finish: whether the source was left as it was, being its own
  /// conversion.
  bool unchanged() const { return unchanged_; }
  /// The bytes of the document written so far.
  std::uint64_t written() const { return file_.given(); }

 private:
  enum class Kind { kFile, kStdOutput, kInPlace };

  void OpenFile(const Input& input);
  // Opens the folder of `path` once, for every later step; its entry is
  // name_.
  void OpenFolderOf(const std::string& path);

  Os& os_;
  const std::string& dest_;
  const std::string& source_;
  Kind kind_;
  // What the temporary file replaces: the file that a link names, or the
  // path itself; the folder that holds it, and its name there.
  std::string replaced_;
  std::unique_ptr<Folder> folder_;
  std::string name_;
  // Over a file, the file replaced, held open for its metadata and closed
  // however the run ends.
  Handle held_ = kNoHandle;
  DestinationFile file_;
  std::unique_ptr<TempFile> temp_;  // until it takes its place
  // Whether the document goes to a temporary file, made or (in place) to
  // be made once it differs from the source.
  bool in_temp_ = false;
  bool unchanged_ = false;
};

}  // namespace recodex
