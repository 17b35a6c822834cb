// Line-oriented text files in the CR LF convention, and the standard-output
// channel.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os.h"

namespace recodex {

/// Block size of the files that the run reads and writes.
inline constexpr std::size_t kFileBlockSize = 64 * 1024;
/// Block size of the standard-output channel.
inline constexpr std::size_t kChannelBlockSize = 128;
/// The least room that TextFile::Room gives: the buffer keeps this much
/// past its block.
inline constexpr std::size_t kMinRoom = 16 * 1024;

/// A text file read a block at a time and written line by line through one
/// block buffer. On reading, the byte 0x1A (SUB) ends the input; the reader
/// of the blocks applies the line rules (LineReencoder::ConvertText). A
/// written line break is CR LF. No operation throws: a failed one stores its
/// code in PendingIoCode and returns, and the caller follows it with
/// IoCheck. After a failed read the file is at its end; after a failed write
/// the buffered bytes are gone.
class TextFile {
 public:
  enum class State { kClosed, kReading, kWriting };

  /// The byte that ends the input (Ctrl-Z).
  static constexpr char kSub = '\x1A';

  explicit TextFile(std::size_t block_size = kFileBlockSize);
  /// Releases the handle without writing out the buffer: a file that a
  /// failure left open keeps only what it had handed to the system.
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  /// The standard-output channel: opened by its first write, written out
  /// line by line on a character device and in blocks otherwise; closing it
  /// writes out its buffer and leaves the handle open.
  static TextFile& StdOutput();

  void OpenRead(const std::string& path);
  /// Creates or empties the file. On a character device every line break
  /// and every Commit writes out what the buffer holds, so that a terminal
  /// shows the text as it comes.
  void OpenWrite(const std::string& path);
  /// Creates the temporary file of an in-place run beside `source`, which is
  /// open for reading (Os::CreateTemp).
  void OpenTemp(const std::string& path, const TextFile& source);

  /// The end test: true at the end of the data or before a SUB. Consumes
  /// nothing.
  bool AtEnd() {
    if (pos_ < end_) return buffer_[pos_] == kSub;
    return AtEndAfterFill();
  }

  /// The unread bytes of the buffer, after filling it when none are left;
  /// empty at the end of the data. It may hold a SUB. Consumes nothing;
  /// Skip consumes from it.
  std::string_view Unread();

  /// Up to `size` (at most the block size) unread bytes, fewer only at the
  /// end of the data or a SUB, which the view never holds. Consumes nothing.
  std::string_view Peek(std::size_t size);
  /// Consumes `size` bytes of the last Peek or Unread.
  void Skip(std::size_t size);

  void Write(std::string_view text);
  void WriteLineBreak() {
    // The common case: room to spare, no flush due.
    if (state_ == State::kWriting && !line_flushed_ && capacity_ - end_ > 2) {
      buffer_[end_++] = '\r';
      buffer_[end_++] = '\n';
      return;
    }
    WriteLineBreakSlowly();
  }

  /// Room at the end of the buffer, at least kMinRoom bytes; `*available`
  /// is the room there is, which may reach past the block. Commit then adds
  /// the bytes written there and writes out a block once the buffer holds
  /// one, so that every write to a file but the last is a whole block:
  /// partial blocks make the system's write-back of the file slower.
  char* Room(std::size_t* available) {
    *available = capacity_ + kMinRoom - end_;
    return buffer_.get() + end_;
  }
  void Commit(std::size_t size) {
    end_ += size;
    if (end_ >= capacity_) {
      WriteOutBlock();
    } else if (line_flushed_) {
      WriteOut();
    }
  }

  /// Writes out what the buffer holds.
  void Flush();
  /// Writes out the buffer and puts the file's data on the disk.
  void Sync();
  void Close();

  State state() const { return state_; }
  Handle handle() const { return handle_; }

 private:
  struct ChannelTag {};
  TextFile(std::size_t block_size, ChannelTag);

  bool AtEndAfterFill();
  void WriteLineBreakSlowly();
  bool Available();  // a byte is unread, after filling the buffer if need be
  bool ReadMore();   // appends what one system read gives; false at the end
  bool OpenChannel();
  bool WriteOut();       // false when the system write failed
  void WriteOutBlock();  // writes one block and keeps what lies past it
  void Fail(int code);
  bool OpenedForWriting(Handle handle);

  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;  // next unread byte
  std::size_t end_ =
      0;  // end of the valid (reading) or buffered (writing) bytes
  State state_ = State::kClosed;
  Handle handle_ = kNoHandle;
  bool is_channel_ = false;
  bool line_flushed_ = false;
  bool at_end_of_data_ = false;
};

}  // namespace recodex
