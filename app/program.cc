#include "app/program.h"

#include <new>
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

// The usage text, then what it does not show: every option and the names
// of every target.
void ShowHelp() {
  ShowUsage();
  for (std::string_view line : kHelpLines) WriteConsoleLine(line);
  for (const EncodingInfo& row : Encodings()) {
    std::string names(row.name);
    std::string others;
    for (std::string_view name : row.names) {
      if (name == row.name) continue;
      others += others.empty() ? " (" : ", ";
      others += name;
    }
    if (!others.empty()) names += others + ")";
    WriteConsoleLine(kHelpTargetIndent, names);
  }
  for (std::string_view line : kHelpTailLines) WriteConsoleLine(line);
}

// A command line that names no single run: a line on standard error that
// says why. Nothing has been opened.
int RefuseCommandLine(std::string_view line) {
  std::string text(line);
  text += "\r\n";
  CurrentOs().WriteStdError(text.data(), text.size());
  return kExitIncomplete;
}

int RefuseManySources(const std::vector<std::string>& sources) {
  std::string line(kManySourcesLine);
  for (std::size_t k = 0; k < sources.size(); ++k) {
    line += k == 0 ? " \"" : ", \"";
    line += sources[k];
    line += '"';
  }
  return RefuseCommandLine(line);
}

// START, the value in double quotes, then what is known.
int RefuseUnknown(std::string_view start, const std::string& value,
                  std::string_view known) {
  std::string line(start);
  line += '"';
  line += value;
  line += '"';
  line += known;
  return RefuseCommandLine(line);
}

int RefuseUnknownTarget(const std::string& value) {
  std::string known(kKnownTargets);
  const auto rows = Encodings();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (k > 0) known += k + 1 == rows.size() ? " and " : ", ";
    known += rows[k].name;
  }
  return RefuseUnknown(kUnknownTargetLine, value, known);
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
      ShowHelp();
      return kExitSuccess;
    case Request::kVersion:
      WriteConsoleLine(kVersionPrefix, RECODEX_VERSION);
      return kExitSuccess;
    case Request::kNone:
      break;
  }

  const Settings settings = ReadSettings(params);
  // One run converts one file (or, with --in-place or --check, each
  // file), to a target it knows: anything else is refused before anything
  // is opened or printed.
  const bool each = settings.in_place || settings.check;
  if (!each && settings.sources.size() > 1) {
    return RefuseManySources(settings.sources);
  }
  if (!settings.unknown_target.empty()) {
    return RefuseUnknownTarget(settings.unknown_target);
  }
  if (!settings.unknown_line_ends.empty()) {
    return RefuseUnknown(kUnknownLineEndsLine, settings.unknown_line_ends,
                         kKnownLineEnds);
  }
  if (each) {
    if (settings.output_given) {
      return RefuseCommandLine(settings.check ? kCheckWithOutputLine
                                              : kInPlaceWithOutputLine);
    }
    if (settings.sources.empty()) {
      ShowUsage();
      return kExitIncomplete;
    }
    return settings.check ? CheckEach(settings) : ConvertEachInPlace(settings);
  }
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
