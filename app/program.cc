#include "app/program.h"

#include <new>
#include <optional>
#include <string>

#include "app/batch.h"
#include "app/command_line.h"
#include "app/conversion.h"
#include "app/output.h"
#include "encoding/encodings.h"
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
  Check(console.WriteLine(label, value));
}

void ShowUsage(Console& console) {
  for (std::string_view line : kUsageLines) WriteConsoleLine(console, line);
}

// The usage text, then what it does not show: every option and the names
// of every target.
void ShowHelp(Console& console) {
  ShowUsage(console);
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
    line += sources[k];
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

int RefuseUnknownTarget(Os& os, const std::string& value) {
  std::string known(kKnownTargets);
  const auto rows = Encodings();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (k > 0) known += k + 1 == rows.size() ? " and " : ", ";
    known += rows[k].name;
  }
  return RefuseUnknown(os, kUnknownTargetLine, value, known);
}

// Whether the command line is one conversion whose document goes to
// standard output: its console lines then go to standard error, so that a
// pipeline gets the document alone.
bool ConsoleOnStdError(const std::vector<std::string>& params,
                       const Settings& settings, Os& os) {
  return !params.empty() && FindRequest(params) == Request::kNone &&
         !settings.in_place && !settings.check &&
         DocumentGoesToStdOutput(settings.dest_file, os);
}

// From the parameters to the exit code of a run that did not fail: the
// usage text, the version, or the settings and then the conversion.
int RunCommandLine(const std::vector<std::string>& params,
                   const Settings& settings, const RunContext& context,
                   Console& console) {
  Os& os = context.os;
  if (params.empty()) {
    ShowUsage(console);
    return kExitSuccess;
  }
  switch (FindRequest(params)) {
    case Request::kHelp:
      ShowHelp(console);
      return kExitSuccess;
    case Request::kVersion:
      WriteConsoleLine(console, kVersionPrefix, RECODEX_VERSION);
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
  if (!settings.unknown_line_ends.empty()) {
    return RefuseUnknown(os, kUnknownLineEndsLine, settings.unknown_line_ends,
                         std::string(kKnownLineEnds) + KnownLineEnds());
  }
  if (each) {
    if (settings.output_given) {
      return RefuseCommandLine(
          os, settings.check ? kCheckWithOutputLine : kInPlaceWithOutputLine);
    }
    if (settings.sources.empty()) {
      ShowUsage(console);
      return kExitIncomplete;
    }
    return settings.check ? CheckEach(settings, context, console)
                          : ConvertEachInPlace(settings, context);
  }
  if (!settings.quiet) {
    WriteConsoleLine(console, kRunningLine);
    WriteConsoleLine(console, "");
    WriteConsoleLine(console, kSourceLabel, settings.source_file);
    WriteConsoleLine(console, kDestinationLabel, settings.dest_file);
    WriteConsoleLine(console, kToFormatLabel, EncodingName(settings.to_format));
  }

  if (settings.source_file.empty() || settings.dest_file.empty()) {
    ShowUsage(console);
    return kExitIncomplete;
  }
  if (settings.source_file != kStandardStream &&
      !os.IsExistingFile(settings.source_file)) {
    if (!settings.quiet) WriteConsoleLine(console, "");
    WriteConsoleLine(console, kMissingSourceLine);
    return kExitFailure;
  }
  Check(console.WriteOut());  // before anything is converted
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
  return kExitSuccess;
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
  int code;
  try {
    const Settings settings = ReadSettings(params);
    console.emplace(os, ConsoleOnStdError(params, settings, os)
                            ? Console::Stream::kStdError
                            : Console::Stream::kStdOutput);
    code = RunCommandLine(params, settings, context, *console);
    Check(console->WriteOut());
  } catch (const Exception& failure) {
    if (!console) console.emplace(os);
    ReportFailure(failure, *console, os);
    code = kExitFailure;
  }
  return ExitProgram(code, *console, os);
}

}  // namespace recodex
