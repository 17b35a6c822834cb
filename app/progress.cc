/*
 * Formats how far a run has come and rewrites that line in place on standard error. Update returns
 * early until the clock reaches next_ms_; then it builds the line with Text or BatchText and keeps
 * its length in shown_, which the next Update and Finish need to cover the old characters.
 */
#include "app/progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/os.h"

namespace recodex {
namespace {

// "512 B", "40.0 KiB", "12.3 MiB", "1.50 GiB".
std::string Size(double bytes) {
  const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  // Stops at the last unit, so larger sizes stay in TiB. 1536 is divided once and gives "1.50
  // KiB".
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  } else {
    std::snprintf(text, sizeof text, bytes < 10 ? "%.2f %s" : "%.1f %s", bytes,
                  units[unit]);
  }
  return text;
}

}  // namespace

ProgressLine::ProgressLine(Os& os, std::optional<std::uint64_t> total,
                           std::optional<std::uint64_t> files)
    : os_(os),
      total_(total),
      files_(files),
      start_ms_(os.Milliseconds()),
      next_ms_(start_ms_ + kFirstAfterMs) {}

std::string ProgressLine::Text(std::uint64_t done,
                               std::optional<std::uint64_t> total,
                               std::uint64_t elapsed_ms) {
  const double seconds = static_cast<double>(elapsed_ms) / 1000;
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string text = Size(static_cast<double>(done));
  if (total) {
    // A total of 0 counts as 1, so that nothing is divided by zero; `done` past the total shows as
    // 100%.
    const std::uint64_t whole = *total > 0 ? *total : 1;
    const auto percent = static_cast<unsigned>(
        std::min<std::uint64_t>(done, whole) * 100 / whole);
    text += " of " + Size(static_cast<double>(*total)) + " (" +
            std::to_string(percent) + "%)";
  }
  text += ", " + Size(rate) + "/s";
  // Past the total the unsigned difference would wrap. With 3,000,000 bytes left at 40,000 a
  // second, 75 seconds show as ", 1:15 left".
  if (total && rate > 0 && done <= *total) {
    const auto left =
        static_cast<std::uint64_t>(static_cast<double>(*total - done) / rate);
    char clock[32];
    std::snprintf(clock, sizeof clock, ", %llu:%02llu left",
                  static_cast<unsigned long long>(left / 60),
                  static_cast<unsigned long long>(left % 60));
    text += clock;
  }
  return text;
}

std::string ProgressLine::BatchText(std::uint64_t files_done,
                                    std::uint64_t files, std::uint64_t done,
                                    std::uint64_t elapsed_ms) {
  return std::to_string(files_done) + " of " + std::to_string(files) +
         " files, " + Text(done, std::nullopt, elapsed_ms);
}

void ProgressLine::Update(std::uint64_t done, std::uint64_t files_done) {
  const std::uint64_t now = os_.Milliseconds();
  if (now < next_ms_) return;
  // Counted from now, not from the time that was due, so a late call is not followed by a burst.
  next_ms_ = now + kEveryMs;
  std::string text = files_
                         ? BatchText(files_done, *files_, done, now - start_ms_)
                         : Text(done, total_, now - start_ms_);
  // Taken before the padding: 35 characters after 40 get 5 spaces, and shown_ becomes 35.
  const std::size_t length = text.size();
  // Spaces over what is left of a longer line before.
  if (length < shown_) text.append(shown_ - length, ' ');
  text.insert(0, "\r");
  os_.WriteStdError(text.data(), text.size());
  shown_ = length;
}

void ProgressLine::Finish() {
  // Makes a second call harmless, such as the destructor's after an explicit Finish.
  if (shown_ == 0) return;
  std::string blank = "\r" + std::string(shown_, ' ') + "\r";
  os_.WriteStdError(blank.data(), blank.size());
  shown_ = 0;
}

}  // namespace recodex
