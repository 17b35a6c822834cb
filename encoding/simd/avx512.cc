// The AVX-512 form of x86: 32 bytes a step whatever needs care, with the
// SSSE3 step for the last bytes.
#include <cstddef>
#include <cstdint>

#include "encoding/simd/block16.h"
#include "encoding/simd/kernels.h"

#if defined(RECODEX_AVX)
namespace recodex::simd::avx512 {
namespace {

using scan::kCr;
using scan::Kernel;
using scan::kLf;
using scan::kSub;
using scan::Task;
using x86::Block;
using x86::Block16;

#define RECODEX_AVX512 \
  gnu::target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi2")

// Thirty-two bytes a step, whatever needs care: each byte is doubled into
// a 64-byte vector, each pair of copies becomes what the byte becomes (its
// first copy the byte, a lead byte or CR; its second a trail byte or LF),
// and the copies that are not kept are compressed away. Stops before a byte
// that the byte loop must take, as the other forms do.
template <Task kTask, LineEnds kEnds>
[[RECODEX_AVX512]] void Avx512Kernel(const std::uint8_t* in, std::size_t size,
                                     std::size_t& i, std::uint8_t*& out) {
  constexpr std::uint64_t kEven = 0x5555555555555555ULL;
  constexpr std::uint64_t kOdd = 0xAAAAAAAAAAAAAAAAULL;
  const __m512i doubled = _mm512_set_epi8(
      31, 31, 30, 30, 29, 29, 28, 28, 27, 27, 26, 26, 25, 25, 24, 24, 23, 23,
      22, 22, 21, 21, 20, 20, 19, 19, 18, 18, 17, 17, 16, 16, 15, 15, 14, 14,
      13, 13, 12, 12, 11, 11, 10, 10, 9, 9, 8, 8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3,
      2, 2, 1, 1, 0, 0);
  std::size_t at = i;
  std::uint8_t* o = out;
  while (size - at > 32) {
    const __m256i v =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at));
    const std::uint32_t lf = _mm256_cmpeq_epi8_mask(v, _mm256_set1_epi8(kLf));
    const std::uint32_t cr = _mm256_cmpeq_epi8_mask(v, _mm256_set1_epi8(kCr));
    const std::uint32_t sub =
        _mm256_cmpeq_epi8_mask(v, _mm256_set1_epi8(static_cast<char>(kSub)));
    const std::uint32_t high =
        kTask == Task::kCopyHigh ? 0 : _mm256_movepi8_mask(v);
    std::uint32_t care = sub | high;
    if constexpr (kEnds == LineEnds::kCrLf) care |= lf | cr;
    if constexpr (kEnds == LineEnds::kLf) care |= cr;
    if (care == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
      at += 32;
      o += 32;
      continue;
    }
    const bool lf_next = in[at + 32] == kLf;
    std::uint32_t grow_end = 0;  // a line end that becomes CR LF
    std::uint32_t shrink = 0;    // a byte left out
    std::uint32_t lone_cr = 0;   // a CR that becomes LF
    if constexpr (kEnds == LineEnds::kCrLf) {
      const std::uint32_t cr_before =
          (cr << 1) | static_cast<std::uint32_t>(at > 0 && in[at - 1] == kCr);
      const std::uint32_t lf_after = (lf >> 1) | (lf_next ? 1U << 31 : 0);
      grow_end = (lf & ~cr_before) | (cr & ~lf_after);
    }
    if constexpr (kEnds == LineEnds::kLf) {
      const std::uint32_t lf_after = (lf >> 1) | (lf_next ? 1U << 31 : 0);
      shrink = cr & lf_after;
      lone_cr = cr & ~lf_after;
    }
    std::uint32_t two_bytes = 0;  // Latin1 bytes that become two
    std::uint32_t stop = sub;
    std::uint32_t c3_trail = 0;  // trail bytes after C3: 0x40 more
    std::size_t deferred = 0;    // a lead byte left for the next step
    if constexpr (kTask == Task::kStopAtHigh) stop |= high;
    if constexpr (kTask == Task::kLatinToUtf8) {
      two_bytes =
          high & _mm256_cmpgt_epu8_mask(v, _mm256_set1_epi8(char(0x9F)));
      stop |= high & ~two_bytes;
    }
    if constexpr (kTask == Task::kUtf8ToLatin) {
      const std::uint32_t lead3 =
          _mm256_cmpeq_epi8_mask(v, _mm256_set1_epi8(char(0xC3)));
      const std::uint32_t lead2 =
          _mm256_cmpeq_epi8_mask(v, _mm256_set1_epi8(char(0xC2)));
      const std::uint32_t trail =
          _mm256_cmplt_epu8_mask(v, _mm256_set1_epi8(char(0xC0))) & high;
      const std::uint32_t trail_a0 =
          trail & _mm256_cmpgt_epu8_mask(v, _mm256_set1_epi8(char(0x9F)));
      const std::uint32_t pairs =
          (lead3 & (trail >> 1)) | (lead2 & (trail_a0 >> 1));
      const std::uint32_t last_lead = (lead2 | lead3) & (1U << 31);
      stop |= high & ~(pairs | (pairs << 1) | last_lead);
      shrink |= pairs;
      c3_trail = (lead3 & pairs) << 1;
      if (last_lead != 0 && stop == 0) deferred = 1;
    }
    if ((grow_end | shrink | lone_cr | two_bytes | stop | c3_trail) == 0 &&
        deferred == 0) {  // only CR LF pairs
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
      at += 32;
      o += 32;
      continue;
    }
    // The bytes before the first stop, less a deferred lead byte.
    const std::size_t n = stop != 0
                              ? static_cast<std::size_t>(__builtin_ctz(stop))
                              : 32 - deferred;
    const std::uint64_t taken = _bzhi_u64(~0ULL, static_cast<unsigned>(2 * n));
    const std::uint32_t grow = grow_end | two_bytes;
    const std::uint64_t keep =
        (_pdep_u64(~shrink, kEven) | _pdep_u64(grow, kOdd)) & taken;
    // The zero-masking forms: the plain ones leave lanes undefined, which
    // this compiler's headers warn of.
    __m512i d = _mm512_maskz_permutexvar_epi8(
        ~0ULL, doubled, _mm512_maskz_loadu_epi8(0xFFFFFFFFULL, in + at));
    if (lone_cr != 0) {
      d = _mm512_mask_mov_epi8(d, _pdep_u64(lone_cr, kEven),
                               _mm512_set1_epi8(kLf));
    }
    if (c3_trail != 0) {
      d = _mm512_mask_add_epi8(d, _pdep_u64(c3_trail, kEven), d,
                               _mm512_set1_epi8(0x40));
    }
    if (two_bytes != 0) {
      const __m512i lead = _mm512_or_si512(
          _mm512_and_si512(_mm512_srli_epi16(d, 6), _mm512_set1_epi8(0x03)),
          _mm512_set1_epi8(char(0xC0)));
      const __m512i trail_byte =
          _mm512_or_si512(_mm512_and_si512(d, _mm512_set1_epi8(0x3F)),
                          _mm512_set1_epi8(char(0x80)));
      d = _mm512_mask_mov_epi8(d, _pdep_u64(two_bytes, kEven), lead);
      d = _mm512_mask_mov_epi8(d, _pdep_u64(two_bytes, kOdd), trail_byte);
    }
    if (grow_end != 0) {
      d = _mm512_mask_mov_epi8(d, _pdep_u64(grow_end, kEven),
                               _mm512_set1_epi8(kCr));
      d = _mm512_mask_mov_epi8(d, _pdep_u64(grow_end, kOdd),
                               _mm512_set1_epi8(kLf));
    }
    const auto written = static_cast<unsigned>(__builtin_popcountll(keep));
    _mm512_mask_storeu_epi8(o, _bzhi_u64(~0ULL, written),
                            _mm512_maskz_compress_epi8(keep, d));
    at += n;
    o += written;
    if (stop != 0) break;
  }
  while (size - at >= scan::kLeastLeft &&
         Block16<kTask, kEnds>(in, at, o) != Block::kStopped) {
  }
  i = at;
  out = o;
}

