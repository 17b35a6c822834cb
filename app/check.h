// A check: a source read as its conversion would read it, what that would
// meet told in the form editors and compilers use, nothing written.
#pragma once

#include <string>

#include "app/command_line.h"
#include "app/conversion.h"
#include "app/outcome.h"
#include "textfile/console.h"

namespace recodex {

/// Reads `source` as a conversion to `settings.to_format` would and prints
/// each finding on `console` as it is made, one line each
/// (CheckLine: "SOURCE:LINE: note: ..." for how it is read and why, unless
/// `settings.quiet`; "SOURCE:LINE: error: ..." for every character the
/// target would refuse and whatever else would stop the conversion;
/// "SOURCE:LINE: warning: ..." for a label that the bytes contradict). A
/// source that can't be opened or read gives "SOURCE: error: ...". Writes
/// no file; raises only when the console can't be written.
Verdict CheckSource(const Settings& settings, const std::string& source,
                    const RunContext& context, Console& console);

/// Prints `finding` about `source` as CheckSource prints its own. Raises
/// when the console can't be written.
void PrintFinding(Console& console, const std::string& source,
                  const Finding& finding);

}  // namespace recodex
