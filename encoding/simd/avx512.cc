// The AVX-512 form of x86: 64 bytes a step where the text is only what the
// conversion's own task changes, 32 whatever needs care, with the SSSE3 step
// for the last bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encoding/simd/block16.h"
#include "encoding/simd/kernels.h"
#include "encoding/simd/utf8_lookup.h"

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

// The line ends of the 64 bytes at `at` (`cr`, `lf`: their masks) that
// change: under kCrLf a lone LF or CR (`grow`), under kLf the CR of a CR LF
// (`drop`) and a lone CR (`lone_cr`). The bytes before and after them are
// read again as vectors: the masks stay masks, with no byte loaded alone.
// Under kKeep none changes, and under kLf none where the block holds no CR.
// in[at + 64] is there, and in[at - 1] where `at` is not 0.
struct Ends64 {
  std::uint64_t grow = 0;
  std::uint64_t drop = 0;
  std::uint64_t lone_cr = 0;
};

template <LineEnds kEnds>
[[RECODEX_AVX512, gnu::always_inline]] inline Ends64 EndsOf64(
    const std::uint8_t* in, std::size_t at, std::uint64_t cr,
    std::uint64_t lf) {
  Ends64 e;
  if (kEnds == LineEnds::kKeep || (kEnds == LineEnds::kLf && cr == 0)) {
    return e;
  }
  const __m512i after = _mm512_loadu_si512(in + at + 1);
  if constexpr (kEnds == LineEnds::kCrLf) {
    // An LF after no CR (before the text's first byte there is none), a
    // CR before no LF.
    const std::uint64_t lone_lf =
        at > 0 ? _mm512_mask_cmpneq_epi8_mask(
                     lf, _mm512_loadu_si512(in + at - 1), _mm512_set1_epi8(kCr))
               : lf & ~(cr << 1);
    e.grow = lone_lf |
             _mm512_mask_cmpneq_epi8_mask(cr, after, _mm512_set1_epi8(kLf));
  }
  if constexpr (kEnds == LineEnds::kLf) {
    e.drop = _mm512_mask_cmpeq_epi8_mask(cr, after, _mm512_set1_epi8(kLf));
    e.lone_cr = cr & ~e.drop;
  }
  return e;
}

// The 64 bytes at `at`, and what both steps look at first: the bytes
// beyond ASCII, the SUBs, and the CRs and LFs that kEnds may change (under
// kLf, the CRs alone).
struct Look {
  __m512i v;
  std::uint64_t high;
  std::uint64_t sub;
  std::uint64_t cr;
  std::uint64_t lf;
};

template <LineEnds kEnds>
[[RECODEX_AVX512, gnu::always_inline]] inline Look Look64(
    const std::uint8_t* in, std::size_t at) {
  const __m512i v = _mm512_loadu_si512(in + at);
  Look look{
      v, _mm512_movepi8_mask(v),
      _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(kSub))), 0,
      0};
  if constexpr (kEnds != LineEnds::kKeep) {
    look.cr = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(kCr));
    // Under kLf an LF stays as it is: only the CR before one changes.
    if constexpr (kEnds == LineEnds::kCrLf) {
      look.lf = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(kLf));
    }
  }
  return look;
}

