// The command line: its parameters and the settings read from them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace recodex {

/// Splits a whole command line into its parameters, the program as invoked
/// first. Blanks and control bytes separate parameters; a double quote opens
/// a stretch in which they don't, and is dropped; two double quotes in a row
/// add nothing.
std::vector<std::string> SplitParams(std::string_view command_line);

/// Parameters 1 to N: from the whole command line where the system keeps
/// one, else argv[1..] without its empty entries.
std::vector<std::string> ProgramParams(int argc, char** argv);

/// `text` with A to Z lower-cased; every other byte unchanged.
std::string AsciiLower(std::string_view text);

/// Takes one apostrophe off each end of `value`, after lower-casing it when
/// `fold_case` is set.
std::string CleanParam(std::string_view value, bool fold_case);

struct Settings {
  std::string source_file;
  std::string dest_file;
  std::string to_format;  // "utf-8" or "latin1" once read
};

/// Reads the settings from parameters 1 to N. "--output..." and
/// "--toformat..." (any case) take the next parameter as their value; every
/// other parameter is the source; the last one given wins. Paths are
/// lower-cased only where the file system ignores case.
Settings ReadSettings(const std::vector<std::string>& params);

/// A request that replaces the run: --help or --version as a parameter of
/// its own (any case), the first of them.
enum class Request { kNone, kHelp, kVersion };
Request FindRequest(const std::vector<std::string>& params);

}  // namespace recodex
