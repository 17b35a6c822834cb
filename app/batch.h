// Many files in one run: each converted in place, or each checked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/conversion.h"
#include "textfile/console.h"

namespace recodex {

/// Converts each of `settings.sources` in place by the rules of a single
/// in-place run, `settings.jobs` at once (RunJobs), writing what one at a
/// time would write (InTurn). A file that converts prints nothing; for
/// one that doesn't, a line on standard error gives its name, ": " and the
/// reason that the single run's report gives, and the file stays as it
/// was; the run goes on with the next. A folder is refused, unless
/// --recursive walks it. A file that is its own conversion is left as it
/// was. At the end "N converted, U unchanged, M refused" on standard
/// error, unless `settings.quiet`; with `settings.report` a JSON line per
/// file on standard output, then the counts. Gives the exit code: 0 when
/// every file converted, else 1.
int ConvertEachInPlace(const Settings& settings, const RunContext& context);

/// Whether the file name `name` matches `pattern`: "*" any run of
/// characters, "?" one character, "[abc]", "[a-z]" and "[!abc]" one of (or
/// none of) them, any other byte itself; in any case where the system's
/// names ignore it.
bool GlobMatches(std::string_view pattern, std::string_view name);

/// Adds to `sources` the names that the file `list` ("-": standard input)
/// holds, each ended by a NUL byte (the last may lack it); an empty name is
/// none. Raises on a failed read, as the list's (FileRole::kList).
void AddListedSources(const std::string& list, const RunContext& context,
                      std::vector<std::string>* sources);

/// Checks each of `settings.sources` (CheckSource), `settings.jobs` at
/// once, each finding printed on `console` in the check's form in the
/// files' order, and with `settings.report` a JSON line per file on
/// standard output. Gives the exit code: 1 when a conversion would be
/// refused, else 3 when one would succeed with warnings, else 0.
int CheckEach(const Settings& settings, const RunContext& context,
              Console& console);

}  // namespace recodex
