// The failure report on standard error and the exit sequence.
#pragma once

#include <string>
#include <string_view>

#include "platform/io_codes.h"

namespace recodex {

class EInOutError;
class Exception;
class Os;

/// What the report and the exit sequence need of the standard-output
/// channel, which lives in a higher layer and is handed in.
class ConsoleChannel {
 public:
  /// Writes out the printed lines that the channel still holds.
  virtual IoCode WriteOut() = 0;
  virtual IoCode Close() = 0;

 protected:
  ~ConsoleChannel() = default;
};

/// Makes the one EOutOfMemory object and routes every request for memory
/// that can't be met to it, so that from then on a shortage is raised like
/// any other failure. False when the object itself could not be made.
bool StartRaisingOutOfMemory();

/// What the report puts after a failure's message: "." unless it ends with
/// one.
const char* EndMark(std::string_view message);

/// Writes the report of `failure` on standard error through `os`: what
/// `console` still holds is written out first, so printed lines come before
/// it. Asks for no memory.
void ReportFailure(const Exception& failure, ConsoleChannel& console, Os& os);

/// What became of the file of `failure` in words, and the report's message:
/// "WORDS (MESSAGE)".
std::string FailureWords(const EInOutError& failure);

/// The line after the report of `failure`, which names its file:
/// "recodex: FILE: WORDS (MESSAGE)".
std::string FailureInWords(const EInOutError& failure, std::string_view file);

/// The exit sequence: writes the start-up failure line if one was recorded,
/// stops raising out-of-memory failures and closes `console` last (its
/// write-out is not checked). Gives the code the process ends with.
int ExitProgram(int code, ConsoleChannel& console, Os& os);

/// Ends a start-up that ran out of memory before failures could be raised:
/// records run-time error 203 at `address` and runs the exit sequence,
/// which prints "Runtime error 203 at XXXXXXXX" on standard output.
int ExitOnStartUpFailure(const void* address, ConsoleChannel& console, Os& os);

}  // namespace recodex
