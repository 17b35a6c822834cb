#include "app/batch.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "app/check.h"
#include "app/conversion.h"
#include "app/program.h"
#include "failure/failure.h"
#include "failure/format.h"
#include "failure/report.h"
#include "platform/os.h"
#include "resources/messages.h"

namespace recodex {
namespace {

// Why `source` is not taken at all; empty when it is.
std::string_view Unfit(Os& os, const std::string& source, bool in_place) {
  if (source == kStandardStream) {
    return in_place ? kStdInputInPlaceReason : std::string_view();
  }
  switch (os.KindOf(source)) {
    case PathKind::kNothing:
      return kMissingSourceReason;
    case PathKind::kFolder:
      return kFolderReason;
    case PathKind::kRegular:
    case PathKind::kOther:
      break;
  }
  return {};
}

// "SOURCE: reason" on standard error.
void TellStdError(Os& os, const std::string& source, std::string_view reason) {
  std::string line = source;
  line += ": ";
  line += reason;
  line += "\r\n";
  os.WriteStdError(line.data(), line.size());
}

}  // namespace

int ConvertEachInPlace(const Settings& settings, const RunContext& context) {
  Os& os = context.os;
  std::int64_t converted = 0;
  std::int64_t refused = 0;
  // The settings of one file's run: not a copy of all the names.
  Settings one;
  one.to_format = settings.to_format;
  one.line_ends = settings.line_ends;
  one.quiet = true;
  for (const std::string& source : settings.sources) {
    std::string reason(Unfit(os, source, true));
    if (reason.empty()) {
      one.source_file = one.dest_file = source;
      try {
        ConvertFile(one, context);
        ++converted;
        continue;
      } catch (const Exception& failure) {
        reason = failure.Message();
        reason += EndMark(reason);
      }
    }
    ++refused;
    TellStdError(os, source, reason);
  }
  if (!settings.quiet) {
    char line[64];
    const std::size_t size = FormatText(line, sizeof line, kBatchSummaryFormat,
                                        {converted, refused});
    os.WriteStdError(line, size);
    os.WriteStdError("\r\n", 2);
  }
  return refused == 0 ? kExitSuccess : kExitFailure;
}

int CheckEach(const Settings& settings, const RunContext& context,
              Console& console) {
  Verdict worst = Verdict::kClean;
  for (const std::string& source : settings.sources) {
    Verdict verdict = Verdict::kRefused;
    if (std::string_view reason = Unfit(context.os, source, false);
        !reason.empty()) {
      PrintFinding(console, source, 0, "error", reason);
    } else {
      verdict = CheckSource(settings, source, context, console);
    }
    if (verdict > worst) worst = verdict;
  }
  switch (worst) {
    case Verdict::kClean:
      return kExitSuccess;
    case Verdict::kWarned:
      return kExitWarned;
    case Verdict::kRefused:
      break;
  }
  return kExitFailure;
}

}  // namespace recodex
