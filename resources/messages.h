// The lines the program prints on standard output.
#pragma once

#include <string_view>

namespace recodex {

inline constexpr std::string_view kRunningLine = "Running...";
inline constexpr std::string_view kSourceLabel = "Source: ";
inline constexpr std::string_view kDestinationLabel = "Destination: ";
inline constexpr std::string_view kToFormatLabel = "ToFormat: ";
inline constexpr std::string_view kMissingSourceLine =
    "Error: Source file does not exist";
inline constexpr std::string_view kUsageLines[] = {
    "Enter parameters:",
    "Recodex INPUTFILE --output OUTPUTFILE",
    "     [--ToFormat UTF-8|Latin1]",
    "",
    " Recodex converts an XML file from one encoding",
    " to the other.",
};
/// What --help prints after the usage text: what that does not show. The
/// target names follow kHelpTargetsLine, one encoding a line.
inline constexpr std::string_view kHelpLines[] = {
    "",
    "Options (option words in any case):",
    "  -o, --output FILE, --output=FILE",
    "        the output file; - is standard output; the input file itself",
    "        (under any spelling) converts it in place",
    "  -t, --toformat NAME, --toformat=NAME",
    "        the target encoding, utf-8 when not given; NAME in any case:",
};
inline constexpr std::string_view kHelpTargetIndent = "          ";
inline constexpr std::string_view kHelpTailLines[] = {
    "  -q, --quiet     no console lines when the run succeeds",
    "  -h, --help      this text",
    "  -V, --version   the version",
    "  INPUTFILE       the one file to convert; - is standard input",
};
/// The start of the line on standard error that refuses a command line
/// with more than one source; the names follow, each in double quotes.
inline constexpr std::string_view kManySourcesLine =
    "Error: more than one source file:";
/// The line on standard error that refuses an unknown --toformat value:
/// this, the value in double quotes, then kKnownTargets and the targets.
inline constexpr std::string_view kUnknownTargetLine =
    "Error: unknown target encoding ";
inline constexpr std::string_view kKnownTargets = "; the targets are ";
/// The line printed when memory runs out before failures can be raised:
/// the run-time error number and the place it was detected.
inline constexpr std::string_view kRunErrorFormat =
    "Runtime error %d at %p\r\n";
/// Put before the version number by --version.
inline constexpr std::string_view kVersionPrefix = "recodex ";

}  // namespace recodex
