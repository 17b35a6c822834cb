// What a source file and a destination file share: a handle, a block
// buffer, the thread that reads ahead or writes behind, and the options
// each file is given when it is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/io_codes.h"
#include "platform/os.h"
#include "textfile/file_thread.h"

namespace recodex {

/// Block size of the files that the run reads and writes.
inline constexpr std::size_t kFileBlockSize = std::size_t{64} * 1024;
/// The room past its block that a destination's buffer keeps by default:
/// enough for a block of UTF-8 written to a code page, ten bytes a byte at
/// most (LineReencoder::MaxOutput), to be converted in one piece. A piece
/// costs the run's looks at the text besides the conversion, and a block cut
/// into tenths made a UTF-8 source up to an eighth slower. Only what a
/// piece's output reaches is ever touched.
inline constexpr std::size_t kMinRoom = 10 * kFileBlockSize + 64;
/// The least room past its block that a buffer keeps, whatever it is asked.
inline constexpr std::size_t kLeastRoom = 64;
/// A disk file written past this many bytes goes on with its writes behind
/// on a thread of its own, where the process may use more than one
/// processor: a small file costs no thread. A file read takes one only when
/// asked (kAlways): the system reads ahead by itself.
inline constexpr std::uint64_t kThreadAfter = std::uint64_t{4} * 1024 * 1024;
/// The block of such a file: a thread is woken once a block, and a larger
/// block wakes it less often.
inline constexpr std::size_t kThreadBlock = std::size_t{256} * 1024;

/// When a file takes a thread for its reads or writes: as said above,
/// never, or from its first block (which tests use).
enum class FileThreads { kAuto, kNever, kAlways };

/// What writing to a file that is not open gives ("I/O error 105"): the
/// text files' own code, not one of the system's.
inline constexpr IoCode kErrorFileNotOpen{105};

/// How a file reads and writes: given to it when it is made, and its own,
/// so that two conversions in one process may differ.
struct FileOptions {
  FileThreads threads = FileThreads::kAuto;
  /// The block it reads and writes with once it has a thread.
  std::size_t thread_block = kThreadBlock;
  /// A temporary file's steps (the run syncs it at the end): the write-out
  /// of each `write_out_step` bytes started as they are written, and a file
  /// written behind synced every `sync_step` bytes where the system lets a
  /// sync and the writes go on together. Other files are written without
  /// steps.
  std::uint64_t write_out_step = kWriteOutStep;
  std::uint64_t sync_step = kSyncStep;
};

/// The part of an open file that reading and writing share. Only a disk
/// file takes a thread: a read of a pipe or a terminal, or a write to one,
/// may wait for ever, and a stopped run would wait for it.
class BlockFile {
 public:
  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;

  /// Whether a file is open.
  bool is_open() const { return handle_ != kNoHandle; }
  /// Whether the open file is a disk file (not a terminal, a pipe or
  /// another device).
  bool on_disk() const { return on_disk_; }

 protected:
  /// A buffer of `block_size` bytes and `spare` past them.
  BlockFile(Os& os, const FileOptions& options, std::size_t block_size,
            std::size_t spare);
  /// Releases the handle without writing out the buffer: a file that a
  /// failure left open keeps only what it had handed to the system.
  ~BlockFile();

  /// Takes the open `handle`, of `type`; Close closes it when `owned`
  /// (not the process's standard handles).
  void Opened(Handle handle, bool owned, FileType type);
  /// Starts the thread for `job` once `bytes` have gone through the file,
  /// and takes its block, keeping the buffer's first `kept` bytes: true
  /// when it did.
  bool StartThreadWhenDue(FileThread::Job job, std::uint64_t bytes,
                          std::size_t kept, const WriteOutPace& pace);
  /// Ends the thread; what it read ahead, or was still to write, is
  /// dropped, but not a call that failed: its code is given.
  IoCode StopThread();
  /// May the file take a thread again (after a rewind or an emptying).
  void AllowThread() { may_thread_ = ThreadAllowed(); }
  /// Stops the thread and closes an owned handle; the file is closed even
  /// when that fails, and the first failure is given.
  IoCode CloseHandle();

  Os& os_;
  const FileOptions options_;
  std::size_t capacity_;
  std::size_t spare_;
  std::unique_ptr<char[]> buffer_;
  Handle handle_ = kNoHandle;  // kNoHandle while closed
  std::unique_ptr<FileThread> thread_;

 private:
  bool ThreadAllowed() const {
    return on_disk_ && options_.threads != FileThreads::kNever;
  }

  bool owns_handle_ = false;
  bool on_disk_ = false;
  bool may_thread_ = false;  // a disk file that may still take a thread
};

}  // namespace recodex
