// The 32-byte form of x86 (AVX2), with the SSSE3 step for what needs care.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encoding/simd/block16.h"
#include "encoding/simd/kernels.h"
#include "encoding/simd/utf8_lookup.h"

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

// For the eight 16-bit words of a lane, of which those whose bit is set in
// `m` are two bytes and the others one: the bytes kept, in order (0x80,
// which the shuffle makes zero, past them), and how many there are.
struct WordTables {
  alignas(16) std::uint8_t keep[256][16];
  std::uint8_t length[256];
};

constexpr WordTables MakeWordTables() {
  WordTables t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned n = 0;
    for (unsigned k = 0; k < 8; ++k) {
      t.keep[m][n++] = static_cast<std::uint8_t>(2 * k);
      if (((m >> k) & 1) != 0)
        t.keep[m][n++] = static_cast<std::uint8_t>(2 * k + 1);
    }
    t.length[m] = static_cast<std::uint8_t>(n);
    while (n < 16) t.keep[m][n++] = 0x80;
  }
  return t;
}

constexpr WordTables kWords = MakeWordTables();

// Latin1 to UTF-8, sixteen bytes a step: each byte widened to a 16-bit
// word that holds its UTF-8 form (one byte, or lead and trail; under kCrLf
// a line end that grows is CR LF), and the words' unused high bytes
// shuffled away, a lane of eight at a time. A block with a byte the byte
// loop takes (SUB, 0x80 to 0x9F) goes to the SSSE3 step, as does a first
// block with a line end under kCrLf (the byte before it is not there).
template <LineEnds kEnds>
[[gnu::target("avx2"), gnu::always_inline]] inline Block Latin16(
    const std::uint8_t* in, std::size_t& at, std::uint8_t*& o) {
  static_assert(kEnds != LineEnds::kLf);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
  const __m128i stops =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(kSub)),
                   _mm_cmpgt_epi8(_mm_set1_epi8(char(0xA0)), v));
  if (_mm_movemask_epi8(stops) != 0) {
    return Block16<Task::kLatinToUtf8, kEnds>(in, at, o);
  }
  const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
  __m128i grow_lanes = _mm_setzero_si128();
  unsigned grow = 0;
  if constexpr (kEnds == LineEnds::kCrLf) {
    // A lone LF or CR becomes CR LF; the two of a CR LF stay as they are,
    // also when a block edge parts them. Most blocks hold no line end.
    const __m128i lf = _mm_cmpeq_epi8(v, _mm_set1_epi8(kLf));
    const __m128i cr = _mm_cmpeq_epi8(v, _mm_set1_epi8(kCr));
    if (_mm_movemask_epi8(_mm_or_si128(lf, cr)) != 0) {
      if (at == 0) return Block16<Task::kLatinToUtf8, kEnds>(in, at, o);
      const __m128i cr_before = _mm_cmpeq_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at - 1)),
          _mm_set1_epi8(kCr));
      const __m128i lf_after = _mm_cmpeq_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + 1)),
          _mm_set1_epi8(kLf));
      grow_lanes = _mm_or_si128(_mm_andnot_si128(cr_before, lf),
                                _mm_andnot_si128(lf_after, cr));
      grow = static_cast<unsigned>(_mm_movemask_epi8(grow_lanes));
    }
  }
  if ((high | grow) == 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    at += 16;
    o += 16;
    return Block::kPlain;
  }
  const __m256i w = _mm256_cvtepu8_epi16(v);
  // 110000xx 10xxxxxx, lead first.
  const __m256i two = _mm256_or_si256(
      _mm256_or_si256(_mm256_srli_epi16(w, 6), _mm256_set1_epi16(0xC0)),
      _mm256_slli_epi16(
          _mm256_or_si256(_mm256_and_si256(w, _mm256_set1_epi16(0x3F)),
                          _mm256_set1_epi16(0x80)),
          8));
  // A high byte widened with its sign has both bytes' top bits set.
  __m256i words = _mm256_blendv_epi8(w, two, _mm256_cvtepi8_epi16(v));
  if (kEnds == LineEnds::kCrLf && grow != 0) {
    words = _mm256_blendv_epi8(words, _mm256_set1_epi16(0x0A0D),
                               _mm256_cvtepi8_epi16(grow_lanes));
  }
  const unsigned two_bytes = high | grow;
  const unsigned m0 = two_bytes & 0xFF;
  const unsigned m1 = two_bytes >> 8;
  const __m256i order = _mm256_inserti128_si256(
      _mm256_castsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(kWords.keep[m0]))),
      _mm_load_si128(reinterpret_cast<const __m128i*>(kWords.keep[m1])), 1);
  const __m256i packed = _mm256_shuffle_epi8(words, order);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                   _mm256_castsi256_si128(packed));
  o += kWords.length[m0];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                   _mm256_extracti128_si256(packed, 1));
  o += kWords.length[m1];
  at += 16;
  return Block::kConverted;
}

