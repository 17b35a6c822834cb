// The conversion run: the input file to the output file, or in place.
#pragma once

#include <string>
#include <string_view>

#include "app/command_line.h"

namespace recodex {

/// Extension of the temporary file of an in-place run.
inline constexpr std::string_view kTempExtension = ".~tm";

/// `path` with the extension after its last full stop (one that no path
/// separator follows) replaced by `extension`, or with `extension` added
/// when it has none.
std::string ReplaceExtension(std::string_view path, std::string_view extension);

/// Converts `settings.source_file` to `settings.dest_file`, whose folder
/// must exist: a fresh declaration for `settings.to_format`, then every line
/// re-encoded. When both name the same path the result replaces the source
/// atomically through a temporary file beside it. Raises on the first
/// failed file operation; the source is never changed then.
void ConvertFile(const Settings& settings);

}  // namespace recodex