// Latin1 to UTF-8, 64 bytes a step: each half widened to 16-bit words that
// hold the byte's UTF-8 form (one byte, or lead and trail; a line end that
// grows is CR LF), and the unused high bytes compressed away. False, with
// nothing done, where the block holds a byte the 32-byte step must see (a
// SUB, 0x80 to 0x9F).
template <LineEnds kEnds>
[[RECODEX_AVX512, gnu::always_inline]] inline bool Latin64(
    const std::uint8_t* in, std::size_t& at, std::uint8_t*& o) {
  constexpr std::uint64_t kEven = 0x5555555555555555ULL;
  constexpr std::uint64_t kOdd = 0xAAAAAAAAAAAAAAAAULL;
  const auto [v, high, sub, cr, lf] = Look64<kEnds>(in, at);
  if ((high | sub | cr | lf) == 0) {
    _mm512_storeu_si512(o, v);
    at += 64;
    o += 64;
    return true;
  }
  if ((sub | (high & _mm512_cmplt_epu8_mask(
                         v, _mm512_set1_epi8(static_cast<char>(0xA0))))) != 0) {
    return false;
  }
  const Ends64 e = EndsOf64<kEnds>(in, at, cr, lf);
  const std::uint64_t two = high | e.grow;
  for (unsigned half = 0; half < 2; ++half) {
    const unsigned shift = 32 * half;
    __m512i w = _mm512_cvtepu8_epi16(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at + shift)));
    // 110000xx 10xxxxxx, lead first.
    const __m512i encoded = _mm512_ternarylogic_epi32(
        _mm512_srli_epi16(w, 6),
        _mm512_slli_epi16(_mm512_and_si512(w, _mm512_set1_epi16(0x3F)), 8),
        _mm512_set1_epi16(static_cast<short>(0x80C0)), 0xFE);
    w = _mm512_mask_mov_epi16(w, static_cast<__mmask32>(high >> shift),
                              encoded);
    if constexpr (kEnds == LineEnds::kCrLf) {
      w = _mm512_mask_mov_epi16(w, static_cast<__mmask32>(e.grow >> shift),
                                _mm512_set1_epi16(0x0A0D));
    }
    if constexpr (kEnds == LineEnds::kLf) {
      w = _mm512_mask_mov_epi16(w, static_cast<__mmask32>(e.lone_cr >> shift),
                                _mm512_set1_epi16(kLf));
    }
    const std::uint64_t keep =
        _pdep_u64(~(e.drop >> shift), kEven) | _pdep_u64(two >> shift, kOdd);
    // A whole store: it reaches at most 64 bytes past the bytes kept, and
    // the room allows 3 for each of the more than 64 bytes to come.
    _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, w));
    o += __builtin_popcountll(keep);
  }
  at += 64;
  return true;
}

// Stores at `o` the bytes of `values` that `keep` keeps, with the line
// ends of `e` made what kEnds makes them (`cr`: the block's CRs): a lone
// CR becomes LF, the CR of a CR LF is left out under kLf, and under kCrLf
// a lone line end becomes CR LF, its CR stored before it. Gives how many
// bytes it stored. A whole store: it reaches at most 64 bytes past them,
// and the room allows many more for the bytes to come.
template <LineEnds kEnds>
[[RECODEX_AVX512, gnu::always_inline]] inline unsigned StoreKept(
    __m512i values, std::uint64_t keep, const Ends64& e, std::uint64_t cr,
    std::uint8_t* o) {
  if constexpr (kEnds == LineEnds::kLf) {
    values = _mm512_mask_mov_epi8(values, e.lone_cr, _mm512_set1_epi8(kLf));
  }
  if constexpr (kEnds == LineEnds::kCrLf) {
    // A lone CR becomes the LF of the CR LF stored before it.
    values = _mm512_mask_mov_epi8(values, e.grow & cr, _mm512_set1_epi8(kLf));
  }
  keep &= ~e.drop;
  const __m512i packed = _mm512_maskz_compress_epi8(keep, values);
  const auto n = static_cast<unsigned>(__builtin_popcountll(keep));
  _mm512_storeu_si512(o, packed);
  unsigned grown = 0;
  if constexpr (kEnds == LineEnds::kCrLf) {
    // Each CR goes before its byte, and what follows it one further on.
    const std::uint64_t stored = _bzhi_u64(~0ULL, n);
    for (std::uint64_t at_end = _pext_u64(e.grow, keep); at_end != 0;
         at_end &= at_end - 1) {
      const auto k = static_cast<unsigned>(__builtin_ctzll(at_end));
      o[k + grown] = kCr;
      ++grown;
      _mm512_mask_storeu_epi8(o + grown, stored & (~0ULL << k), packed);
    }
  }
  return n + grown;
}

