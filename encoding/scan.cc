#include "encoding/scan.h"

#include <cstring>
#include <initializer_list>

#include "encoding/plain_scan.h"
#include "encoding/simd.h"

namespace recodex {
namespace scan {
namespace {

template <Task kTask, LineEnds kEnds>
void WordsKernel(const std::uint8_t* in, std::size_t size, std::size_t& i,
                 std::uint8_t*& out) {
  CopyPlainWords<kTask != Task::kCopyHigh, kEnds>(in, size, i, out);
}

#if defined(RECODEX_SSE2)

template <Task kTask, LineEnds kEnds>
void Sse2Kernel(const std::uint8_t* in, std::size_t size, std::size_t& i,
                std::uint8_t*& out) {
  CopyPlainSse2<kTask != Task::kCopyHigh, kEnds>(in, size, i, out);
}

// The shuffles that turn eight bytes into their output: `grow[m]` repeats
// each byte whose bit is set in `m` (a byte that becomes two), `shrink[m]`
// leaves those bytes out (the first byte of a two-byte character). Unused
// lanes are 0x80, which the shuffle makes zero.
struct ShuffleTables {
  alignas(16) std::uint8_t grow[256][16];
  alignas(16) std::uint8_t shrink[256][16];
  std::uint8_t bits[256];  // the count of set bits of each byte
};

constexpr ShuffleTables MakeShuffleTables() {
  ShuffleTables t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned n = 0;
    unsigned kept = 0;
    for (unsigned j = 0; j < 8; ++j) {
      const bool set = ((m >> j) & 1) != 0;
      t.grow[m][n++] = static_cast<std::uint8_t>(j);
      if (set) t.grow[m][n++] = static_cast<std::uint8_t>(j);
      if (!set) t.shrink[m][kept++] = static_cast<std::uint8_t>(j);
    }
    t.bits[m] = static_cast<std::uint8_t>(n - 8);
    while (n < 16) t.grow[m][n++] = 0x80;
    while (kept < 16) t.shrink[m][kept++] = 0x80;
  }
  return t;
}

constexpr ShuffleTables kTables = MakeShuffleTables();

#define RECODEX_SHUFFLES gnu::target("ssse3"), gnu::always_inline

[[RECODEX_SHUFFLES]] inline __m128i Select(__m128i mask, __m128i yes,
                                           __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The sixteen output bytes of eight input bytes (in the low half of
// `half`) where the bytes of `grow` become two: a line end CR LF (only
// under kCrLf), a Latin1 byte its UTF-8 form.
template <Task kTask>
[[RECODEX_SHUFFLES]] inline __m128i Grow(__m128i half, unsigned grow) {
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
[[RECODEX_SHUFFLES]] inline Block Block16(const std::uint8_t* in,
                                          std::size_t& at, std::uint8_t*& o) {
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

template <Task kTask, LineEnds kEnds>
[[gnu::target("ssse3")]] void Ssse3Kernel(const std::uint8_t* in,
                                          std::size_t size, std::size_t& i,
                                          std::uint8_t*& out) {
  std::size_t at = i;
  std::uint8_t* o = out;
  while (size - at >= kLeastLeft &&
         Block16<kTask, kEnds>(in, at, o) != Block::kStopped) {
  }
  i = at;
  out = o;
}

#if !defined(RECODEX_NO_AVX2)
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
  while (going && size - at >= kLeastLeft) {
    going = Block16<kTask, kEnds>(in, at, o) != Block::kStopped;
  }
  i = at;
  out = o;
}
#endif

#if !defined(RECODEX_NO_AVX2)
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
  while (size - at >= kLeastLeft &&
         Block16<kTask, kEnds>(in, at, o) != Block::kStopped) {
  }
  i = at;
  out = o;
}

#undef RECODEX_AVX512
#endif

#undef RECODEX_SHUFFLES

#endif  // RECODEX_SSE2

// The instance of `kernel_of` (a lambda of <Task, LineEnds>) for the two.
template <typename KernelOf>
Kernel Instance(Task task, LineEnds ends, KernelOf kernel_of) {
  auto by_ends = [ends, kernel_of]<Task kTask>() -> Kernel {
    switch (ends) {
      case LineEnds::kCrLf:
        return kernel_of.template operator()<kTask, LineEnds::kCrLf>();
      case LineEnds::kLf:
        return kernel_of.template operator()<kTask, LineEnds::kLf>();
      case LineEnds::kKeep:
        return kernel_of.template operator()<kTask, LineEnds::kKeep>();
    }
    return nullptr;
  };
  switch (task) {
    case Task::kCopyHigh:
      return by_ends.template operator()<Task::kCopyHigh>();
    case Task::kStopAtHigh:
      return by_ends.template operator()<Task::kStopAtHigh>();
    case Task::kLatinToUtf8:
      return by_ends.template operator()<Task::kLatinToUtf8>();
    case Task::kUtf8ToLatin:
      return by_ends.template operator()<Task::kUtf8ToLatin>();
  }
  return nullptr;
}

}  // namespace

Kernel KernelFor(Scan scan, Task task, LineEnds ends) {
  // The plain forms convert no character: they only copy or stop.
  const Task plain_task =
      task == Task::kCopyHigh ? Task::kCopyHigh : Task::kStopAtHigh;
#if defined(RECODEX_SSE2)
  switch (SupportedScan(scan)) {
    case Scan::kWords:
      break;
    case Scan::kSse2:
      return Instance(plain_task, ends,
                      []<Task kTask, LineEnds kEnds>() -> Kernel {
                        return &Sse2Kernel<kTask, kEnds>;
                      });
    case Scan::kSsse3:
      return Instance(task, ends, []<Task kTask, LineEnds kEnds>() -> Kernel {
        return &Ssse3Kernel<kTask, kEnds>;
      });
    case Scan::kAvx2:
#if !defined(RECODEX_NO_AVX2)
      return Instance(task, ends, []<Task kTask, LineEnds kEnds>() -> Kernel {
        return &Avx2Kernel<kTask, kEnds>;
      });
#else
      break;
#endif
    case Scan::kAvx512:
#if !defined(RECODEX_NO_AVX2)
      return Instance(task, ends, []<Task kTask, LineEnds kEnds>() -> Kernel {
        return &Avx512Kernel<kTask, kEnds>;
      });
#else
      break;
#endif
  }
#else
  (void)scan;
#endif
  return Instance(plain_task, ends, []<Task kTask, LineEnds kEnds>() -> Kernel {
    return &WordsKernel<kTask, kEnds>;
  });
}

}  // namespace scan

bool ScanSupported(Scan scan) {
#if defined(RECODEX_SSE2)
  switch (scan) {
    case Scan::kWords:
    case Scan::kSse2:
      return true;
    case Scan::kSsse3:
      return __builtin_cpu_supports("ssse3") != 0;
    case Scan::kAvx2:
#if defined(RECODEX_NO_AVX2)
      return false;
#else
      return __builtin_cpu_supports("avx2") != 0;
#endif
    case Scan::kAvx512:
#if defined(RECODEX_NO_AVX2)
      return false;
#else
      return __builtin_cpu_supports("avx512bw") != 0 &&
             __builtin_cpu_supports("avx512vl") != 0 &&
             __builtin_cpu_supports("avx512vbmi") != 0 &&
             __builtin_cpu_supports("avx512vbmi2") != 0 &&
             __builtin_cpu_supports("bmi2") != 0;
#endif
  }
  return false;
#else
  return scan == Scan::kWords;
#endif
}

Scan SupportedScan(Scan scan) {
  for (Scan s : {Scan::kAvx512, Scan::kAvx2, Scan::kSsse3, Scan::kSse2}) {
    if (static_cast<int>(s) <= static_cast<int>(scan) && ScanSupported(s)) {
      return s;
    }
  }
  return Scan::kWords;
}

}  // namespace recodex
