/*
 * Hands file numbers to threads and puts what they write back in order. RunJobs draws the numbers
 * from a shared counter; InTurn keeps a queue whose front is the file at turn_, and Done moves it
 * on. A file never marked done leaves the later ones held or waiting.
 */
#include "app/jobs.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/os.h"

namespace recodex {

// Grows the queue to reach `file`, which must not be below turn_, or the unsigned difference
// wraps: with turn_ 3, file 5 takes index 2.
InTurn::Held& InTurn::HeldOf(std::size_t file) {
  while (held_.size() <= file - turn_) held_.emplace_back();
  return held_[file - turn_];
}

void InTurn::Write(std::size_t file, Channel channel, std::string_view text) {
  std::unique_lock lock(lock_);
  if (file != turn_ && held_bytes_ + text.size() > hold_) {
    // Pass writes what this file already held before it gives up the lock, so the text below
    // follows it.
    turned_.wait(lock, [&] { return file == turn_; });
  }
  if (file == turn_) {
    write_(channel, text);
    return;
  }
  Held& held = HeldOf(file);
  (channel == Channel::kLines ? held.lines : held.report).append(text);
  held_bytes_ += text.size();
}

void InTurn::Done(std::size_t file) {
  const std::lock_guard lock(lock_);
  HeldOf(file).done = true;
  if (file == turn_) Pass();
}

void InTurn::Between(const std::function<void()>& act) {
  const std::lock_guard lock(lock_);
  act();
}

void InTurn::Pass() {
  bool passed = false;
  while (!held_.empty()) {
    Held& held = held_.front();
    // A held file's lines go out before its report, whatever order they were written in.
    if (!held.lines.empty()) write_(Channel::kLines, held.lines);
    if (!held.report.empty()) write_(Channel::kReport, held.report);
    held_bytes_ -= held.lines.size() + held.report.size();
    held.lines.clear();
    held.report.clear();
    // The emptied entry stays in front, so that index 0 still stands for turn_.
    if (!held.done) break;  // its file writes on by itself now
    held_.pop_front();
    ++turn_;
    passed = true;
  }
  if (passed) turned_.notify_all();
}

void RunJobs(std::size_t count, unsigned jobs,
             const std::function<void(std::size_t)>& work,
             const std::function<bool()>& stop) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto take = [&] {
    for (;;) {
      if (failed.load() || (stop && stop())) return;
      const std::size_t file = next.fetch_add(1);
      if (file >= count) return;
      try {
        work(file);
      } catch (...) {
        const std::lock_guard lock(failure_lock);
        if (!failure) failure = std::current_exception();
        failed.store(true);
      }
    }
  };
  if (jobs <= 1 || count <= 1) {
    take();
  } else {
    std::vector<std::thread> threads;
    const std::size_t started = std::min<std::size_t>(jobs, count);
    threads.reserve(started);
    for (std::size_t k = 0; k < started; ++k) {
      try {
        threads.emplace_back([&] {
          KeepRunSignalsAway();
          take();
        });
      } catch (const std::system_error&) {
        break;  // the system gives no more threads: fewer jobs
      }
    }
    if (threads.empty()) take();
    // The threads use this call's locals by reference, so they must end before it returns or
    // raises.
    for (std::thread& thread : threads) thread.join();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace recodex
