#include "app/program.h"

#include <new>
#include <optional>
#include <string>

#include "app/batch.h"
#include "app/command_line.h"
#include "app/conversion.h"
#include "app/output.h"
#include "app/report.h"
#include "encoding/encodings.h"
#include "encoding/simd/forms.h"
#include "failure/failure.h"
#include "failure/report.h"
#include "platform/os.h"
#include "resources/messages.h"
#include "textfile/console.h"

#ifndef RECODEX_VERSION
#define RECODEX_VERSION "0.0.0"
#endif

namespace recodex {
namespace {

// A line gets one check, at the first failure.
void WriteConsoleLine(Console& console, std::string_view label,
                      std::string_view value = {}) {
  Check(console.WriteLine(label, value), FileRole::kConsole);
}

void ShowUsage(Console& console) {
  for (std::string_view line : kUsageLines) WriteConsoleLine(console, line);
}

// The usage text after a command line that names no run: on standard
// error, never into a document that standard output may be (after the
// console lines, which are written out first).
void ShowUsageForError(Console& console, Os& os) {
  Check(console.WriteOut(), FileRole::kConsole);
  for (std::string_view line : kUsageLines) {
    std::string text(line);
    text += "\r\n";
    os.WriteStdError(text.data(), text.size());
  }
}

// The synopsis, then every option and the names of every target.
void ShowHelp(Console& console) {
  for (const std::string& line : SynopsisLines()) {
    WriteConsoleLine(console, line);
  }
  for (const std::string& line : OptionHelpLines()) {
    WriteConsoleLine(console, line);
  }
}

// A command line that names no single run: a line on standard error that
// says why. Nothing has been opened.
int RefuseCommandLine(Os& os, std::string_view line) {
  std::string text(line);
  text += "\r\n";
  os.WriteStdError(text.data(), text.size());
  return kExitIncomplete;
}

int RefuseManySources(Os& os, const std::vector<std::string>& sources) {
  std::string line(kManySourcesLine);
  for (std::size_t k = 0; k < sources.size(); ++k) {
    line += k == 0 ? " \"" : ", \"";
    line += ShownName(sources[k]);
    line += '"';
  }
  return RefuseCommandLine(os, line);
}

// START, the value in double quotes, then what is known.
int RefuseUnknown(Os& os, std::string_view start, const std::string& value,
                  std::string_view known) {
  std::string line(start);
  line += '"';
  line += value;
  line += '"';
  line += known;
  return RefuseCommandLine(os, line);
}

int RefuseSlip(Os& os, const OptionSlip& slip) {
  std::string line;
  switch (slip.kind) {
    case OptionSlip::Kind::kUnknown:
      line = std::string(kUnknownOptionLine) + '"' + slip.word + '"';
      line += slip.known.empty()
                  ? std::string(kSeeHelp)
                  : std::string(kDidYouMean) + '"' + slip.known + "\"?";
      break;
    case OptionSlip::Kind::kAmbiguous:
      line = std::string(kAmbiguousOptionLine) + '"' + slip.word + '"' +
             std::string(kAmbiguousOptions) + slip.known;
      break;
    case OptionSlip::Kind::kFileLike:
      line = std::string(kUnknownOptionLine) + '"' + slip.word + '"' +
             std::string(kFileAfterDashes) + slip.word;
      break;
    case OptionSlip::Kind::kTakesNoValue:
      line = std::string(kTakesNoValueLine) + '"' + slip.word + '"' +
             std::string(kTakesNoValue);
      break;
  }
  return RefuseCommandLine(os, line);
}

int RefuseUnknownTarget(Os& os, const std::string& value) {
  std::string known(kKnownTargets);
  const auto rows = Encodings();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (k > 0) known += k + 1 == rows.size() ? " and " : ", ";
    known += rows[k].name;
  }
  return RefuseUnknown(os, kUnknownTargetLine, value, known);
}

// The vector form of the kernels: the one RECODEX_SIMD names, or the
// fastest that runs here. A name that is no form, or one that can't run
// here, is refused before anything is opened.
int ChooseVectorForm(Os& os) {
  const std::vector<Scan> runnable = simd::RunnableForms();
  const std::optional<std::string> asked =
      os.Variable(std::string(kVectorFormVariable));
  if (!asked) {
    simd::ChooseForm(runnable.front());
    return kExitSuccess;
  }
  const std::optional<Scan> form = simd::FormNamed(*asked);
  if (!form) return RefuseUnknown(os, kUnknownFormLine, *asked, kKnownForms);
  if (!ScanSupported(*form)) {
    std::string known(kRunnableForms);
    for (std::size_t k = 0; k < runnable.size(); ++k) {
      if (k > 0) known += k + 1 == runnable.size() ? " and " : ", ";
      known += simd::FormName(runnable[k]);
    }
    return RefuseUnknown(os, kUnavailableFormLine, *asked, known);
  }
  simd::ChooseForm(*form);
  return kExitSuccess;
}

// Whether the command line is one conversion whose document goes to
// standard output: its console lines then go to standard error, so that a
// pipeline gets the document alone.
bool ConsoleOnStdError(const std::vector<std::string>& params,
                       const Settings& settings, Os& os) {
  if (params.empty() || settings.request != Request::kNone) return false;
  // The report takes standard output: the check's lines go beside it.
  if (settings.check) return settings.report;
  return !settings.in_place && DocumentGoesToStdOutput(settings.dest_file, os);
}

// From the parameters to the exit code of a run that did not fail: the
// usage text, the version, or the settings and then the conversion.
int RunCommandLine(const std::vector<std::string>& params,
                   const Settings& settings, const RunContext& context,
                   Console& console) {
  Os& os = context.os;
  if (params.empty()) {
    // The habit of other filters (recodex < in.xml > out.xml) would make
    // the usage text the output: standard input is named "-".
    const Handle std_input = os.StdInput();
    if (std_input == kNoHandle || !os.IsTerminal(std_input)) {
      ShowUsageForError(console, os);
      return RefuseCommandLine(os, kStdInputIsNamedLine);
    }
    ShowUsage(console);
    return kExitSuccess;
  }
  // A misspelt option is never taken for a file, nor left out.
  if (settings.slip) return RefuseSlip(os, *settings.slip);
  if (const int refused = ChooseVectorForm(os); refused != kExitSuccess) {
    return refused;
  }
  switch (settings.request) {
    case Request::kHelp:
      ShowHelp(console);
      return kExitSuccess;
    case Request::kVersion:
      WriteConsoleLine(console, kVersionPrefix, RECODEX_VERSION);
      WriteConsoleLine(console, kVectorFormLabel,
                       simd::FormName(simd::ChosenForm()));
      return kExitSuccess;
    case Request::kNone:
      break;
  }

  // One run converts one file (or, with --in-place or --check, each
  // file), to a target it knows: anything else is refused before anything
  // is opened or printed.
  const bool each = settings.in_place || settings.check;
  if (!each && settings.sources.size() > 1) {
    return RefuseManySources(os, settings.sources);
  }
  if (!settings.unknown_target.empty()) {
    return RefuseUnknownTarget(os, settings.unknown_target);
  }
  if (settings.unknown_from) {
    return RefuseUnknown(os, kUnknownSourceLine, *settings.unknown_from,
                         kKnownSources);
  }
  if (!settings.unknown_line_ends.empty()) {
    return RefuseUnknown(os, kUnknownLineEndsLine, settings.unknown_line_ends,
                         std::string(kKnownLineEnds) + KnownLineEnds());
  }
  if (settings.bom && settings.to_format != Encoding::kUtf8) {
    return RefuseCommandLine(os,
                             std::string(kBomNotUtf8Line) +
                                 std::string(EncodingName(settings.to_format)));
  }
  if (settings.unknown_jobs) {
    return RefuseUnknown(os, kUnknownJobsLine, *settings.unknown_jobs,
                         kKnownJobs);
  }
  if (settings.unknown_report) {
    return RefuseUnknown(os, kUnknownReportLine, *settings.unknown_report,
                         kKnownReports);
  }
  if (settings.files0_from && !each) {
    return RefuseCommandLine(os, kFiles0FromAloneLine);
  }
  if (settings.jobs && !each) return RefuseCommandLine(os, kJobsAloneLine);
  if (settings.report && !each) {
    return RefuseCommandLine(os, kReportAloneLine);
  }
  if (settings.report && !WritesJsonReport()) {
    return RefuseCommandLine(os, kNoJsonReportLine);
  }
  if (each) {
    if (settings.output_given) {
      return RefuseCommandLine(
          os, settings.check ? kCheckWithOutputLine : kInPlaceWithOutputLine);
    }
    if (settings.sources.empty() && !settings.files0_from) {
      ShowUsageForError(console, os);
      return kExitIncomplete;
    }
    if (settings.files0_from) {
      Settings listed = settings;
      AddListedSources(*settings.files0_from, context, &listed.sources);
      return listed.check ? CheckEach(listed, context, console)
                          : ConvertEachInPlace(listed, context);
    }
    return settings.check ? CheckEach(settings, context, console)
                          : ConvertEachInPlace(settings, context);
  }
  if (!settings.quiet) {
    WriteConsoleLine(console, kRunningLine);
    WriteConsoleLine(console, "");
    WriteConsoleLine(console, kSourceLabel, ShownName(settings.source_file));
    WriteConsoleLine(console, kDestinationLabel, ShownName(settings.dest_file));
    WriteConsoleLine(console, kToFormatLabel, EncodingName(settings.to_format));
  }

  if (settings.source_file.empty() || settings.dest_file.empty()) {
    ShowUsageForError(console, os);
    return kExitIncomplete;
  }
  // A folder is there: its open says what it is.
  if (settings.source_file != kStandardStream &&
      os.KindOf(settings.source_file) == PathKind::kNothing) {
    if (!settings.quiet) WriteConsoleLine(console, "");
    WriteConsoleLine(console, kMissingSourceLine);
    return kExitFailure;
  }
  Check(console.WriteOut(), FileRole::kConsole);  // before the conversion
  // The progress line goes to a terminal, and never into a document that
  // a terminal shows.
  const bool to_std_output = DocumentGoesToStdOutput(settings.dest_file, os);
  const Handle std_error = os.StdError();
  const Handle std_output = os.StdOutput();
  const bool show_progress =
      !settings.quiet && std_error != kNoHandle && os.IsTerminal(std_error) &&
      !(to_std_output && std_output != kNoHandle && os.IsTerminal(std_output));
  const Outcome outcome = ConvertFile(settings, context, show_progress);
  if (outcome.refusal) RaiseConvertError(ReportText(*outcome.refusal));
  // What the document is made of but may not be meant so, in the check's
  // form, quiet or not: the run succeeded.
  for (const Finding& warning : outcome.warnings) {
    const std::string line = CheckLine(settings.source_file, warning) + "\r\n";
    os.WriteStdError(line.data(), line.size());
  }
  return kExitSuccess;
}

// After the report of a failed file operation, the file it was on and
// what became of it, in words; nothing where memory is too short for it.
void TellInWords(const EInOutError& failure, const Settings& settings,
                 bool console_on_std_error, Os& os) {
  try {
    std::string name;
    switch (failure.Role()) {
      case FileRole::kList:
        name = *settings.files0_from == kStandardStream
                   ? std::string(kStandardInputName)
                   : ShownName(*settings.files0_from);
        break;
      case FileRole::kSource:
        name = settings.source_file == kStandardStream
                   ? std::string(kStandardInputName)
                   : ShownName(settings.source_file);
        break;
      case FileRole::kDestination:
        name = settings.dest_file == kStandardStream
                   ? std::string(kStandardOutputName)
                   : ShownName(settings.dest_file);
        break;
      case FileRole::kConsole:
        name = console_on_std_error ? kStandardErrorName : kStandardOutputName;
        break;
      case FileRole::kStdError:
        name = kStandardErrorName;
        break;
      case FileRole::kNone:
        return;
    }
    std::string line = FailureInWords(failure, name);
    line += "\r\n";
    os.WriteStdError(line.data(), line.size());
  } catch (const Exception&) {
  }
}

}  // namespace

