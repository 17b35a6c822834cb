// The encodings the program reads and writes.
#pragma once

namespace recodex {

/// A text encoding, from the command line to the kernels.
enum class Encoding {
  kUtf8,
  /// ISO-8859-1: every byte is the character of the same number.
  kLatin1,
  /// Windows-1252: ISO-8859-1 with 27 more characters in 0x80 to 0x9F. A
  /// source that is not UTF-8 is read in it (on Windows in the system's
  /// ANSI code page).
  kWindows1252,
  /// US-ASCII: the bytes 0x00 to 0x7F; a target only (a source labelled
  /// so is read as Latin1).
  kAscii,
};

}  // namespace recodex
