/*
 * Runs the real conversion, ConvertSource, into a destination that writes no file, so a check
 * meets what a conversion would, and turns a failed read or allocation into one last finding.
 */
#include "app/check.h"

#include "app/input.h"
#include "failure/failure.h"
#include "textfile/destination_file.h"

namespace recodex {
namespace {

// A check writes nothing, and can't take back what it printed: its
// document is never written again.
class Nowhere final : public Destination {
 public:
  TextSink& text() override { return discard_; }
  std::uint64_t given() const { return discard_.given(); }
  bool can_start_over() const override { return false; }
  void StartOver() override {}

 private:
  Discard discard_;
};

}  // namespace

Outcome CheckSource(const Settings& settings, const std::string& source,
                    const RunContext& context, FindingSink& findings) {
  // Both are declared outside the try because their byte counts are read after a failure too.
  Input input(context.os, context.files);
  Nowhere nowhere;
  Outcome outcome;
  try {
    input.Open(source);
    outcome = ConvertSource(input, nowhere, settings, &findings);
    input.Close();
  } catch (const EInOutError& failure) {
    findings.Take(
        {Severity::kError, 0, MessageId::kFailure, {failure.Message()}});
    // If Close raises, `outcome` already holds the finished conversion's verdict, which must not
    // stand.
    outcome.verdict = Verdict::kRefused;
    // CheckOne tests this before the verdict, so the file counts as failed, not refused.
    outcome.failed = true;
  } catch (const EHeapException& failure) {
    findings.Take(
        {Severity::kError, 0, MessageId::kFailure, {failure.Message()}});
    outcome.verdict = Verdict::kRefused;
    outcome.failed = true;
  }
  outcome.bytes_in = input.file().bytes_read();
  outcome.bytes_out = nowhere.given();
  return outcome;
}

}  // namespace recodex
