// The fast paths of the re-encoding: kernels that convert the bytes a
// vector or a word at a time can, and leave the rest to the byte loop.
#pragma once

#include <cstddef>
#include <cstdint>

namespace recodex {

/// How the bytes that need no care are found and converted. Every form
/// gives the same output; the faster ones do more inside the vectors.
enum class Scan {
  kWords,   // 8 bytes at a time in a 64-bit word: the portable form
  kSse2,    // 16 at a time; line ends and non-ASCII go to the byte loop
  kSsse3,   // line ends and two-byte characters with byte shuffles
  kAvx2,    // as kSsse3, and 32 at a time where nothing needs care
  kAvx512,  // 32 at a time, doubled and compressed with AVX-512 VBMI2
};

/// Whether this build and this processor can run `scan`.
bool ScanSupported(Scan scan);

/// `scan` if it runs here, else the fastest form below it that does.
Scan SupportedScan(Scan scan);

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
/// converts a SUB. Each step may store up to 32 bytes past
/// `out`, which the re-encoder's output bounds leave room for.
using Kernel = void (*)(const std::uint8_t* in, std::size_t size,
                        std::size_t& i, std::uint8_t*& out);

/// Bytes a kernel leaves to the byte loop at the end: it looks one byte
/// past what it converts, to tell a CR LF from a lone CR.
inline constexpr std::size_t kLeastLeft = 17;

Kernel KernelFor(Scan scan, Task task, LineEnds ends = LineEnds::kCrLf);

}  // namespace scan
}  // namespace recodex
