// Many files at once: each taken by one of N threads, and what each file
// writes given out in the files' order, as one thread taking them in turn
// would write it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace recodex {

/// The channels a file of a batch writes to.
enum class Channel { kLines, kReport };

/// Writes each file's text in the files' order. Text of the file whose
/// turn it is (the first not done) goes out at once; that of a later file
/// is held until its turn, and a file that would make the held text more
/// than `hold` bytes waits for its turn instead, so that what is held stays
/// bounded however files and jobs are. Every call of `write` is made under
/// one lock, in the order of the files.
class InTurn {
 public:
  using Writer = std::function<void(Channel, std::string_view)>;
  InTurn(std::size_t hold, Writer write)
      : hold_(hold), write_(std::move(write)) {}

  /// Writes `text` of the file numbered `file`, now or in its turn.
  void Write(std::size_t file, Channel channel, std::string_view text);
  /// The file numbered `file` has written all it writes: its turn passes.
  void Done(std::size_t file);
  /// Calls `act` under the lock, between two writes.
  void Between(const std::function<void()>& act);

 private:
  struct Held {
    std::string lines;
    std::string report;
    bool done = false;
  };
  // Writes the held text of the files whose turn has come, and passes the
  // turn over those that are done.
  void Pass();
  Held& HeldOf(std::size_t file);

  const std::size_t hold_;
  Writer write_;
  std::mutex lock_;
  std::condition_variable turned_;
  std::size_t turn_ = 0;   // the first file not done
  std::deque<Held> held_;  // of files turn_, turn_ + 1, ...
  std::size_t held_bytes_ = 0;
};

/// Calls `work` with each number from 0 to `count` - 1, `jobs` calls at a
/// time, each number taken in order by the next thread free; with one job
/// on the calling thread alone. The threads keep the run's signals away
/// (KeepRunSignalsAway), which then reach the calling thread. Once
/// `work` raises, or `stop` says so, no more numbers are taken; the first
/// failure raised is raised again once every call has returned.
void RunJobs(std::size_t count, unsigned jobs,
             const std::function<void(std::size_t)>& work,
             const std::function<bool()>& stop = {});

}  // namespace recodex
