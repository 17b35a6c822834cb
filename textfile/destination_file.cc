/*
 * Collects text in a block buffer and sends whole blocks to a disk file, a temporary file or a
 * standard stream, on the run's thread or through a writing thread. While an original is watched,
 * outgoing bytes are first compared with it; those that agree are merely counted, and the first
 * difference copies the agreed prefix from the original before ordinary writing starts. A
 * temporary file may be put off until that difference, so equal text creates none. With an
 * original watched, Sync must come before Close: it decides whether the whole text was the same,
 * and Close does not write agreed bytes.
 */
#include "textfile/destination_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace recodex {

DestinationFile::DestinationFile(Os& os, const FileOptions& options,
                                 std::size_t block_size, std::size_t spare)
    : BlockFile(os, options, block_size, std::max(spare, kLeastRoom)) {}

DestinationFile::~DestinationFile() { static_cast<void>(CloseOriginal()); }

namespace {
// The piece of the original read at a time to compare or copy.
constexpr std::size_t kComparedPiece = std::size_t{64} * 1024;
}  // namespace

// Takes over `original` at once: it is closed here even when the allocation throws. The buffer is
// allocated before the earlier original is closed, so a throw leaves the earlier comparison as it
// was.
void DestinationFile::WatchForSame(Handle original) {
  try {
    if (compared_ == nullptr) compared_.reset(new char[kComparedPiece]);
  } catch (...) {
    static_cast<void>(os_.Close(original));
    throw;
  }
  static_cast<void>(CloseOriginal());
  original_ = original;
  agreed_ = 0;
  unchanged_ = false;
}

IoCode DestinationFile::CloseOriginal() {
  if (original_ == kNoHandle) return kSuccess;
  const IoCode code = os_.Close(original_);
  original_ = kNoHandle;
  return code;
}

// Compares from the original's current read position, which must stand just past the bytes agreed
// so far. A read may give fewer bytes than asked, hence the loop. An original that ends early
// counts as a difference, not a failure, and after a difference the read position no longer
// matches `agreed_`.
IoCode DestinationFile::Agrees(const char* data, std::size_t size, bool* same) {
  *same = false;
  while (size > 0) {
    std::size_t got = 0;
    if (IoCode code = os_.Read(original_, compared_.get(),
                               std::min(size, kComparedPiece), &got);
        code.failed()) {
      return code;
    }
    if (got == 0 || std::memcmp(compared_.get(), data, got) != 0) {
      return kSuccess;
    }
    data += got;
    size -= got;
  }
  *same = true;
  return kSuccess;
}

// Keeps pointers to `folder` and `temp`, so both must outlive the wait, which ends in WriteAgreed
// or Close.
void DestinationFile::OpenTempOnceDifferent(Folder& folder,
                                            const std::string& pattern,
                                            std::unique_ptr<TempFile>* temp) {
  due_folder_ = &folder;
  due_pattern_ = pattern;
  due_temp_ = temp;
}

// Ends the comparison: creates the file if it was put off, then fills it with the prefix that was
// counted but not written. The caller's pending bytes stay untouched in `buffer_`, as the copy
// goes through `compared_`.
IoCode DestinationFile::WriteAgreed() {
  if (due_temp_ != nullptr) {
    // Made now, as OpenTemp makes it, keeping what the file was given.
    Handle handle;
    // Cleared before the attempt, so one request creates at most one file, even if creation fails.
    std::unique_ptr<TempFile>* temp = std::exchange(due_temp_, nullptr);
    if (IoCode code =
            due_folder_->CreateTemp(due_pattern_, original_, temp, &handle);
        code.failed()) {
      return code;
    }
    // OpenedForWriting would not do here: it resets `end_`, and the text waiting in the buffer
    // would be lost.
    Opened(handle, true, os_.TypeOf(handle));
    pace_ = TempPace();
  }
  if (agreed_ == 0) return CloseOriginal();  // most often: its first block
  // The comparison has read beyond the agreed bytes, so the copy starts over. With 100 KiB agreed,
  // full reads give pieces of 64 and 36 KiB.
  if (IoCode code = os_.Rewind(original_); code.failed()) return code;
  for (std::uint64_t left = agreed_; left > 0;) {
    std::size_t got = 0;
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, kComparedPiece));
    if (IoCode code = os_.Read(original_, compared_.get(), piece, &got);
        code.failed()) {
      return code;
    }
    // The original became shorter meanwhile: another program writes it.
    if (got == 0) return kErrorSharingViolation;
    if (IoCode code = WriteAtPace(compared_.get(), got); code.failed()) {
      return code;
    }
    left -= got;
  }
  return CloseOriginal();
}