// UTF-8 to Latin1, sixteen bytes a step: the two bytes of U+00A0 to U+00FF
// (C2 A0..BF, C3 80..BF) become the trail byte, 0x40 more after C3, and
// the lead bytes are shuffled away, eight at a time. A lead in the last
// lane waits for the next step; a block with anything else beyond ASCII,
// a SUB, or (under kCrLf) a line end that grows goes to the SSSE3 step.
template <LineEnds kEnds>
[[gnu::target("avx2"), gnu::always_inline]] inline Block Utf8Latin16(
    const std::uint8_t* in, std::size_t& at, std::uint8_t*& o) {
  static_assert(kEnds != LineEnds::kLf);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
  const __m128i next =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + 1));
  const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
  const __m128i cont = _mm_set1_epi8(char(0xC0));
  const __m128i trail_next =
      _mm_cmpeq_epi8(_mm_and_si128(next, cont), _mm_set1_epi8(char(0x80)));
  const __m128i c3 = _mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xC3)));
  // C2 wants A0 to BF after it: as signed bytes, above 0x9F.
  const __m128i pairs3 = _mm_and_si128(c3, trail_next);
  const __m128i pairs = _mm_or_si128(
      pairs3,
      _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xC2))),
                                  trail_next),
                    _mm_cmpgt_epi8(next, _mm_set1_epi8(char(0x9F)))));
  const auto leads = static_cast<unsigned>(_mm_movemask_epi8(pairs));
  unsigned care = high & ~(leads | (leads << 1));
  care |= static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(kSub))));
  if constexpr (kEnds == LineEnds::kCrLf) {
    const __m128i lf = _mm_cmpeq_epi8(v, _mm_set1_epi8(kLf));
    const __m128i cr = _mm_cmpeq_epi8(v, _mm_set1_epi8(kCr));
    if (_mm_movemask_epi8(_mm_or_si128(lf, cr)) != 0) {
      if (at == 0) return Block16<Task::kUtf8ToLatin, kEnds>(in, at, o);
      const __m128i cr_before = _mm_cmpeq_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at - 1)),
          _mm_set1_epi8(kCr));
      const __m128i lf_after = _mm_cmpeq_epi8(next, _mm_set1_epi8(kLf));
      care |= static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
          _mm_andnot_si128(cr_before, lf), _mm_andnot_si128(lf_after, cr))));
    }
  }
  if ((care & 0xFFFF) != 0)
    return Block16<Task::kUtf8ToLatin, kEnds>(in, at, o);
  if (leads == 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    at += 16;
    o += 16;
    return Block::kPlain;
  }
  const std::size_t deferred = leads >> 15;  // its trail is the next block's
  const __m128i values = _mm_add_epi8(
      v, _mm_and_si128(_mm_slli_si128(pairs3, 1), _mm_set1_epi8(0x40)));
  const unsigned m0 = leads & 0xFF;
  const unsigned m1 = leads >> 8;
  const __m256i order = _mm256_inserti128_si256(
      _mm256_castsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.shrink[m0]))),
      _mm_add_epi8(
          _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.shrink[m1])),
          _mm_set1_epi8(8)),
      1);
  const __m256i packed =
      _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(values), order);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                   _mm256_castsi256_si128(packed));
  o += 8 - kTables.bits[m0];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                   _mm256_extracti128_si256(packed, 1));
  o += 8 - kTables.bits[m1];
  at += 16 - deferred;
  return Block::kConverted;
}

