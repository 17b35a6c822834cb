// The progress line of a long run on a terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace recodex {

class Os;

/// Shows on standard error, in one line rewritten in place, how far a run
/// has come: the bytes read, of the total where it is known, the rate and
/// the time left. Nothing before the run has lasted kFirstAfterMs, and then
/// at most every kEveryMs; Finish clears the line. The caller decides
/// whether to show progress at all (a terminal, not quiet).
class ProgressLine {
 public:
  static constexpr std::uint64_t kFirstAfterMs = 1000;
  static constexpr std::uint64_t kEveryMs = 500;

  /// On the standard error of `os`; for a batch of `files` files, the
  /// files done first.
  ProgressLine(Os& os, std::optional<std::uint64_t> total,
               std::optional<std::uint64_t> files = std::nullopt);
  /// Clears the line, also when a failure ends the run, before its report.
  ~ProgressLine() { Finish(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// `done` bytes of the source are read (of a batch: of the
  /// `files_done` files done).
  void Update(std::uint64_t done, std::uint64_t files_done = 0);
  /// Clears the line if one is shown.
  void Finish();

  /// The text of the line for `done` bytes after `elapsed_ms`.
  static std::string Text(std::uint64_t done,
                          std::optional<std::uint64_t> total,
                          std::uint64_t elapsed_ms);
  /// The text of a batch's line: "N of M files, " and Text.
  static std::string BatchText(std::uint64_t files_done, std::uint64_t files,
                               std::uint64_t done, std::uint64_t elapsed_ms);

 private:
  Os& os_;
  std::optional<std::uint64_t> total_;
  std::optional<std::uint64_t> files_;
  std::uint64_t start_ms_;
  std::uint64_t next_ms_;
  std::size_t shown_ = 0;  // length of the line on the screen
};

}  // namespace recodex
