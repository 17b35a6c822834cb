// The console lines: the program's own lines on standard output, or on
// standard error where the document takes standard output.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "failure/report.h"
#include "platform/io_codes.h"
#include "platform/os.h"
#include "textfile/destination_file.h"

namespace recodex {

/// Block size of the console's buffer.
inline constexpr std::size_t kConsoleBlockSize = 128;

/// The channel of the console lines, each ended by CR LF. Opened by its
/// first line and written out at every line on a character device (a
/// terminal), in blocks otherwise; a stream that can't be opened stays
/// closed, and the next line tries again. Closing it writes out what it
/// holds and leaves the process's handle open. Which stream it writes to
/// is said when it is made. It asks for no memory before its first line, so
/// that a run short of memory can still be given one for its report.
class Console final : public ConsoleChannel {
 public:
  enum class Stream { kStdOutput, kStdError };

  /// Written in blocks of `block_size` bytes where it is no terminal.
  explicit Console(Os& os, Stream stream = Stream::kStdOutput,
                   std::size_t block_size = kConsoleBlockSize)
      : os_(os), stream_(stream), block_size_(block_size) {}

  /// Writes `text`, then `more`, and the line break: one code for the
  /// three, the first failure's.
  IoCode WriteLine(std::string_view text, std::string_view more = {});
  /// Writes `text`, lines that are ended already.
  IoCode Write(std::string_view text);
  /// Writes out what it holds.
  IoCode WriteOut() override { return file_ ? file_->Flush() : kSuccess; }
  IoCode Close() override { return file_ ? file_->Close() : kSuccess; }

 private:
  Os& os_;
  IoCode Open();

  Stream stream_;
  std::size_t block_size_;
  std::optional<DestinationFile> file_;  // from the first line on
};

}  // namespace recodex
