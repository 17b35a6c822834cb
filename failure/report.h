// The failure report on standard error and the exit sequence.
#pragma once

namespace recodex {

class Exception;

/// Start-up of the failure support: makes the one EOutOfMemory object and
/// routes every request for memory that can't be met to it, so that from
/// then on a shortage is raised like any other failure. False when the
/// object itself could not be made.
bool StartFailureSupport();

/// Writes the report of `failure` on standard error: what the
/// standard-output channel still holds is written out first, so printed
/// lines come before it. Asks for no memory.
void ReportFailure(const Exception& failure);

/// The exit sequence: writes the fall-back line if one was recorded, shuts
/// the failure support down and closes the standard-output channel last
/// (its write-out is not checked). Gives the code the process ends with.
int ExitProgram(int code);

/// Ends a start-up that ran out of memory before failures could be raised:
/// records run-time error 203 at `address` and runs the exit sequence,
/// which prints "Runtime error 203 at XXXXXXXX" on standard output.
int ExitOnStartUpFailure(const void* address);

}  // namespace recodex
