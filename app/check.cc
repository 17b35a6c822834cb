#include "app/check.h"

#include "app/input.h"
#include "failure/failure.h"
#include "textfile/destination_file.h"

namespace recodex {
namespace {

// The check's findings, printed on the console as they come; a console
// that fails stops the check, and its failure is the run's, raised once
// the source is let go.
class PrintedFindings final : public FindingSink {
 public:
  PrintedFindings(Console& console, const std::string& source, bool quiet)
      : console_(console), source_(source), quiet_(quiet) {}

  bool Take(const Finding& finding) override {
    if (quiet_ && finding.severity == Severity::kNote) return true;
    if (!failure_.failed()) {
      failure_ = console_.WriteLine(CheckLine(source_, finding));
    }
    return !failure_.failed();
  }
  IoCode failure() const { return failure_; }

 private:
  Console& console_;
  const std::string& source_;
  bool quiet_;
  IoCode failure_;
};

// A check writes nothing, and can't take back what it printed: its
// document is never written again.
class Nowhere final : public Destination {
 public:
  TextSink& text() override { return discard_; }
  bool can_start_over() const override { return false; }
  void StartOver() override {}

 private:
  Discard discard_;
};

}  // namespace

void PrintFinding(Console& console, const std::string& source,
                  const Finding& finding) {
  Check(console.WriteLine(CheckLine(source, finding)), FileRole::kConsole);
}

Verdict CheckSource(const Settings& settings, const std::string& source,
                    const RunContext& context, Console& console) {
  PrintedFindings printed(console, source, settings.quiet);
  Input input(context.os, context.files);
  Verdict verdict;
  try {
    input.Open(source);
    Nowhere nowhere;
    verdict = ConvertSource(input, nowhere, settings, &printed).verdict;
    input.Close();
  } catch (const EInOutError& failure) {
    printed.Take(
        {Severity::kError, 0, MessageId::kFailure, {failure.Message()}});
    verdict = Verdict::kRefused;
  } catch (const EHeapException& failure) {
    printed.Take(
        {Severity::kError, 0, MessageId::kFailure, {failure.Message()}});
    verdict = Verdict::kRefused;
  }
  Check(printed.failure(), FileRole::kConsole);
  return verdict;
}

}  // namespace recodex
