// The floor for any converter: reads a file in 64 KiB blocks and writes
// each block as it is, as recodex moves its bytes, without converting;
// with `sync`, it puts the output on the disk before closing it, as
// recodex does with every file it writes; with `steps`, it also starts the
// write-out of each 8 MiB written and syncs each 32 MiB on a second thread
// while it writes on, as recodex does with a large file.
//
//   rw_copy IN OUT [sync|steps]
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Syncs `fd` on its own thread each time it is asked to.
class Syncer {
 public:
  explicit Syncer(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~Syncer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void Ask() {
    {
      std::lock_guard lock(mutex_);
      due_ = true;
    }
    changed_.notify_all();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || due_; });
      if (stop_) return;
      due_ = false;
      lock.unlock();
      fdatasync(fd_);  // the sync at the end tells a failure
      lock.lock();
    }
  }

  const int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool due_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc == 4 ? argv[3] : "";
  const bool steps = mode == "steps";
  const bool sync = mode == "sync" || steps;
  if (argc != 3 && !sync) {
    std::fprintf(stderr, "usage: rw_copy IN OUT [sync|steps]\n");
    return 2;
  }
  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) {
    std::perror("rw_copy");
    return 1;
  }
  constexpr off_t kWriteOutStep = 8 << 20;
  constexpr off_t kSyncStep = 32 << 20;
  std::vector<char> block(64 * 1024);
  std::unique_ptr<Syncer> syncer;
  if (steps) syncer = std::make_unique<Syncer>(out);
  off_t written = 0, started = 0, synced = 0;
  for (;;) {
    const ssize_t n = read(in, block.data(), block.size());
    if (n < 0) {
      std::perror("rw_copy");
      return 1;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, block.data() + done, n - done);
      if (w < 0) {
        std::perror("rw_copy");
        return 1;
      }
      done += w;
    }
    written += n;
    if (steps && written - started >= kWriteOutStep) {
      sync_file_range(out, started, written - started, SYNC_FILE_RANGE_WRITE);
      started = written;
    }
    if (steps && written - synced >= kSyncStep) {
      syncer->Ask();
      synced = written;
    }
  }
  syncer.reset();
  if (sync && fsync(out) != 0) {
    std::perror("rw_copy");
    return 1;
  }
  return close(out) == 0 ? 0 : 1;
}
