// A check: a source read as its conversion would read it, what that would
// meet told in the form editors and compilers use, nothing written.
#pragma once

#include <string>

#include "app/command_line.h"
#include "app/conversion.h"
#include "app/outcome.h"

namespace recodex {

/// Reads `source` as a conversion to `settings.to_format` would, and gives
/// each finding to `findings` as it is made: how it is read and why (a
/// note), every character the target would refuse and whatever else would
/// stop the conversion (errors), a label that the bytes contradict
/// (warnings). A source that can't be opened or read gives an error for the
/// file as a whole, and the outcome says it failed. Writes no file, and
/// raises nothing.
Outcome CheckSource(const Settings& settings, const std::string& source,
                    const RunContext& context, FindingSink& findings);

}  // namespace recodex
