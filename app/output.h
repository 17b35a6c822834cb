// The destination of a run, with all of its rules: a file, standard
// output, or the temporary file that takes the source's place.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "platform/os.h"
#include "textfile/text_file.h"

namespace recodex {

class Input;

/// Extension of the temporary file of an in-place run.
inline constexpr std::string_view kTempExtension = ".~tm";

/// `path` with the extension after its last full stop (one that no path
/// separator follows) replaced by `extension`, or with `extension` added
/// when it has none.
std::string ReplaceExtension(std::string_view path, std::string_view extension);

/// Whether the document of a run to `dest` goes to standard output: "-",
/// or a path that names its pipe, terminal or file (not a device such as
/// /dev/null, which both may name to discard what they get). The console
/// lines then go to standard error.
bool DocumentGoesToStdOutput(const std::string& dest);

/// Where the document goes. In place (the destination names the source,
/// which is not standard input) it is written to a temporary file that
/// takes the source's place at the end; "-" is standard output; any other
/// path is opened for writing.
class Output {
 public:
  explicit Output(const Settings& settings);

  /// The checks that come before the source is opened: in place, the
  /// source must be a regular file that may be replaced (a FIFO would block
  /// the open). Raises.
  void Prepare();

  /// Opens the destination for `input`, which is open. A destination that
  /// is the very file standard input reads is refused with 32 before it is
  /// emptied, as is one that the system can't tell apart from it. Raises.
  void Open(const Input& input);

  TextFile& file() { return file_; }

  /// After a refusal: closes the destination and removes what this run
  /// made of it: the temporary file, or a file it created or emptied, but
  /// never standard output or a device. Reports nothing, so that the
  /// refusal is what the run reports.
  void Abandon();

  /// The end of a run that succeeded: the document written out and, in
  /// place, on the disk and in the source's place. Raises.
  void Finish();

 private:
  enum class Kind { kFile, kStdOutput, kInPlace };

  const std::string& dest_;
  Kind kind_;
  std::string replaced_;  // in place: the file that a link names, or itself
  TextFile file_;
  std::unique_ptr<TempFile> temp_;  // in place, until it takes its place
};

}  // namespace recodex
