// The report for scripts: one JSON object a line for each file of a batch
// or a check, then one with the counts (JSON Lines).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/outcome.h"
#include "xml/declaration.h"

namespace recodex {

/// What became of a file, as the report and the counts name it.
enum class FileVerdict {
  kConverted,
  kUnchanged,  // in place: its own conversion, left as it was
  kRefused,    // not converted: what it holds refuses it (or it is unfit)
  kFailed,     // a file operation failed on it
  kClean,      // checked: its conversion would succeed, nothing looks wrong
  kWarned,     // checked: it would succeed, with warnings
};

/// The verdict's name in the report: "converted", "unchanged", ...
std::string_view VerdictName(FileVerdict verdict);

/// A file's object in the report.
struct FileRecord {
  std::string file;  // as given or found
  std::optional<Reading> reading;
  FileVerdict verdict = FileVerdict::kRefused;
  /// Its findings, the first kMostFindings of them; `left_out` counts the
  /// rest.
  std::vector<Finding> findings;
  std::uint64_t left_out = 0;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;

  static constexpr std::size_t kMostFindings = 1000;
  /// Keeps `finding`, or counts it as left out.
  void Add(const Finding& finding);
};

/// The counts of a batch or a check, by verdict.
struct Counts {
  std::int64_t of[6] = {};
  std::int64_t links_skipped = 0;
  std::int64_t not_reached = 0;

  std::int64_t& operator[](FileVerdict verdict) {
    return of[static_cast<int>(verdict)];
  }
  std::int64_t operator[](FileVerdict verdict) const {
    return of[static_cast<int>(verdict)];
  }
};

/// How the report names the way a source was read: "utf-8",
/// "windows-1252", "utf-16le", ..., or the label the system's converter
/// reads.
std::string ReadAsName(const Reading& reading);
/// What decided it: "mark", "label", "bytes" or "--from".
std::string_view WhyName(ReadBecause why);

/// Whether this build writes the report (it is built with the JSON
/// library).
bool WritesJsonReport();

/// The file's line of the report, ended by LF: "file" where the name is
/// UTF-8, else "file_base64"; "read_as" and "why" (null where the source
/// was not read); "verdict"; "findings", each with "line" (null for the
/// file as a whole), "severity" and "message"; "findings_left_out" where
/// some are; "bytes_in", "bytes_out".
std::string ReportLine(const FileRecord& record);

/// The last line: {"summary": {...}}, the count of every verdict that
/// `in_place` or a check gives, and of the links skipped.
std::string SummaryLine(const Counts& counts, bool in_place);

/// `bytes` in base64 (RFC 4648, with padding).
std::string Base64(std::string_view bytes);

}  // namespace recodex
