// The conversion run: the input file to the output file, or in place.
#pragma once

#include <string>
#include <string_view>

#include "app/command_line.h"
#include "encoding/reencode.h"
#include "textfile/text_file.h"

namespace recodex {

/// Extension of the temporary file of an in-place run.
inline constexpr std::string_view kTempExtension = ".~tm";

/// `path` with the extension after its last full stop (one that no path
/// separator follows) replaced by `extension`, or with `extension` added
/// when it has none.
std::string ReplaceExtension(std::string_view path, std::string_view extension);

/// Copies the rest of `in_file` to `out_file`, re-encoded, a block at a
/// time and with every line ended by CR LF, up to the end of the input or a
/// SUB. Raises on a failed read or write.
void CopyText(TextFile& in_file, TextFile& out_file, LineReencoder& reencoder);

/// Converts `settings.source_file` to `settings.dest_file`, whose folder
/// must exist: a fresh declaration for `settings.to_format`, then the rest
/// of the text re-encoded. When both name the same path the result
/// replaces the source atomically through a temporary file beside it.
/// Raises on the first failed file operation; the source is never changed
/// then.
void ConvertFile(const Settings& settings);

}  // namespace recodex
