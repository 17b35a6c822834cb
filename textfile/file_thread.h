// A text file's reads ahead of the run, or its writes behind it, on a
// thread of their own.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/io_codes.h"
#include "platform/os.h"

namespace recodex {

/// A temporary file's bytes (the run syncs it at the end) are put on the
/// disk this many at a time as they are written, not all at the sync at the
/// end: the disk writes while the run converts, and the sync waits for the
/// last step only.
inline constexpr std::uint64_t kWriteOutStep = std::uint64_t{8} * 1024 * 1024;
/// A file written behind on a thread is also synced (Os::Sync) this many
/// bytes at a time, by a second thread while the writes go on: a disk that
/// holds what it is given in a cache of its own (a virtual machine's, whose
/// host writes only when a sync asks it to) would otherwise write the whole
/// file during the sync at the end, after the conversion.
inline constexpr std::uint64_t kSyncStep = std::uint64_t{32} * 1024 * 1024;
/// A step that never comes: for a file that is not written in steps.
inline constexpr std::uint64_t kNoStep = UINT64_MAX;

/// Counts the bytes written to a file and starts their write-out to the
/// disk (Os::StartWriteOut) each time a step of them is complete; tells
/// when a sync step is.
class WriteOutPace {
 public:
  /// From a file that holds `written` bytes, with steps of `step` bytes
  /// and sync steps of `sync_step`.
  explicit WriteOutPace(std::uint64_t written = 0,
                        std::uint64_t step = kWriteOutStep,
                        std::uint64_t sync_step = kSyncStep)
      : written_(written),
        from_(written),
        synced_(written),
        step_(step),
        sync_step_(sync_step) {}
  /// After `size` more bytes were written to `handle`.
  IoCode Wrote(Os& os, Handle handle, std::size_t size) {
    written_ += size;
    if (written_ - from_ < step_) return kSuccess;
    const std::uint64_t from = std::exchange(from_, written_);
    return os.StartWriteOut(handle, from, written_ - from);
  }
  /// Whether a sync step was written since it last said so.
  bool SyncDue() {
    if (written_ - synced_ < sync_step_) return false;
    synced_ = written_;
    return true;
  }
  std::uint64_t step() const { return step_; }
  std::uint64_t sync_step() const { return sync_step_; }

 private:
  std::uint64_t written_;
  std::uint64_t from_;    // the first byte whose write-out is not started
  std::uint64_t synced_;  // written at the last sync step
  std::uint64_t step_;
  std::uint64_t sync_step_;
};

/// Reads a file ahead, or writes it behind, through a fixed ring of
/// buffers that it trades with the file's own buffer, so that no block is
/// copied. Its thread makes the reads or the writes, in order; the first
/// that fails stops it, and its code is given to the run's thread where the
/// run meets it: at the block that failed to be read, or at the next block
/// handed after a failed write (nothing is written after it). A file
/// written whose pace has sync steps has a second thread that syncs it at
/// each; a failed sync is a failed write. It asks for no memory once
/// started.
class FileThread {
 public:
  enum class Job { kRead, kWrite };
  /// Buffers in the ring, besides the file's own.
  static constexpr std::size_t kSlots = 4;

  /// Starts the thread on `handle`, which it reaches through `os`, with
  /// buffers of `buffer_size` bytes; a read asks for `block` of them;
  /// writes go on at `pace`, and a write-out that fails to start is a
  /// failed write.
  FileThread(Os& os, Job job, Handle handle, std::size_t block,
             std::size_t buffer_size, WriteOutPace pace = WriteOutPace());
  /// Stops the thread: reads ahead and blocks not yet written are dropped.
  ~FileThread();
  FileThread(const FileThread&) = delete;
  FileThread& operator=(const FileThread&) = delete;

  /// Reading: trades `*buffer` for the next block read, whose size is
  /// `*got` (0 at the end of the data); gives the code of its read.
  IoCode TakeRead(std::unique_ptr<char[]>* buffer, std::size_t* got);

  /// Writing: hands the first `size` bytes of `*buffer` to be written and
  /// puts a free buffer in its place, holding the `keep` bytes that
  /// followed them. Gives the code of a write that failed before, and then
  /// hands nothing.
  IoCode HandWrite(std::unique_ptr<char[]>* buffer, std::size_t size,
                   std::size_t keep);
  /// Waits until every block handed is written and no sync is under way
  /// (one that is due is not made: the run syncs the file itself); gives
  /// the code of the first write or sync that failed.
  IoCode Settle();

  /// The code of a call that failed and that the run has not met: a read
  /// ahead, or a write. Stops the thread first.
  IoCode Stop();

 private:
  struct Slot {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    IoCode code;
  };
  void Read();
  void Write();
  void Syncs();  // the second thread of a file written

  Os& os_;
  const Handle handle_;
  const std::size_t block_;
  WriteOutPace pace_;  // writing: the thread's alone
  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<Slot, kSlots> ring_;  // blocks read, or to write, in order
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::array<std::unique_ptr<char[]>, kSlots> free_;
  std::size_t free_count_ = 0;
  bool stop_ = false;
  bool done_ = false;      // reading: the end of the data or a failure is in
  bool sync_due_ = false;  // writing: a sync step was written
  bool syncing_ = false;   // writing: a sync is under way
  IoCode failure_;         // writing: the first write or sync that failed
  std::thread syncer_;
  std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace recodex
