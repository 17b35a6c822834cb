// What the POSIX build's platform layer offers beyond the Os interface,
// for its tests.
#pragma once

namespace recodex::posix {

/// Makes temporary files under a unique name from the start, as on a file
/// system that has no unnamed files, instead of naming them only just
/// before the rename.
void UseNamedTempFiles(bool named);

}  // namespace recodex::posix
