// The fast paths of the re-encoding: kernels that convert the bytes a
// vector or a word at a time can, and leave the rest to the byte loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoding/simd/forms.h"

namespace recodex {

/// What becomes of the line ends of the text. Whatever the form, one line
/// end is LF, CR LF or a lone CR.
enum class LineEnds {
  kCrLf,  // each becomes CR LF
  kLf,    // each becomes LF
  kKeep,  // each stays as it stands
};

namespace scan {

/// What a kernel may convert on its own. Bytes 0x80 and above are copied
/// (kCopyHigh), left to the byte loop (kStopAtHigh), or, where the code
/// page and Unicode agree on U+00A0 to U+00FF, converted between one byte
/// and its two-byte UTF-8 form (kLatinToUtf8, kUtf8ToLatin).
enum class Task { kCopyHigh, kStopAtHigh, kLatinToUtf8, kUtf8ToLatin };

/// Converts bytes from in[i] on, advancing `i` and `out` over what it did,
/// and stops before a byte it leaves to the byte loop, or near the end: a
/// vector form when fewer than kLeastLeft bytes are left, the word form
/// when fewer than eight. Line ends become what its LineEnds says; it never
/// converts a SUB. Each step may store up to 64 bytes past what it
/// converted; it does so only while more bytes than that are left, for
/// which the re-encoder's output bounds leave the room.
using Kernel = void (*)(const std::uint8_t* in, std::size_t size,
                        std::size_t& i, std::uint8_t*& out);

/// Bytes a kernel leaves to the byte loop at the end: it looks one byte
/// past what it converts, to tell a CR LF from a lone CR.
inline constexpr std::size_t kLeastLeft = 17;

Kernel KernelFor(Scan scan, Task task, LineEnds ends = LineEnds::kCrLf);

}  // namespace scan
}  // namespace recodex
