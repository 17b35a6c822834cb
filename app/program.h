// The program's entry: from the command line to the exit code.
#pragma once

#include <string>
#include <vector>

#include "platform/os.h"
#include "textfile/block_file.h"

namespace recodex {

/// Exit codes.
inline constexpr int kExitSuccess = 0;
// A reported failure, or a missing source.
inline constexpr int kExitFailure = 1;
// A command line that can't be run: no source or no destination, more than
// one source, or an unknown target.
inline constexpr int kExitIncomplete = 2;
// --check: every conversion would succeed, but some with warnings.
inline constexpr int kExitWarned = 3;

/// Runs the program on its command line, on the system; gives the exit
/// code.
int RunProgram(int argc, char** argv);

/// Runs the program on the parameters after its own name, reaching the
/// system through `os`, its files read and written as `files` say; gives
/// the exit code. What it prints goes to standard output, a failure report
/// to standard error.
int RunProgram(const std::vector<std::string>& params, Os& os,
               const FileOptions& files = {});

}  // namespace recodex