// UTF-8 to Latin1, 64 bytes a step: each pair of U+00A0 to U+00FF (C2
// A0..BF, C3 80..BF) becomes its trail byte, 0x40 more after C3, put where
// its lead stands, and the trail bytes are compressed away; a lone line end
// that grows under kCrLf takes a CR stored before it. A lead in the last
// byte takes its trail from the next block, which `carry` tells to leave
// its first byte out: the step is always 64 bytes, so that where the next
// one starts waits for no compare. False, with nothing done, where the
// block holds a SUB or anything else beyond ASCII.
template <LineEnds kEnds>
[[RECODEX_AVX512, gnu::always_inline]] inline bool Utf8Latin64(
    const std::uint8_t* in, std::size_t& at, std::uint8_t*& o,
    std::uint64_t& carry) {
  const auto [v, high, sub, cr, lf] = Look64<kEnds>(in, at);
  if ((high | sub | cr | lf) == 0) {  // no carry: that would be high
    _mm512_storeu_si512(o, v);
    at += 64;
    o += 64;
    return true;
  }
  if (sub != 0) return false;
  const __m512i next = _mm512_loadu_si512(in + at + 1);
  const std::uint64_t c3 =
      _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xC3)));
  const std::uint64_t c2 =
      _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xC2)));
  const std::uint64_t leads = c2 | c3;
  // 80 to BF: as signed bytes, those below -64.
  const std::uint64_t trails = _mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(-64));
  // Every byte beyond ASCII a lead before a trail or the trail right after
  // one, and C2's trail of A0 and above.
  if ((leads | trails) != high || trails != ((leads << 1) | carry) ||
      (leads & ~_mm512_cmplt_epi8_mask(next, _mm512_set1_epi8(-64))) != 0 ||
      _mm512_mask_cmplt_epu8_mask(
          c2, next, _mm512_set1_epi8(static_cast<char>(0xA0))) != 0) {
    return false;
  }
  const Ends64 e = EndsOf64<kEnds>(in, at, cr, lf);
  const __m512i values = _mm512_mask_mov_epi8(
      v, leads, _mm512_mask_add_epi8(next, c3, next, _mm512_set1_epi8(0x40)));
  o += StoreKept<kEnds>(values, ~trails, e, cr, o);
  carry = leads >> 63;
  at += 64;
  return true;
}