IoCode DestinationFile::OpenWrite(const std::string& path) {
  Handle handle;
  if (IoCode code = os_.OpenWrite(path, &handle); code.failed()) return code;
  return OpenedForWriting(handle, true);
}

IoCode DestinationFile::OpenStdOutput() {
  const Handle handle = os_.StdOutput();
  if (handle == kNoHandle) return kErrorFileNotOpen;
  return OpenedForWriting(handle, false);
}

IoCode DestinationFile::OpenStdError() {
  const Handle handle = os_.StdError();
  if (handle == kNoHandle) return kErrorFileNotOpen;
  return OpenedForWriting(handle, false);
}

// An unknown type is refused before Opened is called, so the file stays closed and an owned handle
// does not leak.
IoCode DestinationFile::OpenedForWriting(Handle handle, bool owned) {
  const FileType type = os_.TypeOf(handle);
  if (type == FileType::kUnknown) {
    if (owned) static_cast<void>(os_.Close(handle));
    return kErrorFileNotOpen;
  }
  Opened(handle, owned, type);
  // Another device (/dev/null, say) shows nothing: it is written a block
  // at a time, not a system call a piece.
  line_flushed_ = type == FileType::kChar && os_.IsTerminal(handle);
  end_ = 0;
  bytes_written_ = 0;
  given_ = 0;
  pace_ = WriteOutPace(0, kNoStep, kNoStep);
  return kSuccess;
}

// The file the run syncs at the end goes to the disk in steps; a file it
// does not sync (standard output) is left to the system.
WriteOutPace DestinationFile::TempPace() const {
  return WriteOutPace(0, options_.write_out_step,
                      SyncsBesideWrites() ? options_.sync_step : kNoStep);
}

IoCode DestinationFile::OpenTemp(Folder& folder, const std::string& pattern,
                                 Handle like, std::unique_ptr<TempFile>* temp) {
  Handle handle;
  if (IoCode code = folder.CreateTemp(pattern, like, temp, &handle);
      code.failed()) {
    return code;
  }
  if (IoCode code = OpenedForWriting(handle, true); code.failed()) return code;
  // Set after OpenedForWriting, which resets the pace to one without steps.
  pace_ = TempPace();
  return kSuccess;
}

// Starts the text over. The thread is stopped first, since a write still queued would otherwise
// land in the emptied file. The pace keeps its step sizes but counts from offset 0 again.
IoCode DestinationFile::Empty() {
  if (IoCode code = StopThread(); code.failed()) return code;
  AllowThread();
  end_ = 0;
  bytes_written_ = 0;
  given_ = 0;
  pace_ = WriteOutPace(0, pace_.step(), pace_.sync_step());
  if (original_ != kNoHandle) {  // compared again from its start
    agreed_ = 0;
    if (IoCode code = os_.Rewind(original_); code.failed()) return code;
  }
  return is_open() ? os_.Empty(handle_) : kSuccess;  // none made yet
}

// Sends everything held, even a partial block. With a thread it also waits through Settle, so that
// a failed write behind is reported here. The buffer counts as empty even after a failure, so
// those bytes are not tried again.
IoCode DestinationFile::WriteOut() {
  if (thread_ != nullptr) {
    if (end_ > 0) {
      IoCode code = thread_->HandWrite(&buffer_, end_, 0);
      bytes_written_ += end_;
      end_ = 0;
      if (code.failed()) return code;
    }
    return thread_->Settle();
  }
  if (end_ == 0) return kSuccess;
  IoCode code = WriteToSystem(end_);
  bytes_written_ += end_;
  end_ = 0;
  return code;
}

// Tells through `agreed` whether the buffer's first `size` bytes can stay unwritten. When it
// succeeds with `agreed` false, no original is open any more, so asking again for the same bytes
// compares nothing.
IoCode DestinationFile::Unwritten(std::size_t size, bool* agreed) {
  *agreed = false;
  if (original_ == kNoHandle) return kSuccess;
  if (IoCode code = Agrees(buffer_.get(), size, agreed); code.failed()) {
    return code;
  }
  if (*agreed) {
    agreed_ += size;
    return kSuccess;
  }
  return WriteAgreed();
}

