// The command line: its parameters and the settings read from them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/encoding.h"
#include "encoding/scan.h"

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
  bool output_given = false;  // --output, even with an empty value
  Encoding to_format = Encoding::kUtf8;
  LineEnds line_ends = LineEnds::kCrLf;
  bool quiet = false;  // no console lines when the run succeeds
  /// --in-place: every source is converted in place, one after the other.
  bool in_place = false;
  /// --check: every source is read as a conversion would read it, and
  /// nothing is written.
  bool check = false;
  /// Every source name given, in order; a single run takes exactly one.
  std::vector<std::string> sources;
  /// The last --toformat value, when it names no target.
  std::string unknown_target;
  /// The last --eol value, when it names no form of line ends.
  std::string unknown_line_ends;
};

/// The form of line ends that an --eol value (lower-cased) names: "crlf",
/// "lf" or "keep".
std::optional<LineEnds> ParseLineEnds(std::string_view value);
/// The forms of line ends that --eol takes, for a message: "crlf, lf and
/// keep".
std::string KnownLineEnds();

/// The target that a --toformat value (lower-cased) names in the table of
/// encodings: the names its sources are labelled with.
std::optional<Encoding> ParseTargetEncoding(std::string_view value);

/// The target's own name, which the echo line shows: "utf-8", "latin1" or
/// "windows-1252".
std::string_view EncodingName(Encoding encoding);

/// Reads the settings from the parameters (ProgramParams), by the options
/// of the table (resources/options.h).
/// "--output=FILE", "--toformat=NAME" and "--eol=FORM" (the option word in
/// any case) take the value after the "="; "-o", "-t" and other words that
/// begin with "--output", "--toformat" or "--eol" (any case) take the next
/// parameter; a missing value is empty, and an empty target means UTF-8, an
/// empty form crlf. "--quiet", "--in-place" and "--check" (any case), or
/// "-q" and "-i", as parameters of their own set `quiet`, `in_place` and
/// `check`. Every other parameter is a source. An option given twice: the
/// last one wins. Paths are lower-cased only where the file system ignores
/// case.
Settings ReadSettings(const std::vector<std::string>& params);

/// A request that replaces the run: --help or --version as a parameter of
/// its own (any case), or -h or -V; the first of them.
enum class Request { kNone, kHelp, kVersion };
Request FindRequest(const std::vector<std::string>& params);

/// The lines --help prints after the usage text: each option of the table
/// with its value and its help, the names of every target, and what is not
/// an option.
std::vector<std::string> OptionHelpLines();

}  // namespace recodex
