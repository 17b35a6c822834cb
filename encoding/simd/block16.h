// The SSSE3 step of sixteen bytes that the SSSE3, AVX2 and AVX-512 forms
// share: each includes it, compiled for SSSE3 inside its own file, so that
// no copy of it built for one form is taken by another (its functions have
// internal linkage).
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoding/plain_scan.h"
#include "encoding/scan.h"
#include "encoding/simd/arch.h"
#include "encoding/simd/shuffle_tables.h"

#if defined(RECODEX_SSE2)
namespace recodex::simd::x86 {

using scan::kCr;
using scan::kLf;
using scan::kSub;
using scan::Mask;
using scan::Splat;
using scan::Task;

#define RECODEX_SHUFFLES gnu::target("ssse3"), gnu::always_inline

[[RECODEX_SHUFFLES]] static inline __m128i Select(__m128i mask, __m128i yes,
                                                  __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The sixteen output bytes of eight input bytes (in the low half of
// `half`) where the bytes of `grow` become two: a line end CR LF (only
// under kCrLf), a Latin1 byte its UTF-8 form.
template <Task kTask>
[[RECODEX_SHUFFLES]] static inline __m128i Grow(__m128i half, unsigned grow) {
  const __m128i order =
      _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.grow[grow]));
  const __m128i s = _mm_shuffle_epi8(half, order);
  // The first of two copies is where the next lane takes the same byte.
  const __m128i first = _mm_cmpeq_epi8(order, _mm_srli_si128(order, 1));
  const __m128i second = _mm_slli_si128(first, 1);
  __m128i lead = Splat(kCr);
  __m128i trail = Splat(kLf);
  if constexpr (kTask == Task::kLatinToUtf8) {
    const __m128i high = _mm_cmplt_epi8(s, _mm_setzero_si128());
    // C2 for A0 to BF, C3 for C0 to FF; then 10xxxxxx.
    const __m128i c0_up = _mm_cmpgt_epi8(s, Splat(0xBF));
    lead = Select(high, _mm_sub_epi8(Splat(0xC2), c0_up), lead);
    trail = Select(
        high, _mm_or_si128(_mm_and_si128(s, Splat(0x3F)), Splat(0x80)), trail);
  }
  return Select(second, trail, Select(first, lead, s));
}

// What Block16 did with its sixteen bytes.
enum class Block {
  kPlain,      // copied them: none needed care
  kConverted,  // converted them
  kStopped,    // stopped before one that the byte loop must take
};

// Converts the sixteen bytes at in[at], which has at least one more after
// them, or stops before the first byte that the byte loop must take.
template <Task kTask, LineEnds kEnds>
[[RECODEX_SHUFFLES]] static inline Block Block16(const std::uint8_t* in,
                                                 std::size_t& at,
                                                 std::uint8_t*& o) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
  const __m128i lf_lanes = _mm_cmpeq_epi8(v, Splat(kLf));
  const __m128i cr_lanes = _mm_cmpeq_epi8(v, Splat(kCr));
  const __m128i sub_lanes = _mm_cmpeq_epi8(v, Splat(kSub));
  __m128i any = sub_lanes;
  if constexpr (kEnds == LineEnds::kCrLf) {
    any = _mm_or_si128(any, _mm_or_si128(lf_lanes, cr_lanes));
  }
  if constexpr (kEnds == LineEnds::kLf) any = _mm_or_si128(any, cr_lanes);
  if constexpr (kTask != Task::kCopyHigh) any = _mm_or_si128(any, v);
  if (Mask(any) == 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    at += 16;
    o += 16;
    return Block::kPlain;
  }
  const unsigned sub = Mask(sub_lanes);
  const unsigned high = kTask == Task::kCopyHigh ? 0 : Mask(v);
  unsigned grow = 0;
  unsigned shrink = 0;
  unsigned stop = sub;
  unsigned deferred = 0;  // 1 when the last byte waits for the next block
  __m128i values = v;
  if constexpr (kEnds == LineEnds::kCrLf) {
    // A lone LF or CR becomes CR LF; the two of a CR LF stay as they are,
    // also when a block edge parts them.
    const unsigned lf = Mask(lf_lanes);
    const unsigned cr = Mask(cr_lanes);
    const unsigned cr_before = (cr << 1) | (at > 0 && in[at - 1] == kCr);
    const unsigned lf_after = (lf >> 1) | (in[at + 16] == kLf ? 0x8000U : 0);
    grow = (lf & ~cr_before) | (cr & ~lf_after);
  }
  if constexpr (kEnds == LineEnds::kLf) {
    // The CR of a CR LF is left out, and a lone CR becomes LF (13 - 3);
    // the byte after the block is there to tell.
    const __m128i lf_next = _mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + 1)),
        Splat(kLf));
    shrink = Mask(_mm_and_si128(cr_lanes, lf_next));
    values = _mm_sub_epi8(
        v, _mm_and_si128(_mm_andnot_si128(lf_next, cr_lanes), Splat(3)));
  }
  if constexpr (kTask == Task::kStopAtHigh) stop |= high;
  if constexpr (kTask == Task::kLatinToUtf8) {
    const unsigned two_bytes = high & Mask(_mm_cmpgt_epi8(v, Splat(0x9F)));
    grow |= two_bytes;
    stop |= high & ~two_bytes;
  }
  if constexpr (kTask == Task::kUtf8ToLatin) {
    // C2 A0..BF and C3 80..BF: U+00A0 to U+00FF, the byte 0x80 + 0x40
    // bigger after C3, the lead left out.
    const __m128i c3 = _mm_cmpeq_epi8(v, Splat(0xC3));
    const unsigned lead3 = Mask(c3);
    const unsigned lead2 = Mask(_mm_cmpeq_epi8(v, Splat(0xC2)));
    const unsigned trail = Mask(_mm_cmplt_epi8(v, Splat(0xC0)));
    const unsigned trail_a0 = trail & Mask(_mm_cmpgt_epi8(v, Splat(0x9F)));
    const unsigned pairs = (lead3 & (trail >> 1)) | (lead2 & (trail_a0 >> 1));
    deferred = ((lead2 | lead3) >> 15) & 1;
    stop |= high & ~(pairs | (deferred << 15) | (pairs << 1));
    shrink |= pairs | (deferred << 15);
    values =
        _mm_add_epi8(values, _mm_and_si128(_mm_slli_si128(c3, 1), Splat(0x40)));
  }
  const unsigned care = grow | shrink | stop;
  if (care == 0) {  // CR LF pairs and lone CRs made LF, or plain bytes
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), values);
    at += 16;
    o += 16;
    return Block::kConverted;
  }
  for (unsigned shift = 0; shift < 16; shift += 8) {
    const unsigned g = (grow >> shift) & 0xFF;
    const unsigned s = (shrink >> shift) & 0xFF;
    const __m128i half = shift == 0 ? values : _mm_srli_si128(values, 8);
    if (((stop >> shift) & 0xFF) != 0 || (g != 0 && s != 0)) {
      // The plain bytes up to the first that needs care; `values` differs
      // from the input only after a lead byte.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), half);
      const auto plain = static_cast<std::size_t>(__builtin_ctz(care >> shift));
      at += plain;
      o += plain;
      return Block::kStopped;
    }
    if (s != 0) {
      const __m128i order =
          _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.shrink[s]));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o),
                       _mm_shuffle_epi8(half, order));
      o += 8 - kTables.bits[s];
    } else {
      // Also when no byte grows: a branch here would be taken at random
      // in text with short lines.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), Grow<kTask>(half, g));
      o += 8 + kTables.bits[g];
    }
    at += 8;
  }
  at -= deferred;
  return Block::kConverted;
}

#undef RECODEX_SHUFFLES

}  // namespace recodex::simd::x86
#endif
