// The vector forms of the kernels: which this build has, which this
// processor runs, and the one the run uses.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace recodex {

/// How the kernels take the bytes that need no care. Every form gives the
/// same output; the faster ones do more inside the vectors.
enum class Scan {
  kWords,   // 8 bytes at a time in a 64-bit word: the portable form
  kSse2,    // 16 at a time; line ends and non-ASCII go to the byte loop
  kSsse3,   // line ends and two-byte characters with byte shuffles
  kAvx2,    // as kSsse3, 32 at a time
  kAvx512,  // 32 at a time, doubled and compressed with AVX-512 VBMI2
  kNeon,    // as kSsse3, with the table lookups of ARM64
};

/// Whether this build and this processor can run `scan`.
bool ScanSupported(Scan scan);

/// `scan` if it runs here, else the fastest form below it that does (the
/// portable one below NEON).
Scan SupportedScan(Scan scan);

namespace simd {

/// The name of a form, as `--version` shows it and RECODEX_SIMD takes it:
/// portable, sse (kSsse3; kSse2 is sse2), avx2, avx512, neon.
std::string_view FormName(Scan scan);

/// The form of that name (whether or not it runs here): "sse" is kSsse3
/// where the processor has SSSE3, else kSse2; "sse2" is kSse2.
std::optional<Scan> FormNamed(std::string_view name);

/// The forms this build and processor run, the fastest first.
std::vector<Scan> RunnableForms();

/// The form the kernels use unless a caller asks for one: the fastest that
/// runs here, until ChooseForm picks another.
Scan ChosenForm();

/// Makes `scan` (which must run here) the form of every kernel the run
/// makes after it: once, before any conversion, from one thread.
void ChooseForm(Scan scan);

}  // namespace simd
}  // namespace recodex
