// The 32-byte form of x86 (AVX2), with the SSSE3 step for what needs care.
#include <cstddef>
#include <cstdint>

#include "encoding/simd/block16.h"
#include "encoding/simd/kernels.h"

#if defined(RECODEX_AVX)
namespace recodex::simd::avx2 {
namespace {

using scan::kCr;
using scan::Kernel;
using scan::kLf;
using scan::kSub;
using scan::Task;
using x86::Block;
using x86::Block16;

// As the SSSE3 form, and 32 bytes at a time while none needs care.
template <Task kTask, LineEnds kEnds>
[[gnu::target("avx2")]] void Avx2Kernel(const std::uint8_t* in,
                                        std::size_t size, std::size_t& i,
                                        std::uint8_t*& out) {
  std::size_t at = i;
  std::uint8_t* o = out;
  bool going = true;
  while (going && size - at > 32) {
    const __m256i v =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at));
    __m256i care = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(kSub));
    if constexpr (kEnds == LineEnds::kCrLf) {
      care = _mm256_or_si256(care, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(kLf)));
    }
    if constexpr (kEnds != LineEnds::kKeep) {
      care = _mm256_or_si256(care, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(kCr)));
    }
    if constexpr (kTask != Task::kCopyHigh) care = _mm256_or_si256(care, v);
    if (_mm256_movemask_epi8(care) == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
      at += 32;
      o += 32;
      continue;
    }
    // Both halves: the second likely needs care too.
    going = Block16<kTask, kEnds>(in, at, o) != Block::kStopped &&
            Block16<kTask, kEnds>(in, at, o) != Block::kStopped;
  }
  while (going && size - at >= scan::kLeastLeft) {
    going = Block16<kTask, kEnds>(in, at, o) != Block::kStopped;
  }
  i = at;
  out = o;
}
}  // namespace

Kernel KernelFor(Task task, LineEnds ends) {
  return Instance(task, ends, []<Task kTask, LineEnds kEnds>() -> Kernel {
    return &Avx2Kernel<kTask, kEnds>;
  });
}

// The UTF-8 check over 32 bytes, then 16. RECODEX_IN(low, top) gives the bytes
// from `low` to `top`: v - low, unsigned, at most top - low (the larger of the
// two is the byte itself when it is in the range).
[[gnu::target("avx2")]] std::size_t TakeUtf8(const std::uint8_t* p,
                                             std::size_t i, std::size_t size) {
  for (std::size_t n = 32; size - i >= 32 && n != 0; i += n) {
    const __m256i v =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
    if (high == 0) continue;
#define RECODEX_IN(low, top)                                            \
  static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(    \
      _mm256_min_epu8(                                                  \
          _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(low))), \
          _mm256_set1_epi8(static_cast<char>((top) - (low)))),          \
      _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(low))))))
    const std::uint32_t lead2 = RECODEX_IN(0xC2, 0xDF);
    const std::uint32_t lead3 = RECODEX_IN(0xE1, 0xEC) | RECODEX_IN(0xEE, 0xEF);
    const std::uint32_t trail = RECODEX_IN(0x80, 0xBF);
#undef RECODEX_IN
    n = Taken(high, lead2, lead3, trail, 32);
  }
  return sse::TakeUtf8(p, i, size);
}

// As the SSE2 count, 32 bytes at a time.
[[gnu::target("avx2")]] std::uint64_t CountLineEnds(const std::uint8_t* p,
                                                    std::size_t& i,
                                                    std::size_t size) {
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  std::uint64_t ends = 0;
  while (size - i >= 32) {
    __m256i counts = _mm256_setzero_si256();
    for (int round = 0; round < 255 && size - i >= 32; ++round, i += 32) {
      const __m256i v =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      const __m256i before =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i - 1));
      const __m256i lone_lf = _mm256_andnot_si256(_mm256_cmpeq_epi8(before, cr),
                                                  _mm256_cmpeq_epi8(v, lf));
      counts = _mm256_sub_epi8(
          counts, _mm256_or_si256(_mm256_cmpeq_epi8(v, cr), lone_lf));
    }
    const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
    ends += static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0)) +
            static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 1)) +
            static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 2)) +
            static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
  }
  return ends;
}

}  // namespace recodex::simd::avx2
#endif
