// The encodings the program reads and writes.
#pragma once

namespace recodex {

/// A text encoding, from the command line to the kernels. Latin1 is the
/// system's code page (Windows-1252 on POSIX).
enum class Encoding { kUtf8, kLatin1 };

}  // namespace recodex
