// The command line: its parameters and the settings read from them.
#pragma once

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
};

/// The target that a --toformat value (lower-cased) names in the table of
/// encodings; any value it does not know means UTF-8.
Encoding ParseTargetEncoding(std::string_view value);

/// The target's own name, which the echo line shows: "utf-8", "latin1" or
/// "windows-1252".
std::string_view EncodingName(Encoding encoding);

/// Reads the settings from the parameters (ProgramParams). "--output..." and
/// "--toformat..." (any case) take the next parameter as their value;
/// "--quiet" (any case) as a parameter of its own sets `quiet`; every other
/// parameter is the source; the last one given wins. Paths are
/// lower-cased only where the file system ignores case.
Settings ReadSettings(const std::vector<std::string>& params);

/// A request that replaces the run: --help or --version as a parameter of
/// its own (any case), the first of them.
enum class Request { kNone, kHelp, kVersion };
Request FindRequest(const std::vector<std::string>& params);

}  // namespace recodex