IoCode DestinationFile::WriteToSystem(std::size_t size) {
  bool agreed = false;
  if (IoCode code = Unwritten(size, &agreed); code.failed() || agreed) {
    return code;
  }
  return WriteAtPace(buffer_.get(), size);
}

IoCode DestinationFile::WriteAtPace(const char* data, std::size_t size) {
  IoCode code = os_.Write(handle_, data, size);
  return code.failed() ? code : pace_.Wrote(os_, handle_, size);
}

// Sends the whole blocks and moves the tail to the front: with a capacity of 128 and 300 bytes
// held, 256 go and 44 stay. On failure the tail is dropped too, so that a later Close writes
// nothing after a gap.
IoCode DestinationFile::WriteOutBlocks() {
  std::size_t blocks = end_ - end_ % capacity_;
  // Compared on the run's thread; blocks that agree are not written.
  bool agreed = false;
  if (IoCode code = Unwritten(blocks, &agreed); code.failed()) {
    end_ = 0;
    return code;
  }
  if (agreed) {
    bytes_written_ += blocks;
    end_ -= blocks;
    std::memmove(buffer_.get(), buffer_.get() + blocks, end_);
    return kSuccess;
  }
  // All `end_` bytes are kept, not just the blocks, because the tail must survive the change of
  // buffer. `capacity_` may grow here, say from 64 to 256 KiB, so the split computed above no
  // longer holds.
  if (StartThreadWhenDue(FileThread::Job::kWrite, bytes_written_, end_,
                         pace_)) {
    if (end_ < capacity_) return kSuccess;  // a larger block is not full yet
    blocks = end_ - end_ % capacity_;       // whole blocks of the larger size
  }
  bytes_written_ += blocks;
  if (thread_ != nullptr) {
    IoCode code = thread_->HandWrite(&buffer_, blocks, end_ - blocks);
    if (code.failed()) {
      end_ = 0;
      return code;
    }
    end_ -= blocks;
    return kSuccess;
  }
  IoCode code = WriteToSystem(blocks);
  if (code.failed()) {
    end_ = 0;
    return code;
  }
  end_ -= blocks;
  std::memmove(buffer_.get(), buffer_.get() + blocks, end_);
  return kSuccess;
}

IoCode DestinationFile::Write(std::string_view text) {
  if (!open_or_due()) return kErrorFileNotOpen;
  given_ += text.size();
  while (!text.empty()) {
    std::size_t n = std::min(text.size(), capacity_ - end_);
    std::memcpy(buffer_.get() + end_, text.data(), n);
    end_ += n;
    text.remove_prefix(n);
    // `capacity_` is read afresh on each turn, as WriteOutBlocks may have enlarged the buffer.
    if (end_ == capacity_) {
      // The rest is not written after a failure.
      if (IoCode code = WriteOutBlocks(); code.failed()) return code;
    }
  }
  return kSuccess;
}

IoCode DestinationFile::Flush() {
  return open_or_due() ? WriteOut() : kSuccess;
}

IoCode DestinationFile::Settle() {
  return thread_ != nullptr ? thread_->Settle() : kSuccess;
}

// Completes the text and, with `to_disk`, has the system sync it. WriteOut comes first, so the
// last partial block is compared or written before the verdict.
IoCode DestinationFile::Sync(bool to_disk) {
  if (IoCode code = WriteOut(); code.failed()) return code;
  if (original_ != kNoHandle) {
    // All agreed: the same text if the original ends there too.
    std::size_t got = 0;
    // One byte more tells equal from longer: after "abc" agreed, an original "abc" gives 0 bytes
    // and is unchanged, while "abcd" gives 1 and the prefix must be written after all.
    if (IoCode code = os_.Read(original_, compared_.get(), 1, &got);
        code.failed()) {
      return code;
    }
    if (got == 0) {
      unchanged_ = true;
      return CloseOriginal();
    }
    if (IoCode code = WriteAgreed(); code.failed()) return code;
  }
  return to_disk ? os_.Sync(handle_) : kSuccess;
}

IoCode DestinationFile::Close() {
  if (!is_open()) {
    // None made: the text was the original's, or the run is abandoned.
    due_temp_ = nullptr;
    return CloseOriginal();
  }
  // A failure here leaves the handle open for the destructor to release.
  if (IoCode code = WriteOut(); code.failed()) return code;
  const IoCode closed = CloseOriginal();
  const IoCode code = CloseHandle();
  return closed.failed() ? closed : code;
}

}  // namespace recodex
