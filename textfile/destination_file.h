// Where the copy writes: a file written a block at a time (behind the run,
// on a thread of its own, once it is far enough in), or nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/io_codes.h"
#include "platform/os.h"
#include "textfile/block_file.h"
#include "textfile/source_file.h"

namespace recodex {

/// What the copy writes to. Room gives room at the end of the buffer, at
/// least kLeastRoom bytes (`*available` is how much); Commit then adds the
/// bytes written there. Settle waits for what was handed to another thread
/// and gives the code of a write that failed there.
class TextSink {
 public:
  virtual IoCode Write(std::string_view text) = 0;
  virtual char* Room(std::size_t* available) = 0;
  virtual IoCode Commit(std::size_t size) = 0;
  virtual IoCode Settle() = 0;

 protected:
  ~TextSink() = default;
};

/// A file written through one block buffer: every write to the system but
/// the last is a whole block (partial blocks make the system's write-back
/// slower), and on a terminal every Commit writes out what the buffer
/// holds, so that it shows the text as it comes. No
/// operation throws: each gives an IoCode for the caller to Check. After a
/// failed write the buffered bytes are gone.
class DestinationFile final : public BlockFile, public TextSink {
 public:
  /// `spare` is the room kept past the block (Room), at least kLeastRoom.
  explicit DestinationFile(Os& os, const FileOptions& options = {},
                           std::size_t block_size = kFileBlockSize,
                           std::size_t spare = kMinRoom);
  ~DestinationFile();

  /// Creates or empties the file.
  IoCode OpenWrite(const std::string& path);
  /// Standard output, or standard error, as the file; the handle is the
  /// process's and stays open on Close. One whose type can't be told is
  /// not opened (kErrorFileNotOpen).
  IoCode OpenStdOutput();
  IoCode OpenStdError();
  /// Creates a temporary file in `folder`, named after `pattern` where it
  /// gets a name, with the metadata of the file `like` is open on
  /// (kNoHandle: as a new file), and opens it (Folder::CreateTemp); `*temp`
  /// owns it. Its bytes go to the disk in the steps of the file's options.
  IoCode OpenTemp(Folder& folder, const std::string& pattern, Handle like,
                  std::unique_ptr<TempFile>* temp);
  /// Empties a disk file being written, to write it again from its start;
  /// what its buffer and its thread held is dropped.
  IoCode Empty();
  /// Compares what is written with the file `original` is open on (whose
  /// handle it takes), from its start, and writes nothing while the two
  /// agree, so that a file whose conversion is its own bytes is never
  /// written (unchanged()). At the first block that differs, the bytes that
  /// agreed are copied from `original` and the writes go on as before.
  /// Raises on a failed request for memory.
  void WatchForSame(Handle original);
  /// After Sync: whether all that was written is `original`'s whole text,
  /// and so nothing was.
  bool unchanged() const { return unchanged_; }
  /// While it watches (WatchForSame): the file is a temporary file made
  /// in `folder` as OpenTemp makes it, with the original's metadata, only
  /// at the first block that differs, so that a file whose conversion is
  /// its own bytes costs no file made and dropped. `folder` and `*temp`
  /// outlive the file.
  void OpenTempOnceDifferent(Folder& folder, const std::string& pattern,
                             std::unique_ptr<TempFile>* temp);

  IoCode Write(std::string_view text) override;
  char* Room(std::size_t* available) override {
    *available = capacity_ + spare_ - end_;
    return buffer_.get() + end_;
  }
  /// Writes out a block once the buffer holds one.
  IoCode Commit(std::size_t size) override {
    end_ += size;
    given_ += size;
    if (end_ >= capacity_) return WriteOutBlocks();
    if (line_flushed_) return WriteOut();
    return kSuccess;
  }
  /// Waits until the blocks handed to the file's thread are written, and
  /// gives the code of a write that failed; writes nothing more.
  IoCode Settle() override;

  /// The bytes given to it (Write, Commit) since it was opened or emptied.
  std::uint64_t given() const { return given_; }
  /// Whether every Commit writes out at once (a terminal).
  bool writes_out_at_once() const { return line_flushed_; }
  /// Writes out what the buffer holds.
  IoCode Flush();
  /// Writes out the buffer and puts the file's data on the disk (without
  /// `to_disk`, only hands it to the system: a SyncRound syncs it later).
  IoCode Sync(bool to_disk = true);
  /// Writes out the buffer and closes the file; one whose buffer can't be
  /// written out is not closed further.
  IoCode Close();

 private:
  IoCode OpenedForWriting(Handle handle, bool owned);
  // The steps a temporary file is written out in.
  WriteOutPace TempPace() const;
  IoCode WriteOut();
  // Writes every whole block the buffer holds, at once (a piece's output
  // may span many), and keeps what lies past them.
  IoCode WriteOutBlocks();
  // Writes the buffer's first `size` bytes on the run's thread, at the pace.
  IoCode WriteToSystem(std::size_t size);
  IoCode WriteAtPace(const char* data, std::size_t size);
  // Whether the original's next `size` bytes are `data`'s.
  IoCode Agrees(const char* data, std::size_t size, bool* same);
  // While the text agrees with the original: whether the buffer's first
  // `size` bytes do too, and so are not written; at the first that do not,
  // what agreed is written first.
  IoCode Unwritten(std::size_t size, bool* agreed);
  // Writes what agreed, read again from the original, and stops comparing.
  IoCode WriteAgreed();
  IoCode CloseOriginal();
  // Whether it is open, or to be opened once the text differs.
  bool open_or_due() const { return is_open() || due_temp_ != nullptr; }

  std::size_t end_ = 0;  // end of the buffered bytes
  bool line_flushed_ = false;
  std::uint64_t bytes_written_ = 0;  // handed to the system or the thread
  std::uint64_t given_ = 0;
  // A temporary file's steps before it takes a thread; no steps for others.
  WriteOutPace pace_{0, kNoStep, kNoStep};
  // While the text written is the original's so far: the original, and
  // how many of its bytes the text has matched.
  Handle original_ = kNoHandle;
  std::uint64_t agreed_ = 0;
  std::unique_ptr<char[]> compared_;  // a piece of the original
  bool unchanged_ = false;
  // The temporary file to make once the text differs (OpenTempOnceDifferent).
  Folder* due_folder_ = nullptr;
  std::string due_pattern_;
  std::unique_ptr<TempFile>* due_temp_ = nullptr;
};

/// A sink that drops what it is given: for a run that reads a source as a
/// conversion would and writes nothing.
class Discard final : public TextSink {
 public:
  Discard() : buffer_(new char[kSize]) {}

  IoCode Write(std::string_view text) override {
    given_ += text.size();
    return kSuccess;
  }
  char* Room(std::size_t* available) override {
    *available = kSize;
    return buffer_.get();
  }
  IoCode Commit(std::size_t size) override {
    given_ += size;
    return kSuccess;
  }
  /// The bytes given to it.
  std::uint64_t given() const { return given_; }
  IoCode Settle() override { return kSuccess; }

 private:
  // As much room as a destination file's buffer gives at most.
  static constexpr std::size_t kSize = kFileBlockSize + kMinRoom;
  std::unique_ptr<char[]> buffer_;
  std::uint64_t given_ = 0;
};

}  // namespace recodex
