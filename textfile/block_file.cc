#include "textfile/block_file.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace recodex {

BlockFile::BlockFile(Os& os, const FileOptions& options, std::size_t block_size,
                     std::size_t spare)
    : os_(os),
      options_(options),
      capacity_(block_size),
      spare_(spare),
      buffer_(new char[capacity_ + spare_]) {}

BlockFile::~BlockFile() {
  static_cast<void>(StopThread());  // before the handle it uses goes
  if (handle_ != kNoHandle && owns_handle_) {
    static_cast<void>(os_.Close(handle_));
  }
}

void BlockFile::Opened(Handle handle, bool owned, FileType type) {
  handle_ = handle;
  owns_handle_ = owned;
  on_disk_ = type == FileType::kDisk;
  may_thread_ = ThreadAllowed();
}

bool BlockFile::StartThreadWhenDue(FileThread::Job job, std::uint64_t bytes,
                                   std::size_t kept, const WriteOutPace& pace) {
  if (!may_thread_ || thread_ != nullptr) return false;
  if (options_.threads == FileThreads::kAuto) {
    // Reading ahead does not pay: the system reads a file ahead on its own,
    // and a block read on another processor is converted from a cache far
    // from this one (measured: a fifth more processor time, no less wall
    // time, also to a synced file). Writes behind wait for the disk.
    if (job == FileThread::Job::kRead) return false;
    if (bytes < kThreadAfter) return false;
    may_thread_ = false;  // asked once
    if (os_.Processors() < 2) return false;
  }
  may_thread_ = false;
  const std::size_t block = std::max(options_.thread_block, capacity_);
  try {
    thread_ = std::make_unique<FileThread>(os_, job, handle_, block,
                                           block + spare_, pace);
  } catch (const std::system_error&) {
    return false;  // no thread to be had: the file goes on as it began
  }
  // The buffer of the block, holding what the old one held.
  std::unique_ptr<char[]> larger(new char[block + spare_]);
  std::memcpy(larger.get(), buffer_.get(), kept);
  buffer_ = std::move(larger);
  capacity_ = block;
  return true;
}

IoCode BlockFile::StopThread() {
  IoCode code = thread_ != nullptr ? thread_->Stop() : kSuccess;
  thread_.reset();
  return code;
}

IoCode BlockFile::CloseHandle() {
  const IoCode stopped = StopThread();
  // The standard handles belong to the process and stay open.
  const IoCode code = owns_handle_ ? os_.Close(handle_) : kSuccess;
  handle_ = kNoHandle;
  return stopped.failed() ? stopped : code;
}

}  // namespace recodex
