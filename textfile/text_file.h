// Text files in the CR LF convention, read and written a block at a time,
// and the standard-output channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "encoding/ascii.h"
#include "encoding/decoder.h"
#include "encoding/lines.h"
#include "failure/report.h"
#include "platform/io_codes.h"
#include "platform/os.h"
#include "textfile/file_thread.h"

namespace recodex {

/// Block size of the files that the run reads and writes.
inline constexpr std::size_t kFileBlockSize = 64 * 1024;
/// Block size of the standard-output channel.
inline constexpr std::size_t kChannelBlockSize = 128;
/// The room past its block that a text file's buffer keeps by default.
inline constexpr std::size_t kMinRoom = 16 * 1024;
/// The least room past its block that a buffer keeps, whatever it is asked.
inline constexpr std::size_t kLeastRoom = 64;
/// A disk file read or written past this many bytes goes on with its reads
/// ahead or its writes behind on a thread of its own, where the process
/// may use more than one processor: a small file costs no thread.
inline constexpr std::uint64_t kThreadAfter = 4 * 1024 * 1024;
/// The block of such a file: a thread is woken once a block, and a larger
/// block wakes it less often.
inline constexpr std::size_t kThreadBlock = 256 * 1024;

/// When text files take a thread for their reads or writes: as said above,
/// never, or from their first block (which tests use).
enum class FileThreads { kAuto, kNever, kAlways };
/// What writing to a file or channel that is not open gives ("I/O error
/// 105"): the text files' own code, not one of the system's.
inline constexpr IoCode kErrorFileNotOpen{105};

/// Where the run reads its text from: a file, or a decoder in front of one.
/// Unread gives the bytes at hand, filling them when none are left (empty
/// at the end); Peek up to `size` of them (fewer only at the end or a SUB,
/// which it never holds); Skip consumes from either.
class TextSource {
 public:
  virtual IoCode Unread(std::string_view* text) = 0;
  virtual IoCode Peek(std::size_t size, std::string_view* head) = 0;
  virtual void Skip(std::size_t size) = 0;

 protected:
  ~TextSource() = default;
};

/// A text file read a block at a time and written through one block
/// buffer. On reading, the byte 0x1A (SUB) ends the input; the reader of the
/// blocks applies the line rules (LineReencoder::ConvertText). A written
/// line break is CR LF. No operation throws: each gives an IoCode for the
/// caller to Check. After a failed read the file is at its end; after a
/// failed write the buffered bytes are gone.
class TextFile final : public TextSource {
 public:
  /// `spare` is the room kept past the block (Room), at least kLeastRoom.
  explicit TextFile(std::size_t block_size = kFileBlockSize,
                    std::size_t spare = kMinRoom);
  /// Releases the handle without writing out the buffer: a file that a
  /// failure left open keeps only what it had handed to the system.
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  /// The standard-output channel: opened by its first write, written out at
  /// every line break on a character device and in blocks otherwise;
  /// closing it writes out its buffer and leaves the handle open.
  static TextFile& StdOutput();

  /// Whether the console lines go to standard error instead of standard
  /// output, which then carries only the document; each run decides it
  /// before the channel's first write.
  static void PutConsoleOnStdError(bool on_std_error);

  /// When files opened from now on take a thread (kAuto at the start), and
  /// the block they read and write with one.
  static void UseThreads(FileThreads use, std::size_t block = kThreadBlock);
  /// The steps of the write-out and of the syncs of temporary files opened
  /// from now on (kWriteOutStep and kSyncStep at the start; tests take
  /// smaller ones). Other files are written without steps.
  static void WriteOutEvery(std::uint64_t bytes,
                            std::uint64_t sync_bytes = kSyncStep);

  IoCode OpenRead(const std::string& path);
  /// Standard input, or standard output, as the file; the handle is the
  /// process's and stays open on Close.
  IoCode OpenStdInput();
  IoCode OpenStdOutput();
  /// Creates or empties the file. On a character device every line break
  /// and every Commit writes out what the buffer holds, so that a terminal
  /// shows the text as it comes.
  IoCode OpenWrite(const std::string& path);
  /// Opens no file: what is written to it is dropped, for a run that reads
  /// a source as a conversion would and writes nothing.
  void OpenDiscard();
  /// Creates a temporary file in the folder of `pattern` with the metadata
  /// of `like`, an open file (null: as a new file), and opens it
  /// (Os::CreateTemp); `*temp` owns it.
  IoCode OpenTemp(const std::string& pattern, const TextFile* like,
                  std::unique_ptr<TempFile>* temp);
  /// Whether `path` names the open file; nullopt when the system can't
  /// tell.
  std::optional<bool> IsNamed(const std::string& path) const {
    return CurrentOs().IsSameFile(path, handle_);
  }
  /// Reads a disk file again from its start.
  IoCode Rewind();
  /// Empties a disk file being written, to write it again from its start;
  /// what its buffer and its thread held is dropped.
  IoCode Empty();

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

  IoCode Write(std::string_view text);
  IoCode WriteLineBreak() {
    // The common case: room to spare, no write-out due.
    if (writing_ && !line_flushed_ && capacity_ - end_ > 2) {
      buffer_[end_++] = '\r';
      buffer_[end_++] = '\n';
      return kSuccess;
    }
    return WriteLineBreakSlowly();
  }