// The step of sixteen bytes for the task: Latin16 or Utf8Latin16 where
// they apply, else the SSSE3 one.
template <Task kTask, LineEnds kEnds>
[[gnu::target("avx2"), gnu::always_inline]] inline Block Step16(
    const std::uint8_t* in, std::size_t& at, std::uint8_t*& o) {
  if constexpr (kTask == Task::kLatinToUtf8 && kEnds != LineEnds::kLf) {
    return Latin16<kEnds>(in, at, o);
  } else if constexpr (kTask == Task::kUtf8ToLatin && kEnds != LineEnds::kLf) {
    return Utf8Latin16<kEnds>(in, at, o);
  } else {
    return Block16<kTask, kEnds>(in, at, o);
  }
}

// As the SSSE3 form, and 32 bytes at a time while none needs care.
template <Task kTask, LineEnds kEnds>
[[gnu::target("avx2")]] void Avx2Kernel(const std::uint8_t* in,
                                        std::size_t size, std::size_t& i,
                                        std::uint8_t*& out) {
  std::size_t at = i;
  std::uint8_t* o = out;
  bool going = true;
  if constexpr (kTask == Task::kCopyHigh && kEnds == LineEnds::kKeep) {
    // Only a SUB needs care: 64 bytes a step, one test for both halves.
    const __m256i sub = _mm256_set1_epi8(kSub);
    while (size - at > 64) {
      const __m256i v0 =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at));
      const __m256i v1 =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at + 32));
      const __m256i care = _mm256_or_si256(_mm256_cmpeq_epi8(v0, sub),
                                           _mm256_cmpeq_epi8(v1, sub));
      if (!_mm256_testz_si256(care, care)) break;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), v1);
      at += 64;
      o += 64;
    }
  }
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
    going = Step16<kTask, kEnds>(in, at, o) != Block::kStopped &&
            Step16<kTask, kEnds>(in, at, o) != Block::kStopped;
  }
  while (going && size - at >= scan::kLeastLeft) {
    going = Step16<kTask, kEnds>(in, at, o) != Block::kStopped;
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

namespace {

struct Utf8Tables {
  __m256i byte_1_high, byte_1_low, byte_2_high;
};

// The faults of the 32 bytes `input`, from their tables (utf8_lookup.h),
// each byte with the one, two and three before it: none where all are 0.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Utf8Faults(
    const Utf8Tables& tables, __m256i input, __m256i prev1, __m256i prev2,
    __m256i prev3) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i special = _mm256_and_si256(
      _mm256_and_si256(
          _mm256_shuffle_epi8(
              tables.byte_1_high,
              _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
          _mm256_shuffle_epi8(tables.byte_1_low,
                              _mm256_and_si256(prev1, nibble))),
      _mm256_shuffle_epi8(
          tables.byte_2_high,
          _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble)));
  // Continuations that a lead two or three back asks for.
  const __m256i wanted = _mm256_and_si256(
      _mm256_or_si256(
          _mm256_subs_epu8(prev2, _mm256_set1_epi8(char(0xE0 - 0x80))),
          _mm256_subs_epu8(prev3, _mm256_set1_epi8(char(0xF0 - 0x80)))),
      _mm256_set1_epi8(char(0x80)));
  return _mm256_xor_si256(wanted, special);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Load32(
    const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The faults of the 32 bytes at `q`, whose three before are in memory.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Utf8FaultsAt(
    const Utf8Tables& tables, const std::uint8_t* q, __m256i input) {
  return Utf8Faults(tables, input, Load32(q - 1), Load32(q - 2), Load32(q - 3));
}

// Whether `faults` holds one.
[[gnu::target("avx2"), gnu::always_inline]] inline bool AnyFault(
    __m256i faults) {
  return _mm256_testz_si256(faults, faults) == 0;
}

}  // namespace

// The UTF-8 check by table lookups: 128 bytes a step with one branch for
// its faults, each byte's three before loaded from memory rather than
// shifted in, which the processor does alongside, and 64 bytes of ASCII
// after ASCII passed on one test (a test for each 128 mispredicts on text
// with an accent every hundred bytes or so); then 32 bytes at a time.
[[gnu::target("avx2")]] std::size_t TakeUtf8(const std::uint8_t* p,
                                             std::size_t i, std::size_t size) {
  using namespace utf8_lookup;
#define RECODEX_TABLE(t)       \
  _mm256_broadcastsi128_si256( \
      _mm_load_si128(reinterpret_cast<const __m128i*>(t)))
  const Utf8Tables tables = {RECODEX_TABLE(kByte1High),
                             RECODEX_TABLE(kByte1Low),
                             RECODEX_TABLE(kByte2High)};
#undef RECODEX_TABLE
  std::size_t j = i;
  if (j < 3 && size - j >= 32) {
    // The first block, after the bytes before the text as ASCII.
    alignas(32) std::uint8_t head[64] = {};
    std::memcpy(head + 3 - j, p, j + 32);
    if (!AnyFault(Utf8FaultsAt(tables, head + 3, Load32(head + 3)))) {
      j += 32;
    }
  }
  // From the fourth byte on, the three before it are in memory.
  for (; j >= 3 && size - j >= 128; j += 128) {
    __m256i faults = _mm256_setzero_si256();
    for (std::size_t half = j; half < j + 128; half += 64) {
      const __m256i v0 = Load32(p + half), v1 = Load32(p + half + 32);
      // The three bytes before too, for a sequence they leave open.
      if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(v0, v1),
                                               Load32(p + half - 3))) != 0) {
        faults = _mm256_or_si256(
            faults, _mm256_or_si256(Utf8FaultsAt(tables, p + half, v0),
                                    Utf8FaultsAt(tables, p + half + 32, v1)));
      }
    }
    if (AnyFault(faults)) break;
  }
  if (size - j < 32) return BackToLead(p, i, j);
  // A lead in the last three bytes whose sequence goes on past them.
  const __m256i last_lead =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, char(0xEF), char(0xDF), char(0xBF));
  // The three bytes before `j` (before the text: none, as ASCII).
  alignas(32) std::uint8_t before[32] = {};
  for (std::size_t k = 1; k <= 3 && k <= j; ++k) before[32 - k] = p[j - k];
  __m256i prev_input = _mm256_load_si256(reinterpret_cast<__m256i*>(before));
  // A sequence they leave open, at the end of a step that found a fault.
  __m256i prev_incomplete = _mm256_subs_epu8(prev_input, last_lead);
  for (; size - j >= 32; j += 32) {
    const __m256i input = Load32(p + j);
    __m256i error = prev_incomplete;
    if (_mm256_movemask_epi8(input) != 0) {
      // Each byte's one, two and three before it.
      const __m256i shifted =
          _mm256_permute2x128_si256(prev_input, input, 0x21);
      error = Utf8Faults(tables, input, _mm256_alignr_epi8(input, shifted, 15),
                         _mm256_alignr_epi8(input, shifted, 14),
                         _mm256_alignr_epi8(input, shifted, 13));
    }
    if (AnyFault(error)) break;
    prev_incomplete = _mm256_subs_epu8(input, last_lead);
    prev_input = input;
  }
  return BackToLead(p, i, j);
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

