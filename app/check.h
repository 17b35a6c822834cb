// A check: a source read as its conversion would read it, what that would
// meet told in the form editors and compilers use, nothing written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/conversion.h"
#include "textfile/console.h"

namespace recodex {

/// Prints one finding on `console`: "SOURCE:LINE: KIND: TEXT", or without
/// a line (0) "SOURCE: KIND: TEXT". Raises when it can't.
void PrintFinding(Console& console, const std::string& source,
                  std::uint64_t line, std::string_view kind,
                  std::string_view text);

/// What a check found in one source, worst last.
enum class Verdict {
  kClean,    // the conversion would succeed, and nothing looks wrong
  kWarned,   // it would succeed, but the source is probably not as labelled
  kRefused,  // it would be refused (or the source can't be read)
};

/// Reads `source` as a conversion to `settings.to_format` would and prints
/// on standard output, one line each, "SOURCE:LINE: note: ..." for how it
/// is read and why (unless `settings.quiet`), "SOURCE:LINE: error: ..." for
/// every character the target would refuse and whatever else would stop
/// the conversion, and "SOURCE:LINE: warning: ..." for a label that the
/// bytes contradict. A source that can't be opened or read gives
/// "SOURCE: error: ...". Writes no file; raises only when standard output
/// can't be written.
Verdict CheckSource(const Settings& settings, const std::string& source,
                    const RunContext& context, Console& console);

}  // namespace recodex