// A copy, 64 bytes a step: the bytes as they are but the line ends that
// kLf changes. False, with nothing done, where the block holds a SUB or,
// under kCrLf, a line end that grows: the 32-byte step is faster at those
// than a store for each, as real text has one about every block.
template <LineEnds kEnds>
[[RECODEX_AVX512, gnu::always_inline]] inline bool Copy64(
    const std::uint8_t* in, std::size_t& at, std::uint8_t*& o) {
  const auto [v, high, sub, cr, lf] = Look64<kEnds>(in, at);
  static_cast<void>(high);
  if (sub != 0) return false;
  const Ends64 e = (cr | lf) != 0 ? EndsOf64<kEnds>(in, at, cr, lf) : Ends64{};
  if (e.grow != 0) return false;
  if ((e.drop | e.lone_cr) != 0) {
    o += StoreKept<kEnds>(v, ~0ULL, e, cr, o);
  } else {
    _mm512_storeu_si512(o, v);
    o += 64;
  }
  at += 64;
  return true;
}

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
  [[maybe_unused]] bool wide = true;  // a copy's 64-byte step
  while (size - at > 32) {
    if constexpr (kTask == Task::kLatinToUtf8) {
      while (size - at > 64 && Latin64<kEnds>(in, at, o)) {
      }
      if (size - at <= 32) break;
    }
    if constexpr (kTask == Task::kCopyHigh) {
      while (wide && size - at > 64 && Copy64<kEnds>(in, at, o)) {
      }
      // Text whose lines grow takes the 32-byte step from the first on.
      wide = kEnds != LineEnds::kCrLf;
      if (size - at <= 32) break;
    }
    if constexpr (kTask == Task::kUtf8ToLatin) {
      std::uint64_t carry = 0;
      while (size - at > 64 && Utf8Latin64<kEnds>(in, at, o, carry)) {
      }
      at += carry;  // the trail the last step took
      if (size - at <= 32) break;
    }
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

namespace {

#define RECODEX_AVX512_UTF8 gnu::target("avx512f,avx512bw")

struct Utf8Tables {
  __m512i byte_1_high, byte_1_low, byte_2_high;
};

// A 16-byte table in every lane (masked: GCC 12 warns of the unmasked
// form's undefined start).
[[RECODEX_AVX512_UTF8, gnu::always_inline]] inline __m512i Utf8Table(
    const std::uint8_t* table) {
  return _mm512_maskz_broadcast_i32x4(
      0xFFFF, _mm_load_si128(reinterpret_cast<const __m128i*>(table)));
}

// The faults of the 64 bytes `input`, from their tables (utf8_lookup.h),
// each byte with the one, two and three before it: none where all are 0.
[[RECODEX_AVX512_UTF8, gnu::always_inline]] inline __m512i Utf8Faults(
    const Utf8Tables& tables, __m512i input, __m512i prev1, __m512i prev2,
    __m512i prev3) {
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i special = _mm512_ternarylogic_epi32(
      _mm512_shuffle_epi8(
          tables.byte_1_high,
          _mm512_and_si512(_mm512_srli_epi16(prev1, 4), nibble)),
      _mm512_shuffle_epi8(tables.byte_1_low, _mm512_and_si512(prev1, nibble)),
      _mm512_shuffle_epi8(
          tables.byte_2_high,
          _mm512_and_si512(_mm512_srli_epi16(input, 4), nibble)),
      0x80);  // a & b & c
  // Continuations that a lead two or three back asks for.
  const __m512i wanted = _mm512_ternarylogic_epi32(
      _mm512_subs_epu8(prev2, _mm512_set1_epi8(char(0xE0 - 0x80))),
      _mm512_subs_epu8(prev3, _mm512_set1_epi8(char(0xF0 - 0x80))),
      _mm512_set1_epi8(char(0x80)), 0xA8);  // (a | b) & c
  return _mm512_xor_si512(wanted, special);
}

// The faults of the 64 bytes at `q`, whose three before are in memory.
[[RECODEX_AVX512_UTF8, gnu::always_inline]] inline __m512i Utf8FaultsAt(
    const Utf8Tables& tables, const std::uint8_t* q, __m512i input) {
  return Utf8Faults(tables, input, _mm512_loadu_si512(q - 1),
                    _mm512_loadu_si512(q - 2), _mm512_loadu_si512(q - 3));
}

// Whether `faults` holds one.
[[RECODEX_AVX512_UTF8, gnu::always_inline]] inline bool AnyFault(
    __m512i faults) {
  return _mm512_test_epi64_mask(faults, faults) != 0;
}

}  // namespace

// The UTF-8 check by table lookups, as the AVX2 form, 256 bytes a step
// with one branch, then 64 and what the AVX2 form takes. Each byte's three
// before are loaded from memory rather than shifted in, which the
// processor does alongside; a step of ASCII after ASCII is passed on one
// test.
[[RECODEX_AVX512_UTF8]] std::size_t TakeUtf8(const std::uint8_t* p,
                                             std::size_t i, std::size_t size) {
  const Utf8Tables tables = {Utf8Table(utf8_lookup::kByte1High),
                             Utf8Table(utf8_lookup::kByte1Low),
                             Utf8Table(utf8_lookup::kByte2High)};
  const std::size_t from = i;
  std::size_t j = i;
  if (j < 3 && size - j >= 64) {
    // The first block, after the bytes before the text as ASCII.
    alignas(64) std::uint8_t head[128] = {};
    std::memcpy(head + 3 - j, p, j + 64);
    if (AnyFault(
            Utf8FaultsAt(tables, head + 3, _mm512_loadu_si512(head + 3)))) {
      return avx2::TakeUtf8(p, j, size);
    }
    j += 64;
  }
  for (; size - j >= 256; j += 256) {
    const std::uint8_t* q = p + j;
    const __m512i v0 = _mm512_loadu_si512(q);
    const __m512i v1 = _mm512_loadu_si512(q + 64);
    const __m512i v2 = _mm512_loadu_si512(q + 128);
    const __m512i v3 = _mm512_loadu_si512(q + 192);
    // The three bytes before too, for a sequence they leave open.
    const __m512i any = _mm512_ternarylogic_epi32(
        _mm512_ternarylogic_epi32(v0, v1, v2, 0xFE), v3,
        _mm512_loadu_si512(q - 3), 0xFE);  // a | b | c
    if (_mm512_movepi8_mask(any) == 0) continue;
    const __m512i faults = _mm512_ternarylogic_epi32(
        _mm512_or_si512(Utf8FaultsAt(tables, q, v0),
                        Utf8FaultsAt(tables, q + 64, v1)),
        Utf8FaultsAt(tables, q + 128, v2), Utf8FaultsAt(tables, q + 192, v3),
        0xFE);
    if (AnyFault(faults)) break;
  }
  for (; size - j >= 64 &&
         !AnyFault(Utf8FaultsAt(tables, p + j, _mm512_loadu_si512(p + j)));
       j += 64) {
  }
  // Back to the lead of a sequence the last block checked cuts.
  return avx2::TakeUtf8(p, utf8_lookup::BackToLead(p, from, j), size);
}

#undef RECODEX_AVX512_UTF8

namespace {

#define RECODEX_AVX512_MASKS gnu::target("avx512f,avx512bw,bmi2,popcnt")

// The counts below are in bytes of 0 and 1, made by arithmetic rather than
// by compares into masks, which fewer of the processor's units do (the
// counts want three for each vector, and the sum of their masks more).

// 1 in each byte where `v` is not `c`, 0 where it is.
[[RECODEX_AVX512_MASKS, gnu::always_inline]] inline __m512i Differs(__m512i v,
                                                                    char c) {
  return _mm512_min_epu8(_mm512_xor_si512(v, _mm512_set1_epi8(c)),
                         _mm512_set1_epi8(1));
}

// 1 in each of the 64 bytes `v` at `at` that ends a line (every CR, and
// every LF that no CR stands before), 0 elsewhere.
[[RECODEX_AVX512_MASKS, gnu::always_inline]] inline __m512i LineEndBytes(
    const std::uint8_t* at, __m512i v) {
  // From a: not CR, b: not LF, c: no CR before, a line end is !a | (!b & c),
  // in the low bit of each byte.
  return _mm512_and_si512(
      _mm512_ternarylogic_epi32(Differs(v, kCr), Differs(v, kLf),
                                Differs(_mm512_loadu_si512(at - 1), kCr), 0x2F),
      _mm512_set1_epi8(1));
}

[[RECODEX_AVX512_MASKS, gnu::always_inline]] inline std::uint64_t SumBytes(
    __m512i counts) {
  // Once in 255 steps: through memory, as this compiler's reduction warns.
  alignas(64) std::uint64_t sums[8];
  _mm512_store_si512(sums, _mm512_sad_epu8(counts, _mm512_setzero_si512()));
  std::uint64_t sum = 0;
  for (std::uint64_t part : sums) sum += part;
  return sum;
}

// The bytes of the 64 `v` at `at` that may end what `kWhat` looks for, as
// the AVX2 form tells them. Compares into masks, each on the bytes the one
// before left: fewer here than the arithmetic.
template <Noting kWhat>
[[RECODEX_AVX512_MASKS, gnu::always_inline]] inline std::uint64_t MayEnd64(
    const std::uint8_t* at, __m512i v) {
  if constexpr (kWhat == Noting::kSuspects) {
    // C2 and above but C3 (those whose last bit flipped are C3 and above),
    // two bytes after C3; or EF.
    const std::uint64_t lead =
        _mm512_cmpge_epu8_mask(_mm512_xor_si512(v, _mm512_set1_epi8(1)),
                               _mm512_set1_epi8(static_cast<char>(0xC3)));
    return _mm512_mask_cmpeq_epi8_mask(
               lead, _mm512_loadu_si512(at - 2),
               _mm512_set1_epi8(static_cast<char>(0xC3))) |
           _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xEF)));
  } else {
    // 80 to BF (as signed bytes, those below -64) after C2 and above.
    return _mm512_mask_cmplt_epi8_mask(
        _mm512_cmpge_epu8_mask(_mm512_loadu_si512(at - 1),
                               _mm512_set1_epi8(static_cast<char>(0xC2))),
        v, _mm512_set1_epi8(-64));
  }
}