namespace {

// The 32 bytes at `at`.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i LoadAt(
    const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The lanes of the 32 bytes at `at` that end a line: all ones there.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i LineEndsAt(
    const std::uint8_t* at) {
  const __m256i v = LoadAt(at);
  const __m256i lone_lf = _mm256_andnot_si256(
      _mm256_cmpeq_epi8(LoadAt(at - 1), _mm256_set1_epi8('\r')),
      _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')));
  return _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')), lone_lf);
}

// The lanes of the 32 bytes at `at` that may end what `kWhat` looks for:
// not zero there. Both are looked for loosely: a suspect by a byte of C2 or
// above, but C3, two bytes after C3 (the exact ones: C2, C5, C6, CB, E2),
// or EF; a pair by a byte of C2 or above before one of 80 to BF.
template <Noting kWhat>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i MayEndAt(
    const std::uint8_t* at) {
  const __m256i v = LoadAt(at);
  if constexpr (kWhat == Noting::kSuspects) {
    // C2 and above but C3, which adjacent letters of Latin1 bring, is one
    // table lookup's worth of compares cheaper than the exact five.
    const __m256i lead = _mm256_andnot_si256(
        _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\xC3')),
        _mm256_cmpeq_epi8(_mm256_max_epu8(v, _mm256_set1_epi8('\xC2')), v));
    return _mm256_or_si256(
        _mm256_and_si256(
            _mm256_cmpeq_epi8(LoadAt(at - 2), _mm256_set1_epi8('\xC3')), lead),
        _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\xEF')));
  } else {
    const __m256i before = LoadAt(at - 1);
    const __m256i lead = _mm256_cmpeq_epi8(
        _mm256_max_epu8(before, _mm256_set1_epi8('\xC2')), before);
    // 80 to BF, as signed bytes, are those below -64.
    return _mm256_and_si256(lead, _mm256_cmpgt_epi8(_mm256_set1_epi8(-64), v));
  }
}

[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t Sum(
    __m256i counts) {
  const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
  return static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 1)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 2)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
}

// As CountLineEnds, 64 bytes a step, each also looked at for a byte that
// may end what `kWhat` looks for, until a step holds such a byte.
template <Noting kWhat>
[[gnu::target("avx2")]] std::uint64_t CountNoting(const std::uint8_t* p,
                                                  std::size_t& i,
                                                  std::size_t size,
                                                  std::size_t& noted,
                                                  bool& high) {
  std::uint64_t ends = 0;
  bool found = false;
  __m256i highs = _mm256_setzero_si256();
  while (!found && size - i >= 64) {
    // Each lane adds at most two a step: 127 steps before it overflows.
    __m256i counts = _mm256_setzero_si256();
    for (int round = 0; round < 127 && size - i >= 64; ++round, i += 64) {
      counts = _mm256_sub_epi8(_mm256_sub_epi8(counts, LineEndsAt(p + i)),
                               LineEndsAt(p + i + 32));
      const __m256i both = _mm256_or_si256(LoadAt(p + i), LoadAt(p + i + 32));
      highs = _mm256_or_si256(highs, both);
      // Each byte it notes is beyond ASCII, and much text has 64 bytes of
      // ASCII in a row: worth a branch before the suspects' compares, not
      // before the few of a pair.
      if (kWhat == Noting::kSuspects && _mm256_movemask_epi8(both) == 0) {
        continue;
      }
      const __m256i may =
          _mm256_or_si256(MayEndAt<kWhat>(p + i), MayEndAt<kWhat>(p + i + 32));
      if (!_mm256_testz_si256(may, may)) {
        noted = std::min(noted, i);
        found = true;
        i += 64;
        break;
      }
    }
    ends += Sum(counts);
  }
  if (!found && size - i >= 32) {
    highs = _mm256_or_si256(highs, LoadAt(p + i));
    ends += static_cast<std::uint64_t>(__builtin_popcount(
        static_cast<unsigned>(_mm256_movemask_epi8(LineEndsAt(p + i)))));
    const __m256i may = MayEndAt<kWhat>(p + i);
    if (!_mm256_testz_si256(may, may)) noted = std::min(noted, i);
    i += 32;
  }
  // The last bytes in a vector that ends with them, the lanes already
  // counted shifted out, rather than a byte at a time.
  if (!found && i < size && size >= 34) {
    const std::size_t last = size - 32;
    const auto counted = static_cast<unsigned>(i - last);
    highs = _mm256_or_si256(highs, LoadAt(p + last));
    const unsigned line_ends =
        static_cast<unsigned>(_mm256_movemask_epi8(LineEndsAt(p + last))) >>
        counted;
    const unsigned may = static_cast<unsigned>(
                             _mm256_movemask_epi8(MayEndAt<kWhat>(p + last))) >>
                         counted;
    ends += static_cast<std::uint64_t>(__builtin_popcount(line_ends));
    if (may != 0) noted = std::min(noted, i);
    i = size;
  }
  if (found || _mm256_movemask_epi8(highs) != 0) high = true;
  return ends + CountLineEnds(p, i, size);
}

}  // namespace

[[gnu::target("avx2")]] std::uint64_t CountNotingSuspects(const std::uint8_t* p,
                                                          std::size_t& i,
                                                          std::size_t size,
                                                          std::size_t& noted,
                                                          bool& high) {
  return CountNoting<Noting::kSuspects>(p, i, size, noted, high);
}

[[gnu::target("avx2")]] std::uint64_t CountNotingPairs(const std::uint8_t* p,
                                                       std::size_t& i,
                                                       std::size_t size,
                                                       std::size_t& noted,
                                                       bool& high) {
  return CountNoting<Noting::kPairs>(p, i, size, noted, high);
}

namespace {

// The lanes of the 32 bytes at `at` where a suspect starts: not zero
// there. The trail's first byte (C2, C5, C6, CB or E2) is told by two table
// lookups, of its high and its low half.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i SuspectsAt(
    const std::uint8_t* at) {
  // By the low half: bit 1 where a high half of C may go with it, bit 2
  // where one of E may.
  const __m256i by_low = _mm256_setr_epi8(             //
      0, 0, 3, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0,  //
      0, 0, 3, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0);
  const __m256i by_high = _mm256_setr_epi8(            //
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0,  //
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0);
  const __m256i low_half = _mm256_set1_epi8(0x0F);
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i next =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
  const __m256i two_on =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2));
  const __m256i trail = _mm256_and_si256(
      _mm256_shuffle_epi8(by_low, _mm256_and_si256(two_on, low_half)),
      _mm256_shuffle_epi8(
          by_high, _mm256_and_si256(_mm256_srli_epi16(two_on, 4), low_half)));
  return _mm256_or_si256(
      _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\xC3')), trail),
      _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\xEF')),
                       _mm256_cmpeq_epi8(next, _mm256_set1_epi8('\xBF'))));
}

}  // namespace

