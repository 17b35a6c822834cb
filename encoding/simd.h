// Which vector instructions the text scans may use. RECODEX_NO_SIMD builds
// only the portable word-at-a-time form, as the 32-bit Windows build does;
// RECODEX_NO_AVX2 leaves out the 32-byte form. The SSSE3 and AVX2 forms are
// compiled for their own instructions and chosen when the processor runs.
#pragma once

#if defined(__SSE2__) && !defined(RECODEX_NO_SIMD)
#define RECODEX_SSE2 1
#include <immintrin.h>
#endif
