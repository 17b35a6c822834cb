// Which vector instructions this build may use. RECODEX_NO_SIMD builds only
// the portable word-at-a-time form, as the 32-bit Windows build does;
// RECODEX_NO_AVX2 leaves out the 32- and 64-byte forms (Windows: its
// compilers don't keep the stack aligned for them). A form beyond the
// build's baseline is compiled for its own instructions, function by
// function, and runs only where the processor has them.
#pragma once

#if defined(__SSE2__) && !defined(RECODEX_NO_SIMD)
#define RECODEX_SSE2 1
#include <immintrin.h>
#if !defined(RECODEX_NO_AVX2)
#define RECODEX_AVX 1
#endif
#endif

#if defined(__aarch64__) && !defined(RECODEX_NO_SIMD)
#define RECODEX_NEON 1
#include <arm_neon.h>
#endif
