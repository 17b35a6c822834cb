// Which vector instructions the text scans may use. RECODEX_NO_SIMD builds
// only the portable word-at-a-time form, as the 32-bit Windows build does.
#pragma once

#if defined(__SSE2__) && !defined(RECODEX_NO_SIMD)
#define RECODEX_SSE2 1
#include <emmintrin.h>
#endif
