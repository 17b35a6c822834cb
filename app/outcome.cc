/*
 * Turns a finding into text: FindingText fills in the message, and CheckLine and ReportText put
 * the place around it.
 */
#include "app/outcome.h"

#include "failure/format.h"
#include "platform/os.h"

namespace recodex {

std::string FindingText(const Finding& finding) {
  std::vector<FormatArg> args;
  args.reserve(finding.values.size());
  for (const FindingValue& value : finding.values) {
    FormatArg arg(std::string_view(value.text));
    // Both are set, since a FindingValue does not tell which of the two it holds.
    arg.number = value.number;
    args.push_back(arg);
  }
  return FormatString(MessageOf(finding.message).text, args);
}

std::string CheckLine(const std::string& source, const Finding& finding) {
  std::string line = ShownName(source);
  if (finding.line > 0) line += ":" + std::to_string(finding.line);
  line += ": ";
  // Indexed by the enum's value, so the names must keep Severity's order: kNote 0, kWarning 1,
  // kError 2.
  line += kSeverityNames[static_cast<int>(finding.severity)];
  line += ": ";
  line += FindingText(finding);
  return line;
}

std::string ReportText(const Finding& finding) {
  std::string text = FindingText(finding);
  if (!MessageOf(finding.message).report_names_line) return text;
  const FormatArg args[] = {static_cast<std::int64_t>(finding.line),
                            std::string_view(text)};
  return FormatString(kReportLineFormat, args);
}

}  // namespace recodex
