// The command line: its parameters and the settings read from them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/encoding.h"

namespace recodex {

/// Splits a whole command line into its parameters, the program as invoked
/// first. Blanks and control bytes separate parameters; a double quote opens
/// a stretch in which they don't, and is dropped; two double quotes in a row
/// add nothing.
std::vector<std::string> SplitParams(std::string_view command_line);

/// The parameters after the program's own name: from the whole command
/// line where the system keeps one, else argv[1..] without its empty
/// entries.
std::vector<std::string> ProgramParams(int argc, char** argv);

/// Takes one apostrophe off each end of `value`, after lower-casing it when
/// `fold_case` is set.
std::string CleanParam(std::string_view value, bool fold_case);

/// The source or destination that stands for standard input or output.
inline constexpr std::string_view kStandardStream = "-";

struct Settings {
  std::string source_file;
  std::string dest_file;
  Encoding to_format = Encoding::kUtf8;
  bool quiet = false;  // no console lines when the run succeeds
  /// Every source name given, in order; a run takes exactly one.
  std::vector<std::string> sources;
  /// The last --toformat value, when it names no target.
  std::string unknown_target;
};

/// The target that a --toformat value (lower-cased) names in the table of
/// encodings: the names its sources are labelled with.
std::optional<Encoding> ParseTargetEncoding(std::string_view value);

/// The target's own name, which the echo line shows: "utf-8", "latin1" or
/// "windows-1252".
std::string_view EncodingName(Encoding encoding);

/// Reads the settings from the parameters (ProgramParams).
/// "--output=FILE" and "--toformat=NAME" (the option word in any case) take
/// the value after the "="; "-o", "-t" and other words that begin with
/// "--output" or "--toformat" (any case) take the next parameter; a
/// missing value is empty, and an empty target means UTF-8. "--quiet" (any
/// case) or "-q" as a parameter of its own sets `quiet`. Every other
/// parameter is a source. An option given twice: the last one wins. Paths
/// are lower-cased only where the file system ignores case.
Settings ReadSettings(const std::vector<std::string>& params);

/// A request that replaces the run: --help or --version as a parameter of
/// its own (any case), or -h or -V; the first of them.
enum class Request { kNone, kHelp, kVersion };
Request FindRequest(const std::vector<std::string>& params);

}  // namespace recodex
