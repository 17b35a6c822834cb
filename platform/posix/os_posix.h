// What the POSIX build's platform layer offers beyond the Os interface,
// for its tests.
#pragma once

namespace recodex::posix {

/// Makes temporary files under a unique name from the start, as on a file
/// system that has no unnamed files, instead of naming them only just
/// before the rename.
void UseNamedTempFiles(bool named);

/// Called inside the window in which a temporary file has a name that is
/// not yet recorded for the signal handler (after the call that made it):
/// a test raises a signal there. Null for none.
void SetNamingHook(void (*hook)());

}  // namespace recodex::posix