  /// Room at the end of the buffer, at least the `spare` of the
  /// constructor; `*available` is the room there is, which may reach past
  /// the block. Commit then adds the bytes written there and writes out a
  /// block once the buffer holds one, so that every write to a file but the
  /// last is a whole block: partial blocks make the system's write-back of
  /// the file slower.
  char* Room(std::size_t* available) {
    *available = capacity_ + spare_ - end_;
    return buffer_.get() + end_;
  }
  IoCode Commit(std::size_t size) {
    end_ += size;
    if (end_ >= capacity_) return WriteOutBlock();
    if (line_flushed_) return WriteOut();
    return kSuccess;
  }

  /// Whether the open file is a disk file (not a terminal, a pipe or
  /// another device).
  bool on_disk() const { return on_disk_; }
  /// The bytes the system has given since the file was opened for reading.
  std::uint64_t bytes_read() const { return bytes_read_; }
  /// The size of the file where it is a regular one.
  std::optional<std::uint64_t> size() const {
    return CurrentOs().SizeOf(handle_);
  }

  /// Writes out what the buffer holds.
  IoCode Flush();
  /// Waits until the blocks handed to the file's thread are written, and
  /// gives the code of a write that failed; writes nothing more.
  IoCode Settle();
  /// Writes out the buffer and puts the file's data on the disk.
  IoCode Sync();
  IoCode Close();

 private:
  struct ChannelTag {};
  TextFile(std::size_t block_size, ChannelTag);

  IoCode WriteLineBreakSlowly();
  IoCode ReadMore();  // appends what one system read gives
  IoCode OpenChannel();
  IoCode WriteOut();
  IoCode WriteOutBlock();  // writes one block and keeps what lies past it
  // Writes the buffer's first `size` bytes on the run's thread, at the pace.
  IoCode WriteToSystem(std::size_t size);
  IoCode OpenedForWriting(Handle handle);
  IoCode OpenedForReading(Handle handle);
  // Whether the open file may take a thread at all.
  bool ThreadAllowed() const;
  // Starts the file's thread once the file is far enough in, and takes its
  // block: true when it did.
  bool StartThreadWhenDue(std::uint64_t bytes);
  // Ends it; what it read ahead, or was still to write, is dropped, but not
  // a call that failed: its code is given.
  IoCode StopThread();

  std::size_t capacity_;
  std::size_t spare_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;  // next unread byte
  std::size_t end_ =
      0;  // end of the read (reading) or buffered (writing) bytes
  Handle handle_ = kNoHandle;  // kNoHandle while closed
  bool writing_ = false;
  bool discard_ = false;  // OpenDiscard's: written bytes are dropped
  bool is_channel_ = false;
  bool owns_handle_ = true;  // not for the channel or a standard handle
  std::uint64_t bytes_read_ = 0;
  bool line_flushed_ = false;
  bool on_disk_ = false;
  bool at_end_of_data_ = false;
  std::uint64_t bytes_written_ = 0;  // handed to the system or the thread
  // A temporary file's writes before it takes a thread; no steps for others.
  WriteOutPace pace_{0, kNoStep, kNoStep};
  bool may_thread_ = false;  // a disk file, opened while allowed
  std::unique_ptr<FileThread> thread_;
  // A block that the thread read but that a Peek left only partly taken.
  std::unique_ptr<char[]> left_;
  std::size_t left_pos_ = 0;
  std::size_t left_end_ = 0;
};

/// A source whose lines are counted as it is read: the line of the next
/// byte is known at any point, without reading anything again.
class LineCountingSource final : public TextSource {
 public:
  explicit LineCountingSource(TextSource& source) : source_(source) {}

  IoCode Unread(std::string_view* text) override {
    IoCode code = source_.Unread(text);
    seen_ = text->data();
    return code;
  }
  IoCode Peek(std::size_t size, std::string_view* head) override {
    IoCode code = source_.Peek(size, head);
    seen_ = head->data();
    return code;
  }
  void Skip(std::size_t size) override {
    lines_.Count({seen_, size});
    seen_ += size;
    source_.Skip(size);
  }

  /// The line of the next byte: 1 plus the line ends skipped.
  std::uint64_t line() const { return lines_.line(); }
  /// The line of `at`, a byte of the last view (Unread, Peek) not yet
  /// skipped.
  std::uint64_t LineAt(const char* at) const {
    LineCounter lines = lines_;
    lines.Count({seen_, static_cast<std::size_t>(at - seen_)});
    return lines.line();
  }

 private:
  TextSource& source_;
  const char* seen_ = nullptr;  // the start of what Skip consumes next
  LineCounter lines_;
};

/// The text of a file in another encoding, decoded to UTF-8 on the way (or
/// a text with its line ends read, Xml11LineEnds). It keeps at most a block
/// of the file and what that decodes to.
class DecodingSource final : public TextSource {
 public:
  DecodingSource(TextSource& file, Decoder& decoder);

  IoCode Unread(std::string_view* text) override;
  IoCode Peek(std::size_t size, std::string_view* head) override;
  void Skip(std::size_t size) override;

  /// Whether the decoder met bytes that are no character, or the text
  /// ended inside one; the text ends there.
  bool invalid() const { return invalid_; }

 private:
  // Decodes until `want` bytes are at hand or the text ends.
  IoCode Fill(std::size_t want);

  static constexpr std::size_t kCapacity = 4 * kFileBlockSize + 64;
  TextSource& file_;
  Decoder& decoder_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool done_ = false;
  bool invalid_ = false;
};

/// The standard-output channel as the failure report and the exit sequence
/// reach it.
ConsoleChannel& StdOutputConsole();

}  // namespace recodex