// As the SSE2 form, sixty-four starts at a time.
[[gnu::target("avx2")]] std::size_t SkipUnsuspected(const std::uint8_t* p,
                                                    std::size_t i,
                                                    std::size_t size) {
  while (size - i >= 66) {
    // Every suspect starts beyond ASCII, and much text has 64 bytes of
    // ASCII in a row.
    if (_mm256_movemask_epi8(_mm256_or_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)),
            _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(p + i + 32)))) != 0) {
      const __m256i both =
          _mm256_or_si256(SuspectsAt(p + i), SuspectsAt(p + i + 32));
      if (!_mm256_testz_si256(both, both)) break;
    }
    i += 64;
  }
  return i;
}

namespace {

// The lanes of `v`, the 32 bytes at `at`, where a byte of C2 to F4 stands
// before one of 80 to BF: not zero there.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i PairsAt(
    const std::uint8_t* at, __m256i v) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i next =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
  const __m256i lead = _mm256_andnot_si256(
      _mm256_cmpeq_epi8(_mm256_subs_epu8(v, _mm256_set1_epi8('\xC1')), zero),
      _mm256_cmpeq_epi8(_mm256_subs_epu8(v, _mm256_set1_epi8('\xF4')), zero));
  const __m256i trail =
      _mm256_cmpeq_epi8(_mm256_and_si256(next, _mm256_set1_epi8('\xC0')),
                        _mm256_set1_epi8('\x80'));
  return _mm256_and_si256(lead, trail);
}

}  // namespace

// As the SSE2 form, sixty-four at a time.
[[gnu::target("avx2")]] std::size_t SkipPairless(const std::uint8_t* p,
                                                 std::size_t i,
                                                 std::size_t size) {
  while (size - i >= 65) {
    const __m256i low =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i high =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    // A lead is beyond ASCII: 64 bytes of ASCII hold none.
    if (_mm256_movemask_epi8(_mm256_or_si256(low, high)) != 0) {
      const __m256i pairs =
          _mm256_or_si256(PairsAt(p + i, low), PairsAt(p + i + 32, high));
      if (!_mm256_testz_si256(pairs, pairs)) break;
    }
    i += 64;
  }
  return i;
}

}  // namespace recodex::simd::avx2
#endif
