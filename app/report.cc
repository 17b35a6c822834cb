/*
 * Turns a file's record and a batch's counts into report lines, each a JSON object on a line of
 * its own. ReportLine takes its words from VerdictName, ReadAsName and WhyName, and its findings
 * from what FileRecord::Add kept. Without RECODEX_JSON_REPORT the two line functions give empty
 * strings, and WritesJsonReport tells the caller so beforehand.
 */
#include "app/report.h"

#ifdef RECODEX_JSON_REPORT
#include <nlohmann/json.hpp>
#endif

#include "encoding/encodings.h"
#include "encoding/utf8.h"
#include "resources/messages.h"

namespace recodex {

#ifdef RECODEX_JSON_REPORT
namespace {

using Json = nlohmann::ordered_json;

// One line of JSON; a message's bytes that are not UTF-8 (a label as
// written, say) replaced, never a line that a parser refuses.
std::string Line(const Json& object) {
  // The indent of -1 keeps the object on one line; line breaks inside strings are escaped, so the
  // one added here is the only one.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

}  // namespace
#endif

bool WritesJsonReport() {
#ifdef RECODEX_JSON_REPORT
  return true;
#else
  return false;
#endif
}

std::string_view VerdictName(FileVerdict verdict) {
  // Indexed by the enum's value: the names must stay in the order of FileVerdict, and a new
  // verdict needs its name at the same place.
  static constexpr std::string_view kNames[] = {
      "converted", "unchanged", "refused", "failed", "clean", "warned"};
  return kNames[static_cast<int>(verdict)];
}

void FileRecord::Add(const Finding& finding) {
  // Past the limit findings are only counted, which bounds the record's memory; ReportLine gives
  // the count.
  if (findings.size() < kMostFindings) {
    findings.push_back(finding);
  } else {
    ++left_out;
  }
}

std::string ReadAsName(const Reading& reading) {
  switch (reading.decoding) {
    case Decoding::kNone:
      return std::string(InfoOf(reading.text).name);
    case Decoding::kUtf16Le:
      return "utf-16le";
    case Decoding::kUtf16Be:
      return "utf-16be";
    case Decoding::kUtf32Le:
      return "utf-32le";
    case Decoding::kUtf32Be:
      return "utf-32be";
    case Decoding::kLines:
      return "utf-8+windows-1252";
    // Has no fixed name here, so the reading's own label is given.
    case Decoding::kSystem:
      break;
  }
  return reading.label;
}

std::string_view WhyName(ReadBecause why) {
  switch (why) {
    case ReadBecause::kByteOrderMark:
      return "mark";
    case ReadBecause::kLabel:
      return "label";
    case ReadBecause::kFrom:
      return "--from";
    // These three share one word in the report, "bytes".
    case ReadBecause::kFirstBytes:
    case ReadBecause::kNoLabel:
    case ReadBecause::kFromBytes:
      break;
  }
  return "bytes";
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Four digits for each three bytes, rounded up: 4 bytes reserve 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t k = 0; k < bytes.size(); k += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - k);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      // Shifted for missing bytes too, so that a short last group still fills 24 bits from the
      // top.
      group <<= 8;
      if (i < n) group |= static_cast<std::uint8_t>(bytes[k + i]);
    }
    for (std::size_t i = 0; i < 4; ++i) {
      // n bytes fill n + 1 digits, the rest is padding: "M" (0x4D) makes the group 0x4D0000, whose
      // first two digits are 19 and 16, giving "TQ==".
      text += i <= n ? kDigits[(group >> (18 - 6 * i)) & 63] : '=';
    }
  }
  return text;
}

#ifdef RECODEX_JSON_REPORT
std::string ReportLine(const FileRecord& record) {
  Json object;
  // A JSON string must be UTF-8, and Line would replace other bytes and lose the name; the second
  // key keeps them exactly.
  if (IsWellFormedUtf8(record.file)) {
    object["file"] = record.file;
  } else {
    object["file_base64"] = Base64(record.file);
  }
  if (record.reading) {
    object["read_as"] = ReadAsName(*record.reading);
    object["why"] = WhyName(record.reading->why);
  } else {
    // Null rather than left out, so that both keys are there in either case.
    object["read_as"] = nullptr;
    object["why"] = nullptr;
  }
  object["verdict"] = VerdictName(record.verdict);
  Json findings = Json::array();
  for (const Finding& finding : record.findings) {
    Json item;
    if (finding.line > 0) {
      item["line"] = finding.line;
    } else {
      item["line"] = nullptr;
    }
    item["severity"] = kSeverityNames[static_cast<int>(finding.severity)];
    item["message"] = FindingText(finding);
    findings.push_back(std::move(item));
  }
  object["findings"] = std::move(findings);
  if (record.left_out > 0) object["findings_left_out"] = record.left_out;
  object["bytes_in"] = record.bytes_in;
  object["bytes_out"] = record.bytes_out;
  return Line(object);
}

std::string SummaryLine(const Counts& counts, bool in_place) {
  static constexpr FileVerdict kInPlace[] = {
      FileVerdict::kConverted, FileVerdict::kUnchanged, FileVerdict::kRefused,
      FileVerdict::kFailed};
  static constexpr FileVerdict kChecked[] = {
      FileVerdict::kClean, FileVerdict::kWarned, FileVerdict::kRefused,
      FileVerdict::kFailed};
  Json summary;
  std::int64_t files = 0;
  // Both arrays need the same length, or the conditional would not yield an array to loop over.
  // The sum covers just these four verdicts; skipped links are not in it.
  for (FileVerdict verdict : in_place ? kInPlace : kChecked) {
    summary[std::string(VerdictName(verdict))] = counts[verdict];
    files += counts[verdict];
  }
  summary["files"] = files;
  summary["links_skipped"] = counts.links_skipped;
  Json object;
  object["summary"] = std::move(summary);
  return Line(object);
}
#else
// Never asked for: the run refuses --report without the library.
std::string ReportLine(const FileRecord&) { return {}; }
std::string SummaryLine(const Counts&, bool) { return {}; }
#endif

}  // namespace recodex
