#include "encoding/lines.h"

#include <cstddef>

#include "encoding/simd.h"

namespace recodex {

// Every CR ends a line, and so does every LF that no CR stands before.
void LineCounter::Count(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  if (size == 0) return;
  std::uint64_t ends = p[0] == '\r' || (p[0] == '\n' && !after_cr_);
  std::size_t i = 1;
#if defined(RECODEX_SSE2)
  // Sixteen bytes at a time, each byte compared with the one before it; a
  // lane of each byte counter adds one per line end, up to 255 rounds.
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (size - i >= 16) {
    __m128i counts = _mm_setzero_si128();
    for (int round = 0; round < 255 && size - i >= 16; ++round, i += 16) {
      const __m128i v =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i before =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 1));
      const __m128i lone_lf =
          _mm_andnot_si128(_mm_cmpeq_epi8(before, cr), _mm_cmpeq_epi8(v, lf));
      counts =
          _mm_sub_epi8(counts, _mm_or_si128(_mm_cmpeq_epi8(v, cr), lone_lf));
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    ends += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
            static_cast<std::uint64_t>(
                _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < size; ++i) {
    ends += p[i] == '\r' || (p[i] == '\n' && p[i - 1] != '\r');
  }
  line_ += ends;
  after_cr_ = p[size - 1] == '\r';
}

}  // namespace recodex
