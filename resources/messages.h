// The program's own texts: the lines it prints, and what its findings say.
#pragma once

#include <string_view>

namespace recodex {

/// What a finding about a source says. Its text is in kFindingMessages,
/// with FormatText's placeholders (%s, %d, %x) for its values.
enum class MessageId {
  // How the source is read, and why (notes).
  kReadByMark,
  kReadByFirstBytes,
  kReadThroughSystem,
  kReadAsUtf8ByMark,
  kReadAsUtf8ByLabel,
  kReadAsUtf8Unlabelled,
  kReadAsLatin1ByLabel,
  kReadAsLatin1Unlabelled,
  kReadByFrom,
  kReadByBytes,
  kReadByLines,
  kEmpty,
  kEndsAtSub,
  // What refuses the conversion (errors).
  kTextAfterSub,
  kUnsupportedEncoding,
  kUnterminatedDeclaration,
  kMisplacedDeclaration,
  kRefusedCharacter,
  kInvalidBytes,
  // What the bytes say against the label, --from or the first block.
  kFromContradictsStart,
  kLabelContradictsStart,
  kNotUtf8UnderLabel,
  kNotUtf8UnderMark,
  kNotUtf8UnderFrom,
  kNotUtf8PastWindow,
  kUtf8UnderLatin1Label,
  kMixedLines,
  // Text encoded twice, and characters an earlier reading lost (warnings).
  kTwiceEncoded,
  kTwiceEncodedLines,
  kMendedTwiceEncoded,
  kUndoneWholeText,
  kUndoneWholeTextTimes,
  kTwiceEncodedWhole,
  kTwiceEncodedWholeTimes,
  kTwiceEncodedWholeStream,
  kReplacementCharacter,
  kReplacementCharacters,
  // Lines of both kinds under a Latin1 label or none (errors).
  kMixedUnderLatin1Label,
  kMixedUnlabelled,
  // A file of many that is not taken, or a failed file operation.
  kMissingSource,
  kFolder,
  kStdInputInPlace,
  kFailure,
};

struct FindingMessage {
  MessageId id;
  std::string_view text;
  /// Whether the report of a refused run names the finding's line ("Line
  /// N: ..."); a finding about the source as a whole does not.
  bool report_names_line;
};

inline constexpr FindingMessage kFindingMessages[] = {
    {MessageId::kReadByMark, "read as %s, %s, by its byte order mark", false},
    {MessageId::kReadByFirstBytes,
     "read as %s, %s, by its first bytes, which are \"<\" in it", false},
    {MessageId::kReadThroughSystem,
     "read as %s through the system's converter, as its label says", false},
    {MessageId::kReadAsUtf8ByMark, "read as UTF-8, by its byte order mark",
     false},
    {MessageId::kReadAsUtf8ByLabel, "read as UTF-8, as its label \"%s\" says",
     false},
    {MessageId::kReadAsUtf8Unlabelled,
     "read as UTF-8: it has no label, and all of its text is UTF-8", false},
    {MessageId::kReadAsLatin1ByLabel,
     "read as Windows-1252, the Latin1 code page, as its label \"%s\" says",
     false},
    {MessageId::kReadAsLatin1Unlabelled,
     "read as Windows-1252, the Latin1 code page: it has no label, and its "
     "text is not all UTF-8",
     false},
    {MessageId::kReadByFrom, "read as %s, as --from says", false},
    {MessageId::kReadByBytes,
     "read as %s by its bytes, as --from auto asks: %s", false},
    {MessageId::kReadByLines,
     "read line by line, each line as UTF-8 where it is and as Windows-1252 "
     "where it is not, as --from auto asks: its text is not all UTF-8",
     false},
    {MessageId::kEmpty, "empty: converts to nothing", false},
    {MessageId::kEndsAtSub,
     "the text ends at an end-of-file byte (0x1A); only blanks and line ends "
     "follow it",
     false},
    {MessageId::kTextAfterSub,
     "more text follows the end-of-file byte (0x1A), which would drop it",
     true},
    {MessageId::kUnsupportedEncoding,
     "The source's encoding %s is not supported", false},
    {MessageId::kUnterminatedDeclaration,
     "The XML declaration has no end (?>) in the first %d KiB of the source",
     false},
    {MessageId::kMisplacedDeclaration,
     "an XML declaration stands here, not at the start; the source is not "
     "well-formed",
     true},
    // The character, the target's label, where it stands (kInAComment...)
    // and the way out (kWayOutFormat, or nothing).
    {MessageId::kRefusedCharacter,
     "U+%x cannot be written in %s, which has no byte for it, and %s takes no "
     "character reference%s",
     true},
    {MessageId::kInvalidBytes, "the source holds bytes that are not %s", true},
    // What the first bytes are, and the --from name.
    {MessageId::kFromContradictsStart,
     "the source starts with %s, but --from says %s", false},
    // What the first bytes are, the label as written, and a --from name.
    {MessageId::kLabelContradictsStart,
     "the source starts with %s, but its label says \"%s\"; --from %s reads "
     "it as its first bytes say",
     false},
    // The byte, and the label as written.
    {MessageId::kNotUtf8UnderLabel,
     "the byte %s is not UTF-8, but the label \"%s\" says UTF-8; --from "
     "windows-1252 reads the file as Windows-1252",
     true},
    {MessageId::kNotUtf8UnderMark,
     "the byte %s is not UTF-8, but the byte order mark says UTF-8; without "
     "the mark, --from windows-1252 reads the file as Windows-1252",
     true},
    {MessageId::kNotUtf8UnderFrom,
     "the byte %s is not UTF-8, but --from says UTF-8; --from windows-1252 "
     "reads the file as Windows-1252",
     true},
    {MessageId::kNotUtf8PastWindow,
     "the byte %s is not UTF-8, but the stream's first 64 KiB, by which it "
     "was read as UTF-8, are; --from windows-1252 reads it as Windows-1252",
     true},
    // The first character beyond ASCII, the label as written, and lower-cased.
    {MessageId::kUtf8UnderLatin1Label,
     "the text is UTF-8 (\"%s\"), but its label says %s; --from utf-8 reads "
     "it as UTF-8, --from %s as its label says",
     true},
    {MessageId::kMixedLines,
     "its lines mix UTF-8 and Windows-1252: %d read as UTF-8 and %d as "
     "Windows-1252, each by itself; this is the first read as %s",
     true},
    // The word as it stands, and as it reads undone.
    {MessageId::kTwiceEncoded,
     "\"%s\" looks encoded twice; --fix-double-encoding reads it as \"%s\"",
     true},
    // How many lines, and the first one's word as above.
    {MessageId::kTwiceEncodedLines,
     "%d of its lines look encoded twice, the first here: \"%s\"; "
     "--fix-double-encoding reads it as \"%s\"",
     true},
    {MessageId::kMendedTwiceEncoded,
     "mended the text encoded twice in %d of its lines, the first here: "
     "\"%s\" reads \"%s\"",
     true},
    // The first word changed, as it stood and as it reads undone.
    {MessageId::kUndoneWholeText,
     "its whole text was encoded twice; --fix-double-encoding read all of it "
     "undone, the first here: \"%s\" reads \"%s\"",
     true},
    // How many times, and the word as above.
    {MessageId::kUndoneWholeTextTimes,
     "its whole text was encoded %d times; --fix-double-encoding read all of "
     "it undone, the first here: \"%s\" reads \"%s\"",
     true},
    // The first word, as it stands and as it reads undone.
    {MessageId::kTwiceEncodedWhole,
     "its whole text looks encoded twice, the first here: \"%s\"; "
     "--fix-double-encoding reads all of it undone, this as \"%s\"",
     true},
    // How many times, and the word as above.
    {MessageId::kTwiceEncodedWholeTimes,
     "its whole text looks encoded %d times, the first here: \"%s\"; "
     "--fix-double-encoding reads all of it undone, this as \"%s\"",
     true},
    {MessageId::kTwiceEncodedWholeStream,
     "its whole text looks encoded twice, the first here: \"%s\" (undone "
     "\"%s\"); --fix-double-encoding undoes a whole text only from a UTF-8 "
     "file, "
     "which it can read twice",
     true},
    {MessageId::kReplacementCharacter,
     "U+FFFD stands here for a character that an earlier reading lost; "
     "nothing can undo it",
     true},
    {MessageId::kReplacementCharacters,
     "U+FFFD stands here, and in %d of its lines in all, for a character that "
     "an earlier reading lost; nothing can undo it",
     true},
    // The line of the first UTF-8, its first character (and the label).
    {MessageId::kMixedUnderLatin1Label,
     "its lines mix UTF-8 (line %d: \"%s\") and Windows-1252, as here, but "
     "its label says %s; --from auto reads each line as what it is",
     true},
    {MessageId::kMixedUnlabelled,
     "its lines mix UTF-8 (line %d: \"%s\") and Windows-1252, as here, and "
     "without a label it would be read as Windows-1252; --from auto reads "
     "each line as what it is",
     true},
    {MessageId::kMissingSource, "Source file does not exist.", false},
    {MessageId::kFolder,
     "a folder, which is not converted: --recursive walks it.", false},
    {MessageId::kStdInputInPlace, "standard input can't be converted in place.",
     false},
    // The failure's own message.
    {MessageId::kFailure, "%s", false},
};

/// The message of `id`.
constexpr const FindingMessage& MessageOf(MessageId id) {
  return kFindingMessages[static_cast<int>(id)];
}
static_assert(
    [] {
      int k = 0;
      for (const FindingMessage& message : kFindingMessages) {
        if (static_cast<int>(message.id) != k++) return false;
      }
      return true;
    }(),
    "kFindingMessages is in the order of MessageId");

/// How severe a finding is, as the check prints it: "FILE:LINE: note: ...".
inline constexpr std::string_view kSeverityNames[] = {"note", "warning",
                                                      "error"};
/// The report of a refused run, for a finding that names its line.
inline constexpr std::string_view kReportLineFormat = "Line %d: %s";
/// Where a refused character stands, as kRefusedCharacter names it.
inline constexpr std::string_view kInAComment = "a comment";
inline constexpr std::string_view kInAProcessingInstruction =
    "a processing instruction";
inline constexpr std::string_view kInTheDoctype =
    "the document type declaration";
inline constexpr std::string_view kInAnEntityReference = "an entity reference";
inline constexpr std::string_view kInAName = "a name";
/// The end of kRefusedCharacter where the wider Latin1 target has the
/// character: its name.
inline constexpr std::string_view kWayOutFormat =
    "; --toformat %s can write it";
/// The names of a decoded source's byte order.
inline constexpr std::string_view kBigEndian = "big-endian";
inline constexpr std::string_view kLittleEndian = "little-endian";

inline constexpr std::string_view kRunningLine = "Running...";
inline constexpr std::string_view kSourceLabel = "Source: ";
inline constexpr std::string_view kDestinationLabel = "Destination: ";
inline constexpr std::string_view kToFormatLabel = "ToFormat: ";
inline constexpr std::string_view kMissingSourceLine =
    "Error: Source file does not exist";
/// The line at the end of --in-place: the counts of files converted, left
/// as they were (their own conversion) and not converted.
inline constexpr std::string_view kBatchSummaryFormat =
    "%d converted, %d unchanged, %d refused";
/// After it, where a walk met links it did not follow.
inline constexpr std::string_view kSkippedFormat = ", %d links skipped";
/// After them, where a signal ends the run: the files it leaves as they
/// were, not reached or in progress.
inline constexpr std::string_view kNotReachedFormat = ", %d not reached";
inline constexpr std::string_view kUsageLines[] = {
    "Enter parameters:",
    "Recodex INPUTFILE --output OUTPUTFILE",
    "     [--ToFormat UTF-8|Latin1]",
    "",
    " Recodex converts an XML file from one encoding",
    " to the other.",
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
/// How --from auto decided (kReadByBytes).
inline constexpr std::string_view kByItsFirstBytes = "its first bytes";
inline constexpr std::string_view kByItsMark = "its byte order mark";
inline constexpr std::string_view kAllOfItIsUtf8 = "all of its text is UTF-8";
inline constexpr std::string_view kNotAllOfItIsUtf8 =
    "its text is not all UTF-8";
/// The line that refuses a --from value that can name no encoding: this,
/// the value in double quotes, then kKnownSources.
inline constexpr std::string_view kUnknownSourceLine =
    "Error: --from takes an encoding's name or auto, not ";
inline constexpr std::string_view kKnownSources =
    " (utf-8, latin1, windows-1252, utf-16, a name the system reads, ...)";
/// The line that refuses an unknown --eol value: this, the value in double
/// quotes, then kKnownLineEnds and the forms.
inline constexpr std::string_view kUnknownLineEndsLine =
    "Error: unknown line ends ";
inline constexpr std::string_view kKnownLineEnds = "; the forms are ";
/// The lines that refuse a parameter that begins as an option and is none:
/// this, the word in double quotes, then kDidYouMean and the option it was
/// probably meant for in double quotes and "?", or kSeeHelp.
inline constexpr std::string_view kUnknownOptionLine = "Error: unknown option ";
inline constexpr std::string_view kDidYouMean = "; did you mean ";
inline constexpr std::string_view kSeeHelp = "; --help lists the options";
/// A start of more than one option: this, the word, kAmbiguousOptions and
/// the options it begins.
inline constexpr std::string_view kAmbiguousOptionLine = "Error: option ";
inline constexpr std::string_view kAmbiguousOptions =
    " is a start of more than one option: ";
/// A word of short options with a dot or a slash in it: kUnknownOptionLine,
/// the word in double quotes, kFileAfterDashes, the word.
inline constexpr std::string_view kFileAfterDashes =
    "; a file whose name begins with - goes after --: -- ";
/// A flag given a value: kTakesNoValueLine, the option, kTakesNoValue.
inline constexpr std::string_view kTakesNoValueLine = "Error: option ";
inline constexpr std::string_view kTakesNoValue = " takes no value";
/// After the usage text, when a run with no parameters has standard input
/// that is not a terminal.
inline constexpr std::string_view kStdInputIsNamedLine =
    "Error: no input named; - reads standard input: recodex - --output - "
    "< in.xml > out.xml";
/// The line that refuses --bom with a target other than UTF-8: this, the
/// target's name.
inline constexpr std::string_view kBomNotUtf8Line =
    "Error: --bom starts a UTF-8 output with a byte order mark, and the "
    "target is ";
/// The line that refuses --files0-from without --in-place or --check.
inline constexpr std::string_view kFiles0FromAloneLine =
    "Error: --files0-from names the files of --in-place or --check";
/// The line that refuses a --jobs value that is no count: this, the value in
/// double quotes, then kKnownJobs.
inline constexpr std::string_view kUnknownJobsLine =
    "Error: --jobs takes a count of files at once, not ";
inline constexpr std::string_view kKnownJobs = "; from 1 to 256";
/// The line that refuses an unknown --report value: this, the value in
/// double quotes, then kKnownReports.
inline constexpr std::string_view kUnknownReportLine =
    "Error: unknown report form ";
inline constexpr std::string_view kKnownReports = "; the forms are json";
/// The line that refuses --report in a build without the JSON library.
inline constexpr std::string_view kNoJsonReportLine =
    "Error: this build writes no JSON report (it was built without "
    "nlohmann-json3-dev)";
/// The lines that refuse --jobs and --report without --in-place or --check.
inline constexpr std::string_view kJobsAloneLine =
    "Error: --jobs is for the files of --in-place or --check";
inline constexpr std::string_view kReportAloneLine =
    "Error: --report is for the files of --in-place or --check";
/// The lines that refuse --output with --in-place or --check.
inline constexpr std::string_view kInPlaceWithOutputLine =
    "Error: --in-place takes no --output: each file is written in its own "
    "place";
inline constexpr std::string_view kCheckWithOutputLine =
    "Error: --check writes nothing, so it takes no --output";
/// The line in words after the report of a failed file operation: the
/// program, the file, and kFailureWordsOfFile: what became of it, and the
/// report's message.
inline constexpr std::string_view kFailureWordsFormat = "recodex: %s: %s";
inline constexpr std::string_view kFailureWordsOfFile = "%s (%s)";
/// The names of the files that have none of their own.
inline constexpr std::string_view kStandardInputName = "standard input";
inline constexpr std::string_view kStandardOutputName = "standard output";
inline constexpr std::string_view kStandardErrorName = "standard error";
/// What became of the file: by the cause where the system told one, else
/// by the code.
inline constexpr std::string_view kWordsFolder = "is a folder";
inline constexpr std::string_view kWordsReadOnly = "is read-only";
inline constexpr std::string_view kWordsNotRegular =
    "is no regular file (a device, a FIFO or a socket), which is not "
    "replaced";
inline constexpr std::string_view kWordsGroupNotKept =
    "its group cannot be kept (the temporary file could not be given it)";
inline constexpr std::string_view kWordsAclNotKept =
    "its access list cannot be kept (the temporary file could not be given "
    "it)";
inline constexpr std::string_view kWordsIsTheInput =
    "is the file standard input reads, which writing would empty";
inline constexpr std::string_view kWordsIsTheSource =
    "is the source itself, which writing would destroy";
inline constexpr std::string_view kWordsMissing = "does not exist";
inline constexpr std::string_view kWordsNoFolder =
    "a folder of its path does not exist, or its name is too long";
inline constexpr std::string_view kWordsTooManyOpen = "too many files are open";
inline constexpr std::string_view kWordsMayNotBeRead = "may not be read";
inline constexpr std::string_view kWordsMayNotBeWritten = "may not be written";
inline constexpr std::string_view kWordsNotOpen = "is not open";
inline constexpr std::string_view kWordsNoMemory = "memory ran out";
inline constexpr std::string_view kWordsOtherDisk =
    "is on another disk than its temporary file";
inline constexpr std::string_view kWordsInUse = "is in use";
inline constexpr std::string_view kWordsExists = "exists already";
inline constexpr std::string_view kWordsInvalid =
    "the system refused the call as invalid";
inline constexpr std::string_view kWordsClosed = "is closed";
inline constexpr std::string_view kWordsReaderGone =
    "the program reading it went away";
inline constexpr std::string_view kWordsDiskFull = "no space left on the disk";
inline constexpr std::string_view kWordsTooLarge =
    "is too large for its file system";
inline constexpr std::string_view kWordsDeviceFailed =
    "the disk failed to read or write";
inline constexpr std::string_view kWordsLinkLoop =
    "its symbolic links go round in a loop";
inline constexpr std::string_view kWordsFailed = "the system failed the call";
/// The line printed when memory runs out before failures can be raised:
/// the run-time error number and the place it was detected.
inline constexpr std::string_view kRunErrorFormat =
    "Runtime error %d at %p\r\n";
/// Put before the version number by --version.
inline constexpr std::string_view kVersionPrefix = "recodex ";
/// The line of --version that names the vector form the kernels use.
inline constexpr std::string_view kVectorFormLabel = "Vector form: ";
/// The environment variable that picks the vector form.
inline constexpr std::string_view kVectorFormVariable = "RECODEX_SIMD";
/// The lines that refuse its value: this, the value in double quotes, then
/// kKnownForms or kRunnableForms and the forms that run here.
inline constexpr std::string_view kUnknownFormLine =
    "Error: RECODEX_SIMD names no vector form: ";
inline constexpr std::string_view kKnownForms =
    "; the forms are portable, sse2, sse, avx2, avx512 and neon";
inline constexpr std::string_view kUnavailableFormLine =
    "Error: RECODEX_SIMD names a form this processor or build can't run: ";
inline constexpr std::string_view kRunnableForms = "; it runs ";

}  // namespace recodex