int RunProgram(int argc, char** argv) {
  PreparePlatform();
  Os& os = SystemOs();
  std::vector<std::string> params;
  try {
    params = ProgramParams(argc, argv);
  } catch (const std::bad_alloc&) {  // before failures can be raised
    Console console(os);
    return ExitOnStartUpFailure(reinterpret_cast<const void*>(&ProgramParams),
                                console, os);
  }
  return RunProgram(params, os);
}

int RunProgram(const std::vector<std::string>& params, Os& os,
               const FileOptions& files) {
  if (!StartRaisingOutOfMemory()) {
    Console console(os);
    return ExitOnStartUpFailure(
        reinterpret_cast<const void*>(&StartRaisingOutOfMemory), console, os);
  }
  const RunContext context{os, files};
  // Made once it is known where the console lines go; a failure before
  // that (memory, as the settings are read) is reported all the same.
  std::optional<Console> console;
  std::optional<Settings> settings;
  bool console_on_std_error = false;
  int code;
  try {
    settings.emplace(ReadSettings(params));
    console_on_std_error = ConsoleOnStdError(params, *settings, os);
    console.emplace(os, console_on_std_error ? Console::Stream::kStdError
                                             : Console::Stream::kStdOutput);
    code = RunCommandLine(params, *settings, context, *console);
    Check(console->WriteOut(), FileRole::kConsole);
  } catch (const Exception& failure) {
    if (!console) console.emplace(os);
    ReportFailure(failure, *console, os);
    const auto* io = dynamic_cast<const EInOutError*>(&failure);
    if (io != nullptr && settings) {
      TellInWords(*io, *settings, console_on_std_error, os);
    }
    code = kExitFailure;
  }
  return ExitProgram(code, *console, os);
}

}  // namespace recodex
