// What one file's run finds, as data: its findings (a severity, a line, a
// message and its values) and the outcome, which each front end (a single
// run, the batch, the check) prints in its own form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resources/messages.h"
#include "xml/declaration.h"

namespace recodex {

enum class Severity { kNote, kWarning, kError };

/// A value of a finding's message: a text for %s, a number for %d and %x.
struct FindingValue {
  // Implicit, so that a list of values reads like printf's arguments.
  FindingValue(std::string_view value) : text(value) {}    // NOLINT
  FindingValue(const std::string& value) : text(value) {}  // NOLINT
  FindingValue(std::int64_t value) : number(value) {}      // NOLINT

  std::string text;
  std::int64_t number = 0;
};

struct Finding {
  Severity severity = Severity::kError;
  std::uint64_t line = 0;  // 0: the source as a whole
  MessageId message = MessageId::kFailure;
  std::vector<FindingValue> values;
};

/// The finding's message with its values in place.
std::string FindingText(const Finding& finding);

/// The check's form: "SOURCE:LINE: SEVERITY: TEXT", or without a line
/// "SOURCE: SEVERITY: TEXT".
std::string CheckLine(const std::string& source, const Finding& finding);

/// The form of a refused run's report: "Line N: TEXT" where the message
/// names its line, else the text.
std::string ReportText(const Finding& finding);

/// Where findings go as the run makes them: a check prints each at once,
/// so that the findings of a large file need no memory.
class FindingSink {
 public:
  /// Takes a finding; false asks the run to stop, where the sink can't go
  /// on (its channel failed).
  virtual bool Take(const Finding& finding) = 0;

 protected:
  ~FindingSink() = default;
};

/// The worst of a file's findings: what a check says of its conversion.
enum class Verdict {
  kClean,    // the conversion would succeed, and nothing looks wrong
  kWarned,   // it would succeed, but the source is probably not as labelled
  kRefused,  // it would be refused (or the source can't be read)
};

/// What became of one file.
struct Outcome {
  /// How the source was read and why; none where it was not decided (an
  /// empty source, a label the system can't read).
  std::optional<Reading> reading;
  Verdict verdict = Verdict::kClean;
  /// The first error: what refuses the conversion.
  std::optional<Finding> refusal;
  /// In place: the conversion was the source's own bytes, and the file was
  /// left as it was.
  bool unchanged = false;
  /// A file operation failed on it (a check goes on to the next file).
  bool failed = false;
  /// Its warnings, the first kMostWarnings: what a conversion that succeeds
  /// tells on standard error.
  std::vector<Finding> warnings;
  static constexpr std::size_t kMostWarnings = 16;
  /// The bytes read of the source, and of the document written (or, by a
  /// check, that would be).
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
};

}  // namespace recodex