// As the AVX2 form, 128 bytes a step (one branch for two blocks), each
// block also looked at for a byte that may end what `kWhat` looks for until
// one holds such a byte; the AVX2 form takes what is left.
template <Noting kWhat>
[[RECODEX_AVX512_MASKS]] std::uint64_t CountNoting(const std::uint8_t* p,
                                                   std::size_t& i,
                                                   std::size_t size,
                                                   std::size_t& noted,
                                                   bool& high) {
  std::uint64_t ends = 0;
  __m512i highs = _mm512_setzero_si512();
  while (size - i >= 128) {
    // Each byte adds at most two a step: 127 steps before it overflows.
    __m512i counts = _mm512_setzero_si512();
    for (int round = 0; round < 127 && size - i >= 128; ++round, i += 128) {
      const __m512i v = _mm512_loadu_si512(p + i);
      const __m512i w = _mm512_loadu_si512(p + i + 64);
      counts = _mm512_add_epi8(counts, LineEndBytes(p + i, v));
      counts = _mm512_add_epi8(counts, LineEndBytes(p + i + 64, w));
      highs = _mm512_ternarylogic_epi32(highs, v, w, 0xFE);  // or
      const std::uint64_t first = MayEnd64<kWhat>(p + i, v);
      if ((first | MayEnd64<kWhat>(p + i + 64, w)) != 0) {
        noted = std::min(noted, first != 0 ? i : i + 64);
        high = true;
        i += 128;
        return ends + SumBytes(counts) + CountLineEnds(p, i, size);
      }
    }
    ends += SumBytes(counts);
  }
  if (_mm512_movepi8_mask(highs) != 0) high = true;
  return ends + (kWhat == Noting::kSuspects
                     ? avx2::CountNotingSuspects(p, i, size, noted, high)
                     : avx2::CountNotingPairs(p, i, size, noted, high));
}

