// Which vector instructions the text scans may use. RECODEX_NO_SIMD builds
// the portable word-at-a-time forms instead, so that the tests can check
// them on a machine that has the vectors too.
#pragma once

#if defined(__SSE2__) && !defined(RECODEX_NO_SIMD)
#define RECODEX_SSE2 1
#include <emmintrin.h>
#endif
