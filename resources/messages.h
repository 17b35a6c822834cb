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
/// Why a file of many (--in-place, --check) is not taken, after its name.
inline constexpr std::string_view kMissingSourceReason =
    "Source file does not exist.";
inline constexpr std::string_view kFolderReason =
    "a folder, which is not converted: folders are not walked.";
inline constexpr std::string_view kStdInputInPlaceReason =
    "standard input can't be converted in place.";
/// The line at the end of --in-place: the counts of files converted and
/// not.
inline constexpr std::string_view kBatchSummaryFormat =
    "%d converted, %d refused";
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
    "  --eol crlf|lf|keep, --eol=crlf|lf|keep",
    "        the line ends written: CR LF when not given, LF, or each as it",
    "        stands",
    "  -i, --in-place FILE...",
    "        converts each file in place, one after the other; a line on",
    "        standard error for each one that is not, and the counts at the",
    "        end; exit 1 when any is not",
    "  --check FILE...",
    "        reads each file as its conversion would and writes nothing;",
    "        prints FILE:LINE: notes, errors and warnings; exit 1 when a",
    "        conversion would be refused, 3 when one has warnings",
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
/// The line that refuses an unknown --eol value: this, the value in double
/// quotes, then kKnownLineEnds.
inline constexpr std::string_view kUnknownLineEndsLine =
    "Error: unknown line ends ";
inline constexpr std::string_view kKnownLineEnds =
    "; the forms are crlf, lf and keep";
/// The lines that refuse --output with --in-place or --check.
inline constexpr std::string_view kInPlaceWithOutputLine =
    "Error: --in-place takes no --output: each file is written in its own "
    "place";
inline constexpr std::string_view kCheckWithOutputLine =
    "Error: --check writes nothing, so it takes no --output";
/// The line printed when memory runs out before failures can be raised:
/// the run-time error number and the place it was detected.
inline constexpr std::string_view kRunErrorFormat =
    "Runtime error %d at %p\r\n";
/// Put before the version number by --version.
inline constexpr std::string_view kVersionPrefix = "recodex ";

}  // namespace recodex
