#include "app/program.h"

#include <new>

#include "app/command_line.h"
#include "app/conversion.h"
#include "app/output.h"
#include "failure/failure.h"
#include "failure/report.h"
#include "platform/os.h"
#include "resources/messages.h"
#include "textfile/text_file.h"

#ifndef RECODEX_VERSION
#define RECODEX_VERSION "0.0.0"
#endif

namespace recodex {
namespace {

// A line and its line break get one check, at the first failure.
IoCode PutConsoleLine(std::string_view label, std::string_view value) {
  TextFile& out = TextFile::StdOutput();
  if (IoCode code = out.Write(label); code.failed()) return code;
  if (IoCode code = out.Write(value); code.failed()) return code;
  return out.WriteLineBreak();
}

void WriteConsoleLine(std::string_view label, std::string_view value = {}) {
  Check(PutConsoleLine(label, value));
}

// Writes out what the console lines left in the channel's buffer, checked,
// so that a standard output that can't be written never passes for success.
void FlushConsole() { Check(TextFile::StdOutput().Flush()); }

void ShowUsage() {
  for (std::string_view line : kUsageLines) WriteConsoleLine(line);
}

// From the parameters to the exit code of a run that did not fail: the
// usage text, the version, or the settings and then the conversion.
int RunCommandLine(const std::vector<std::string>& params) {
  if (params.empty()) {
    ShowUsage();
    return kExitSuccess;
  }
  switch (FindRequest(params)) {
    case Request::kHelp:
      ShowUsage();
      return kExitSuccess;
    case Request::kVersion:
      WriteConsoleLine(kVersionPrefix, RECODEX_VERSION);
      return kExitSuccess;
    case Request::kNone:
      break;
  }

  const Settings settings = ReadSettings(params);
  // When the document goes to standard output, the console lines go to
  // standard error, so that a pipeline gets the document alone.
  const bool to_std_output = DocumentGoesToStdOutput(settings.dest_file);
  TextFile::PutConsoleOnStdError(to_std_output);
  if (!settings.quiet) {
    WriteConsoleLine(kRunningLine);
    WriteConsoleLine("");
    WriteConsoleLine(kSourceLabel, settings.source_file);
    WriteConsoleLine(kDestinationLabel, settings.dest_file);
    WriteConsoleLine(kToFormatLabel, EncodingName(settings.to_format));
  }

  if (settings.source_file.empty() || settings.dest_file.empty()) {
    ShowUsage();
    return kExitIncomplete;
  }
  Os& os = CurrentOs();
  if (settings.source_file != kStandardStream &&
      !os.IsExistingFile(settings.source_file)) {
    if (!settings.quiet) WriteConsoleLine("");
    WriteConsoleLine(kMissingSourceLine);
    return kExitFailure;
  }
  FlushConsole();  // before anything is converted
  // The progress line goes to a terminal, and never into a document that
  // a terminal shows.
  const Handle std_error = os.StdError();
  const Handle std_output = os.StdOutput();
  const bool show_progress =
      !settings.quiet && std_error != kNoHandle && os.IsTerminal(std_error) &&
      !(to_std_output && std_output != kNoHandle && os.IsTerminal(std_output));
  ConvertFile(settings, show_progress);
  return kExitSuccess;
}

}  // namespace

int RunProgram(int argc, char** argv) {
  PreparePlatform();
  std::vector<std::string> params;
  try {
    params = ProgramParams(argc, argv);
  } catch (const std::bad_alloc&) {  // before failures can be raised
    return ExitOnStartUpFailure(reinterpret_cast<const void*>(&ProgramParams),
                                StdOutputConsole());
  }
  return RunProgram(params);
}

int RunProgram(const std::vector<std::string>& params) {
  ConsoleChannel& console = StdOutputConsole();
  if (!StartRaisingOutOfMemory()) {
    return ExitOnStartUpFailure(
        reinterpret_cast<const void*>(&StartRaisingOutOfMemory), console);
  }
  int code;
  try {
    code = RunCommandLine(params);
    FlushConsole();
  } catch (const Exception& failure) {
    ReportFailure(failure, console);
    code = kExitFailure;
  }
  return ExitProgram(code, console);
}

}  // namespace recodex