// The bytes of the 64 at `at` where a suspect of text encoded twice
// starts: C3 two bytes before C2, C5, C6, CB or E2, or EF before BF.
[[RECODEX_AVX512_MASKS, gnu::always_inline]] inline std::uint64_t Suspects64(
    const std::uint8_t* at, __m512i v) {
  const std::uint64_t c3 =
      _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xC3)));
  const std::uint64_t ef =
      _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xEF)));
  std::uint64_t starts = 0;
  if (c3 != 0) {
    const __m512i two_on = _mm512_loadu_si512(at + 2);
    std::uint64_t trail = 0;
    for (const int b : {0xC2, 0xC5, 0xC6, 0xCB, 0xE2}) {
      trail |= _mm512_cmpeq_epi8_mask(two_on,
                                      _mm512_set1_epi8(static_cast<char>(b)));
    }
    starts |= c3 & trail;
  }
  if (ef != 0) {
    starts |=
        ef & _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at + 1),
                                    _mm512_set1_epi8(static_cast<char>(0xBF)));
  }
  return starts;
}

}  // namespace

[[RECODEX_AVX512_MASKS]] std::uint64_t CountLineEnds(const std::uint8_t* p,
                                                     std::size_t& i,
                                                     std::size_t size) {
  std::uint64_t ends = 0;
  while (size - i >= 64) {
    __m512i counts = _mm512_setzero_si512();
    for (int round = 0; round < 255 && size - i >= 64; ++round, i += 64) {
      counts = _mm512_add_epi8(counts,
                               LineEndBytes(p + i, _mm512_loadu_si512(p + i)));
    }
    ends += SumBytes(counts);
  }
  return ends + avx2::CountLineEnds(p, i, size);
}

[[RECODEX_AVX512_MASKS]] std::uint64_t CountNotingSuspects(
    const std::uint8_t* p, std::size_t& i, std::size_t size, std::size_t& noted,
    bool& high) {
  return CountNoting<Noting::kSuspects>(p, i, size, noted, high);
}

[[RECODEX_AVX512_MASKS]] std::uint64_t CountNotingPairs(const std::uint8_t* p,
                                                        std::size_t& i,
                                                        std::size_t size,
                                                        std::size_t& noted,
                                                        bool& high) {
  return CountNoting<Noting::kPairs>(p, i, size, noted, high);
}

// As the AVX2 form, 64 starts a step.
[[RECODEX_AVX512_MASKS]] std::size_t SkipUnsuspected(const std::uint8_t* p,
                                                     std::size_t i,
                                                     std::size_t size) {
  while (size - i >= 66) {
    const __m512i v = _mm512_loadu_si512(p + i);
    // Every suspect starts beyond ASCII.
    if (_mm512_movepi8_mask(v) != 0 && Suspects64(p + i, v) != 0) break;
    i += 64;
  }
  return i;
}

// As the AVX2 form, 64 bytes a step.
[[RECODEX_AVX512_MASKS]] std::size_t SkipPairless(const std::uint8_t* p,
                                                  std::size_t i,
                                                  std::size_t size) {
  while (size - i >= 65) {
    const __m512i v = _mm512_loadu_si512(p + i);
    const std::uint64_t lead = _mm512_cmple_epu8_mask(
        _mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(0xC2))),
        _mm512_set1_epi8(static_cast<char>(0xF4 - 0xC2)));
    if (lead != 0 &&
        (lead & _mm512_cmplt_epi8_mask(_mm512_loadu_si512(p + i + 1),
                                       _mm512_set1_epi8(-64))) != 0) {
      break;
    }
    i += 64;
  }
  return i;
}

// 64 bytes a step, as the markup lexer's 16-byte loop looks.
[[RECODEX_AVX512_MASKS]] std::size_t SkipUndeclared(const std::uint8_t* p,
                                                    std::size_t i,
                                                    std::size_t size) {
  while (size - i >= 65) {
    const __m512i next = _mm512_loadu_si512(p + i + 1);
    // "!" and "?" are rare in a document's text, "<" is not.
    const std::uint64_t opens =
        _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8('!')) |
        _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8('?'));
    if (opens != 0 &&
        _mm512_mask_cmpeq_epi8_mask(opens, _mm512_loadu_si512(p + i),
                                    _mm512_set1_epi8('<')) != 0) {
      break;
    }
    i += 64;
  }
  return i;
}

#undef RECODEX_AVX512_MASKS
}  // namespace recodex::simd::avx512
#endif
