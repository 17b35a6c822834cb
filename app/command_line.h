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

/// `value` lower-cased when `fold_case` is set, with one apostrophe taken
/// off each end where `take_apostrophes` (ParamsComeFromTheShell says where).
std::string CleanParam(std::string_view value, bool fold_case,
                       bool take_apostrophes);

/// The source or destination that stands for standard input or output.
inline constexpr std::string_view kStandardStream = "-";

/// A request that replaces the run: --help or --version (or -h, -V).
enum class Request { kNone, kHelp, kVersion };

/// A parameter that is an option's word, or begins as one, and that the
/// table does not take.
struct OptionSlip {
  enum class Kind {
    kUnknown,       // no option has that word or begins so
    kAmbiguous,     // more than one option begins so
    kTakesNoValue,  // a flag given a value after "="
    kFileLike,      // short options that are rather a file's name ("-a.xml")
  };
  Kind kind;
  std::string word;  // the word as given, without its value
  /// kUnknown: the option it was probably meant for, or empty;
  /// kAmbiguous: the options it begins.
  std::string known;
};

struct Settings {
  std::string source_file;
  std::string dest_file;
  bool output_given = false;  // --output, even with an empty value
  Encoding to_format = Encoding::kUtf8;
  LineEnds line_ends = LineEnds::kCrLf;
  bool quiet = false;  // no console lines when the run succeeds
  /// --in-place: every source is converted in place, --jobs at once.
  bool in_place = false;
  /// --check: every source is read as a conversion would read it, and
  /// nothing is written.
  bool check = false;
  /// Every source name given, in order; a single run takes exactly one.
  std::vector<std::string> sources;
  /// --files0-from: the file ("-": standard input) whose NUL-ended names
  /// --in-place or --check take after `sources`.
  std::optional<std::string> files0_from;
  /// --recursive: a folder among the sources is walked.
  bool recursive = false;
  /// --include, each one given: the patterns of the names a walk takes
  /// (GlobMatches); none: *.xml in any case.
  std::vector<std::string> include;
  /// --jobs: how many files --in-place or --check takes at once; none: as
  /// many as the processors the run may use.
  std::optional<unsigned> jobs;
  /// The last --jobs value, when it is no count (ParseJobs).
  std::optional<std::string> unknown_jobs;
  /// --report json: an object per file on standard output.
  bool report = false;
  /// The last --report value, when it names no form of report.
  std::optional<std::string> unknown_report;
  /// --from: how to read every source (lower case; kFromAuto by its bytes),
  /// whatever its label says; empty to read it as XML does.
  std::string from;
  /// --fix-double-encoding: text encoded twice is undone where it plainly
  /// is that.
  bool fix_double_encoding = false;
  /// The last --from value, when it can name no encoding.
  std::optional<std::string> unknown_from;
  /// The last --toformat value, when it names no target.
  std::string unknown_target;
  /// The last --eol value, when it names no form of line ends.
  std::string unknown_line_ends;
  /// --bom: a UTF-8 output starts with a byte order mark.
  bool bom = false;
  /// The first --help or --version.
  Request request = Request::kNone;
  /// The first parameter that looks like an option and is none; nothing is
  /// run then.
  std::optional<OptionSlip> slip;
};

/// The form of line ends that an --eol value (lower-cased) names: "crlf",
/// "lf" or "keep".
std::optional<LineEnds> ParseLineEnds(std::string_view value);
/// The most files --jobs takes at once.
inline constexpr unsigned kMostJobs = 256;

/// The count a --jobs value gives: digits, 1 to kMostJobs.
std::optional<unsigned> ParseJobs(std::string_view value);

/// The forms of line ends that --eol takes, for a message: "crlf, lf and
/// keep".
std::string KnownLineEnds();

/// The target that a --toformat value (lower-cased) names in the table of
/// encodings: the names its sources are labelled with.
std::optional<Encoding> ParseTargetEncoding(std::string_view value);

/// The target's own name, which the echo line shows: "utf-8", "latin1" or
/// "windows-1252".
std::string_view EncodingName(Encoding encoding);

/// Reads the settings from the parameters (ProgramParams) by the table of
/// options (resources/options.h), as GNU programs do (getopt_long): a long
/// option's word in any case, or a start of it that no other option has;
/// its value after "=" or as the next parameter; short options bundled
/// ("-qi"), a value after one ("-ofile", "-o=file", "-o file"); "--" ends
/// the options. Every other parameter is a source, and a parameter that
/// begins with "-" (but "-" itself) and names no option is a slip. A
/// valued option last gets an empty value, and an empty target means UTF-8,
/// an empty form crlf. An option given twice: the last one wins. Paths are
/// lower-cased only where the file system ignores case. One command line
/// at a time: getopt_long keeps its place in globals.
Settings ReadSettings(const std::vector<std::string>& params);

/// The request of ReadSettings: the first --help or --version.
Request FindRequest(const std::vector<std::string>& params);

/// The synopsis that --help opens with: each form of the command line, and
/// the options it takes.
std::vector<std::string> SynopsisLines();

/// The lines --help prints after the synopsis: each option of the table
/// with its value and its help, the names of every target, and what is not
/// an option.
std::vector<std::string> OptionHelpLines();

}  // namespace recodex
