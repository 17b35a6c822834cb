// The command line's options, each once: its names, its value, its help
// text and what completes its value. The parser, the help text and the
// tests that hold the manual and the shell completion to it all read this
// table; adding an option starts here.
#pragma once

#include <span>
#include <string_view>

namespace recodex {

enum class OptionId {
  kOutput,
  kToFormat,
  kFrom,
  kFixDoubleEncoding,
  kEol,
  kBom,
  kInPlace,
  kCheck,
  kFiles0From,
  kRecursive,
  kInclude,
  kJobs,
  kReport,
  kQuiet,
  kHelp,
  kVersion,
};

/// What an option's value is, and what completes it.
enum class ValueKind {
  kNone,      // a flag: no value
  kFile,      // a file name
  kTarget,    // a target's name: every name in the table of encodings
  kSource,    // how to read the source: auto, or a name as labels are read
  kPattern,   // a pattern of file names: nothing completes it
  kLineEnds,  // a form of line ends: kLineEndsNames
  kCount,     // a number: nothing completes it
  kReport,    // a report's form: kReportNames
};

/// The forms of the command line, as the synopsis shows them.
enum Form : unsigned {
  kSingleForm = 1,   // one file to another, or in place
  kInPlaceForm = 2,  // --in-place FILE...
  kCheckForm = 4,    // --check FILE...
};

struct OptionSpec {
  OptionId id;
  /// Its word, which is taken in any case ("--OUTPUT").
  std::string_view long_name;
  /// Its short word, taken as it is; empty where it has none.
  std::string_view short_name;
  ValueKind value;
  /// How the help names its value ("FILE"); a form of line ends is named
  /// by its forms.
  std::string_view value_name;
  /// What follows the option in the help where it takes operands.
  std::string_view operands;
  /// Its lines in the help, after its names.
  std::span<const std::string_view> help;
  /// The forms that take it, in brackets after what they need (the forms
  /// themselves and the requests take none).
  unsigned forms = 0;
  /// Words that users of other tools type for it, which it is not: their
  /// refusal names it.
  std::span<const std::string_view> typed_for_it = {};
};

/// The forms of line ends that --eol takes, in the order of LineEnds.
inline constexpr std::string_view kLineEndsNames[] = {"crlf", "lf", "keep"};
/// The forms of report that --report takes.
inline constexpr std::string_view kReportNames[] = {"json"};

inline constexpr std::string_view kOutputHelp[] = {
    "the output file; - is standard output; the input file itself",
    "(under any spelling) converts it in place"};
inline constexpr std::string_view kToFormatHelp[] = {
    "the target encoding, utf-8 when not given; NAME in any case:"};
inline constexpr std::string_view kFromHelp[] = {
    "reads the source as NAME, whatever its label says: a name as labels",
    "are read (utf-8, latin1, windows-1252, utf-16, ...), or auto: by its",
    "bytes alone (a byte order mark, else UTF-8 where all of the text is,",
    "else each line as UTF-8 where it is, else as Windows-1252)"};
inline constexpr std::string_view kFixDoubleEncodingHelp[] = {
    "undoes UTF-8 text encoded twice (read once more as Windows-1252):",
    "a file's whole text where all of it undoes, else each line whose",
    "suspects all undo to plausible letters, again while they do; says",
    "what it mended"};
inline constexpr std::string_view kEolHelp[] = {
    "the line ends written: CR LF when not given, LF, or each as it", "stands"};
inline constexpr std::string_view kInPlaceHelp[] = {
    "converts each file in place, --jobs at once; a line on",
    "standard error for each one that is not, and the counts at the",
    "end; exit 1 when any is not"};
inline constexpr std::string_view kBomHelp[] = {
    "starts a UTF-8 output with a byte order mark, for the programs that",
    "want one"};
inline constexpr std::string_view kCheckHelp[] = {
    "reads each file as its conversion would and writes nothing;",
    "prints FILE:LINE: notes, errors and warnings; exit 1 when a",
    "conversion would be refused, 3 when one has warnings"};
inline constexpr std::string_view kFiles0FromHelp[] = {
    "with --in-place or --check, also each file named in FILE (- is",
    "standard input), each name ended by a NUL byte, as find -print0 and",
    "other tools write them: for more files than a command line holds"};
inline constexpr std::string_view kRecursiveHelp[] = {
    "with --in-place or --check, walks each folder among the files, in",
    "name order: its files named *.xml (in any case); links are not",
    "followed, and .git, .hg and .svn are not entered"};
inline constexpr std::string_view kIncludeHelp[] = {
    "with --recursive, the files a walk takes are those whose names match",
    "GLOB (* any run, ? one character, [...] one of them) instead of *.xml;",
    "repeated, those that match any"};
inline constexpr std::string_view kJobsHelp[] = {
    "with --in-place or --check, N files at once (1 or more); the lines,",
    "the report and the counts are those of one at a time, in the same",
    "order; when not given, as many as the processors the run may use"};
inline constexpr std::string_view kReportHelp[] = {
    "with --in-place or --check, a JSON object per file on standard",
    "output, one a line, then one with the counts; the check's lines go",
    "to standard error then"};
inline constexpr std::string_view kQuietHelp[] = {
    "no console lines when the run succeeds"};
inline constexpr std::string_view kHelpHelp[] = {"this text"};
inline constexpr std::string_view kVersionHelp[] = {"the version"};
inline constexpr std::string_view kTypedForCheck[] = {"--dry-run", "--dryrun"};

inline constexpr OptionSpec kOptions[] = {
    {OptionId::kOutput, "--output", "-o", ValueKind::kFile, "FILE", "",
     kOutputHelp},
    {OptionId::kToFormat, "--toformat", "-t", ValueKind::kTarget, "NAME", "",
     kToFormatHelp, kSingleForm | kInPlaceForm | kCheckForm},
    {OptionId::kFrom, "--from", "-f", ValueKind::kSource, "NAME", "", kFromHelp,
     kSingleForm | kInPlaceForm | kCheckForm},
    {OptionId::kFixDoubleEncoding, "--fix-double-encoding", "",
     ValueKind::kNone, "", "", kFixDoubleEncodingHelp,
     kSingleForm | kInPlaceForm | kCheckForm},
    {OptionId::kEol, "--eol", "", ValueKind::kLineEnds, "", "", kEolHelp,
     kSingleForm | kInPlaceForm},
    {OptionId::kBom, "--bom", "", ValueKind::kNone, "", "", kBomHelp,
     kSingleForm | kInPlaceForm},
    {OptionId::kInPlace, "--in-place", "-i", ValueKind::kNone, "", "FILE...",
     kInPlaceHelp},
    {OptionId::kCheck, "--check", "", ValueKind::kNone, "", "FILE...",
     kCheckHelp, 0, kTypedForCheck},
    {OptionId::kFiles0From, "--files0-from", "", ValueKind::kFile, "FILE", "",
     kFiles0FromHelp, kInPlaceForm | kCheckForm},
    {OptionId::kRecursive, "--recursive", "-r", ValueKind::kNone, "", "",
     kRecursiveHelp, kInPlaceForm | kCheckForm},
    {OptionId::kInclude, "--include", "", ValueKind::kPattern, "GLOB", "",
     kIncludeHelp, kInPlaceForm | kCheckForm},
    {OptionId::kJobs, "--jobs", "-j", ValueKind::kCount, "N", "", kJobsHelp,
     kInPlaceForm | kCheckForm},
    {OptionId::kReport, "--report", "", ValueKind::kReport, "", "", kReportHelp,
     kInPlaceForm | kCheckForm},
    {OptionId::kQuiet, "--quiet", "-q", ValueKind::kNone, "", "", kQuietHelp,
     kSingleForm | kInPlaceForm | kCheckForm},
    {OptionId::kHelp, "--help", "-h", ValueKind::kNone, "", "", kHelpHelp},
    {OptionId::kVersion, "--version", "-V", ValueKind::kNone, "", "",
     kVersionHelp},
};

/// The synopsis's lines: what each form needs, then in brackets each option
/// that the form takes (OptionSpec::forms).
struct FormSpec {
  std::string_view needs;
  unsigned form;
};
inline constexpr FormSpec kForms[] = {
    {"INPUTFILE -o|--output OUTPUTFILE", kSingleForm},
    {"-i|--in-place FILE...", kInPlaceForm},
    {"--check FILE...", kCheckForm},
    {"-h|--help", 0},
    {"-V|--version", 0},
};

/// The help's rows for what is not an option.
struct OperandSpec {
  std::string_view name;
  std::span<const std::string_view> help;
};
inline constexpr std::string_view kInputFileHelp[] = {
    "the one file to convert; - is standard input"};
inline constexpr std::string_view kEndOfOptionsHelp[] = {
    "ends the options: what follows is a file, though it begins with -"};
inline constexpr OperandSpec kOperands[] = {{"INPUTFILE", kInputFileHelp},
                                            {"--", kEndOfOptionsHelp}};

/// The help's heading of the options.
inline constexpr std::string_view kOptionsHeading =
    "Options (words in any case, or a start of one that no other has):";

}  // namespace recodex