#undef RECODEX_AVX512

}  // namespace

Kernel KernelFor(Task task, LineEnds ends) {
  return Instance(task, ends, []<Task kTask, LineEnds kEnds>() -> Kernel {
    return &Avx512Kernel<kTask, kEnds>;
  });
}

// The UTF-8 check over 64 bytes, in masks, then 32 and 16.
[[gnu::target("avx512f,avx512bw")]] std::size_t TakeUtf8(const std::uint8_t* p,
                                                         std::size_t i,
                                                         std::size_t size) {
  for (std::size_t n = 64; size - i >= 64 && n != 0; i += n) {
    const __m512i v = _mm512_loadu_si512(p + i);
    const std::uint64_t high = _mm512_movepi8_mask(v);
    if (high == 0) continue;
#define RECODEX_IN(low, top)                                        \
  _mm512_cmple_epu8_mask(                                           \
      _mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(low))), \
      _mm512_set1_epi8(static_cast<char>((top) - (low))))
    const std::uint64_t lead2 = RECODEX_IN(0xC2, 0xDF);
    const std::uint64_t lead3 = RECODEX_IN(0xE1, 0xEC) | RECODEX_IN(0xEE, 0xEF);
    const std::uint64_t trail = RECODEX_IN(0x80, 0xBF);
#undef RECODEX_IN
    n = Taken(high, lead2, lead3, trail, 64);
  }
  return avx2::TakeUtf8(p, i, size);
}
}  // namespace recodex::simd::avx512
#endif
