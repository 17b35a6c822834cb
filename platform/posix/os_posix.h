// What the POSIX build's platform layer offers beyond the Os interface,
// for its tests.
#pragma once

#include <cstddef>

namespace recodex::posix {

/// Makes temporary files under a unique name from the start, as on a file
/// system that has no unnamed files, instead of naming them only just
/// before the rename.
void UseNamedTempFiles(bool named);

/// Called inside the window in which a temporary file has a name that is
/// not yet recorded for the signal handler (after the call that made it):
/// a test raises a signal there. Null for none.
void SetNamingHook(void (*hook)());

/// Holds at most `files` replaced files to be freed behind at once (the
/// most it holds when larger); 0 frees each by its caller.
void HoldReplacedAtMost(std::size_t files);

/// Returns once every file that a batch replaced, and left to be freed on
/// the process's own thread, is freed.
void WaitForFreedBehind();

}  // namespace recodex::posix
