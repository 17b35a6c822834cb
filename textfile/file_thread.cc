/*
 * Moves file blocks between the run's thread and a worker through a ring of slots and a stack of
 * free buffers, both guarded by one mutex. The worker fills slots for reading or empties them for
 * writing, with the lock released around each system call. All waits share one condition variable
 * with different conditions, hence notify_all throughout. When writing, Settle must come before
 * Stop, since Stop abandons blocks still queued.
 */
#include "textfile/file_thread.h"

#include <cstring>
#include <utility>

namespace recodex {

FileThread::FileThread(Os& os, Job job, Handle handle, std::size_t block,
                       std::size_t buffer_size, WriteOutPace pace)
    : os_(os), handle_(handle), block_(block), pace_(pace) {
  for (auto& buffer : free_) buffer.reset(new char[buffer_size]);
  free_count_ = kSlots;
  if (job == Job::kWrite) {
    if (pace_.sync_step() != kNoStep) {
      syncer_ = std::thread(&FileThread::Syncs, this);
    }
    // If this thread can't start, the syncer may already run; the destructor won't run for a
    // half-made object, and destroying a joinable std::thread ends the process.
    try {
      thread_ = std::thread(&FileThread::Write, this);
    } catch (...) {
      static_cast<void>(Stop());
      throw;
    }
  } else {
    thread_ = std::thread(&FileThread::Read, this);
  }
}

FileThread::~FileThread() { static_cast<void>(Stop()); }

IoCode FileThread::Stop() {
  if (thread_.joinable() || syncer_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (syncer_.joinable()) syncer_.join();
  }
  // The threads are joined, so no lock is needed. Only reads put failures in slots; the oldest
  // comes first.
  for (std::size_t i = 0; i < count_; ++i) {
    const Slot& slot = ring_[(head_ + i) % kSlots];
    if (slot.code.failed()) return slot.code;
  }
  return failure_;
}

void FileThread::Read() {
  KeepRunSignalsAway();  // the run's thread takes them
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || free_count_ > 0; });
    if (stop_) return;
    std::unique_ptr<char[]> buffer = std::move(free_[--free_count_]);
    lock.unlock();
    std::size_t got = 0;
    const IoCode code = os_.Read(handle_, buffer.get(), block_, &got);
    lock.lock();
    // A TakeRead during the read leaves this index unchanged: head 3, count 2 gives slot 1, and so
    // does head 0, count 1.
    ring_[(head_ + count_) % kSlots] = {std::move(buffer), got, code};
    ++count_;
    changed_.notify_all();
    if (code.failed() || got == 0) {  // nothing is read after the end
      done_ = true;
      return;
    }
  }
}

IoCode FileThread::TakeRead(std::unique_ptr<char[]>* buffer, std::size_t* got) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return count_ > 0 || done_; });
  if (count_ == 0) {  // asked again after the end
    *got = 0;
    return kSuccess;
  }
  Slot& slot = ring_[head_];
  head_ = (head_ + 1) % kSlots;
  --count_;
  free_[free_count_++] = std::exchange(*buffer, std::move(slot.data));
  *got = slot.size;
  // Copied under the lock, as the reader may refill this slot once it is released.
  const IoCode code = slot.code;
  lock.unlock();
  changed_.notify_all();
  return code;
}

void FileThread::Write() {
  KeepRunSignalsAway();  // the run's thread takes them
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || count_ > 0; });
    if (stop_) return;
    // The block stays in its slot while it is written: the run appends
    // behind it only.
    const Slot& slot = ring_[head_];
    // After a failure, queued blocks are still taken off unwritten, so that waits in HandWrite and
    // Settle end.
    const bool failed = failure_.failed();
    lock.unlock();
    IoCode code;
    if (!failed) {
      code = os_.Write(handle_, slot.data.get(), slot.size);
      if (!code.failed()) code = pace_.Wrote(os_, handle_, slot.size);
    }
    lock.lock();
    if (code.failed() && !failure_.failed()) failure_ = code;
    if (!code.failed() && pace_.SyncDue()) sync_due_ = true;
    free_[free_count_++] = std::move(ring_[head_].data);
    head_ = (head_ + 1) % kSlots;
    --count_;
    changed_.notify_all();
  }
}

IoCode FileThread::HandWrite(std::unique_ptr<char[]>* buffer, std::size_t size,
                             std::size_t keep) {
  std::unique_lock lock(mutex_);
  if (failure_.failed()) return failure_;
  changed_.wait(lock, [this] { return free_count_ > 0; });
  std::unique_ptr<char[]> fresh = std::move(free_[--free_count_]);
  lock.unlock();
  // Must precede the exchange below, while both buffers are still the run's alone. With size 100
  // and keep 20, bytes 100 to 119 move to the front.
  std::memcpy(fresh.get(), buffer->get() + size, keep);
  lock.lock();
  ring_[(head_ + count_) % kSlots] = {std::exchange(*buffer, std::move(fresh)),
                                      size, kSuccess};
  ++count_;
  lock.unlock();
  changed_.notify_all();
  return kSuccess;
}

void FileThread::Syncs() {
  KeepRunSignalsAway();  // the run's thread takes them
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || sync_due_; });
    if (stop_) return;
    // Cleared before the sync, so a step completed meanwhile asks for another.
    sync_due_ = false;
    if (failure_.failed()) continue;
    syncing_ = true;
    lock.unlock();
    // The writes go on meanwhile: this sync waits for the disk, not they.
    const IoCode code = os_.Sync(handle_);
    lock.lock();
    syncing_ = false;
    if (code.failed() && !failure_.failed()) failure_ = code;
    changed_.notify_all();
  }
}

IoCode FileThread::Settle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return count_ == 0; });
  // Cleared before the wait, so that no new sync starts once the current one ends.
  sync_due_ = false;
  changed_.wait(lock, [this] { return !syncing_; });
  return failure_;
}

}  // namespace recodex
