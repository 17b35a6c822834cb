// A file or standard input read a block at a time, with its reads ahead on
// a thread of its own once it is far enough in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/io_codes.h"
#include "platform/os.h"
#include "textfile/block_file.h"
#include "textfile/text_source.h"

namespace recodex {

/// A source read a block at a time. The byte 0x1A (SUB) ends the input:
/// Peek never shows it, Unread does (its reader applies the line rules,
/// LineReencoder::ConvertText). No operation throws: each gives an IoCode
/// for the caller to Check. After a failed read the file is at its end.
class SourceFile final : public BlockFile, public TextSource {
 public:
  explicit SourceFile(Os& os, const FileOptions& options = {},
                      std::size_t block_size = kFileBlockSize);

  IoCode OpenRead(const std::string& path);
  /// The entry `name` of `folder`, whatever becomes of the folder's path.
  IoCode OpenRead(Folder& folder, const std::string& name);
  /// Standard input as the file; the handle is the process's and stays
  /// open on Close.
  IoCode OpenStdInput();

  /// The unread bytes of the buffer in `*text`, after filling it when none
  /// are left; empty at the end of the data. It may hold a SUB. Consumes
  /// nothing; Skip consumes from it.
  IoCode Unread(std::string_view* text) override;
  /// Up to `size` (at most the block size) unread bytes in `*head`, fewer
  /// only at the end of the data or a SUB, which the view never holds; so
  /// it is empty exactly at the end of the input. Consumes nothing.
  IoCode Peek(std::size_t size, std::string_view* head) override;
  /// Consumes `size` bytes of the last Peek or Unread.
  void Skip(std::size_t size) override { pos_ += size; }

  /// Reads a disk file again from its start.
  IoCode Rewind();

  /// The bytes the system has given since the file was opened.
  std::uint64_t bytes_read() const { return bytes_read_; }
  /// The size of the file where it is a regular one.
  std::optional<std::uint64_t> size() const { return os_.SizeOf(handle_); }
  /// Whether `path` names the open file; nullopt when the system can't
  /// tell.
  std::optional<bool> IsNamed(const std::string& path) const {
    return os_.IsSameFile(path, handle_);
  }
  /// The open handle, whose metadata a temporary file takes
  /// (DestinationFile::OpenTemp).
  Handle handle() const { return handle_; }

  IoCode Close();

 private:
  void Opened(Handle handle, bool owned);
  IoCode ReadMore();  // appends what one system read gives
  IoCode StopReadAhead();

  std::size_t pos_ = 0;  // next unread byte
  std::size_t end_ = 0;  // end of the bytes read
  std::uint64_t bytes_read_ = 0;
  bool at_end_of_data_ = false;
  // A block that the thread read but that a Peek left only partly taken.
  std::unique_ptr<char[]> left_;
  std::size_t left_pos_ = 0;
  std::size_t left_end_ = 0;
};

}  // namespace recodex
