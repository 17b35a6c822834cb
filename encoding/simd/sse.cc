// The 16-byte forms of x86: SSE2, which every x86-64 processor has, and
// SSSE3, whose byte shuffles convert line ends and two-byte characters
// inside the vectors.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "encoding/plain_scan.h"
#include "encoding/simd/block16.h"
#include "encoding/simd/kernels.h"
#include "encoding/simd/utf8_lookup.h"

#if defined(RECODEX_SSE2)
namespace recodex::simd::sse {
namespace {

using scan::Kernel;
using scan::Task;
using x86::Block;
using x86::Block16;

// Runs the x86 vector loops that convert text, check UTF-8, count line ends and skip to a possible
// match. The KernelFor functions turn a task and line-end mode known at run time into a pointer to
// a kernel instantiated for them; the rest are called directly. The loops here step by vectors
// while enough bytes remain, and the position they leave is where the caller goes on. No state is
// kept between calls.
template <Task kTask, LineEnds kEnds>
void Sse2Kernel(const std::uint8_t* in, std::size_t size, std::size_t& i,
                std::uint8_t*& out) {
  scan::CopyPlainSse2<kTask != Task::kCopyHigh, kEnds>(in, size, i, out);
}

template <Task kTask, LineEnds kEnds>
[[gnu::target("ssse3")]] void Ssse3Kernel(const std::uint8_t* in,
                                          std::size_t size, std::size_t& i,
                                          std::uint8_t*& out) {
  // A store through a uint8_t pointer may alias i and out, so the loop works on local copies and
  // writes them back once.
  std::size_t at = i;
  std::uint8_t* o = out;
  // The length is tested first, so Block16 gets at least kLeastLeft bytes; at must not exceed
  // size, or the unsigned difference wraps.
  while (size - at >= scan::kLeastLeft &&
         Block16<kTask, kEnds>(in, at, o) != Block::kStopped) {
  }
  i = at;
  out = o;
}

}  // namespace

Kernel Sse2KernelFor(Task task, LineEnds ends) {
  // Sse2Kernel tells only kCopyHigh from the other tasks, so it needs no finer choice than
  // PlainTask gives.
  return Instance(PlainTask(task), ends,
                  []<Task kTask, LineEnds kEnds>() -> Kernel {
                    return &Sse2Kernel<kTask, kEnds>;
                  });
}

// Choosing the kernel runs no SSSE3 code, but the kernel returned may run only on a processor that
// has it.
Kernel Ssse3KernelFor(Task task, LineEnds ends) {
  return Instance(task, ends, []<Task kTask, LineEnds kEnds>() -> Kernel {
    return &Ssse3Kernel<kTask, kEnds>;
  });
}

// Signed compares sort each vector into masks of leads and continuations, from which Taken gives
// the step; 0 ends the loop. Nothing before i is read, so i must be where a sequence starts.
std::size_t TakeUtf8(const std::uint8_t* p, std::size_t i, std::size_t size) {
  for (std::size_t n = 16; size - i >= 16 && n != 0; i += n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
    // For ASCII alone, continue still adds the n of the round before, so after a shorter step this
    // one is as short.
    if (high == 0) continue;
    // The bytes from `low` to `top`, as signed bytes: 0x80 is -128.
    auto in = [&v](int low, int top) {
      const __m128i below_top =
          _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(top + 1)));
      // For -128, low - 1 would wrap to 127 as a char, and no signed byte is greater than that.
      if (low == -128) {
        return static_cast<unsigned>(_mm_movemask_epi8(below_top));
      }
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
          _mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(low - 1))),
          below_top)));
    };
    // E0 and ED are in no mask, since their second byte has a narrower range than 80 to BF; nor
    // are the four-byte leads.
    n = Taken(high, in(-62, -33),           // C2 to DF
              in(-31, -20) | in(-18, -17),  // E1 to EC, EE, EF
              in(-128, -65), 16);           // 80 to BF
  }
  return i;
}

// The UTF-8 check by table lookups, 16 bytes at a time.
[[gnu::target("ssse3")]] std::size_t TakeUtf8Ssse3(const std::uint8_t* p,
                                                   std::size_t i,
                                                   std::size_t size) {
  using namespace utf8_lookup;
  if (size - i < 16) return i;
  const __m128i byte_1_high =
      _mm_load_si128(reinterpret_cast<const __m128i*>(kByte1High));
  const __m128i byte_1_low =
      _mm_load_si128(reinterpret_cast<const __m128i*>(kByte1Low));
  const __m128i byte_2_high =
      _mm_load_si128(reinterpret_cast<const __m128i*>(kByte2High));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  // Saturated subtraction of this leaves a lane above zero only where a sequence runs past the
  // vector: E2 in lane 14 gives E2 - DF = 3, but in lane 13 it gives 0.
  const __m128i last_lead =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                    char(0xEF), char(0xDF), char(0xBF));
  alignas(16) std::uint8_t before[16] = {};
  // The nearest byte goes into lane 15; lanes with no byte stay 0 and read as ASCII.
  for (std::size_t k = 1; k <= 3 && k <= i; ++k) before[16 - k] = p[i - k];
  __m128i prev_input = _mm_load_si128(reinterpret_cast<__m128i*>(before));
  __m128i prev_incomplete = _mm_setzero_si128();
  std::size_t j = i;
  for (; size - j >= 16; j += 16) {
    const __m128i input =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
    // In an ASCII vector the one possible fault is a sequence cut off by the end of the vector
    // before; otherwise the lookups find that too.
    __m128i error = prev_incomplete;
    if (_mm_movemask_epi8(input) != 0) {
      const __m128i prev1 = _mm_alignr_epi8(input, prev_input, 15);
      const __m128i prev2 = _mm_alignr_epi8(input, prev_input, 14);
      const __m128i prev3 = _mm_alignr_epi8(input, prev_input, 13);
      // The shift works on 16-bit lanes, so the nibble mask must clear the bits that come in from
      // the neighbouring byte.
      const __m128i special = _mm_and_si128(
          _mm_and_si128(
              _mm_shuffle_epi8(byte_1_high,
                               _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
              _mm_shuffle_epi8(byte_1_low, _mm_and_si128(prev1, nibble))),
          _mm_shuffle_epi8(byte_2_high,
                           _mm_and_si128(_mm_srli_epi16(input, 4), nibble)));
      // Bit 7 is set just where prev2 is at least E0 or prev3 at least F0, so where a further
      // continuation is due.
      const __m128i wanted = _mm_and_si128(
          _mm_or_si128(_mm_subs_epu8(prev2, _mm_set1_epi8(char(0xE0 - 0x80))),
                       _mm_subs_epu8(prev3, _mm_set1_epi8(char(0xF0 - 0x80)))),
          _mm_set1_epi8(char(0x80)));
      // A due continuation cancels kTwoConts, which is also 80. At the AC of E2 82 AC, special is
      // 80 and E2 - 60 = 82 is masked to 80, so the error is 0. One that is missing or not due
      // leaves the bit set.
      error = _mm_xor_si128(wanted, special);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) !=
        0xFFFF) {
      break;
    }
    prev_incomplete = _mm_subs_epu8(input, last_lead);
    prev_input = input;
  }
  // If the last good vector ends in E2 82, j goes back 2, to the E2.
  return BackToLead(p, i, j);
}

// Sixteen bytes at a time, each byte compared with the one before it; a
// lane of each byte counter adds one per line end, up to 255 rounds.
std::uint64_t CountLineEnds(const std::uint8_t* p, std::size_t& i,
                            std::size_t size) {
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  std::uint64_t ends = 0;
  while (size - i >= 16) {
    __m128i counts = _mm_setzero_si128();
    // A 256th round could wrap a lane to 0 and lose its count.
    for (int round = 0; round < 255 && size - i >= 16; ++round, i += 16) {
      const __m128i v =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      // This reads p[i - 1], so i must be at least 1 on entry.
      const __m128i before =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 1));
      // A CR always counts and an LF only without a CR before it, so CR LF LF adds 1, 0 and 1,
      // even across vectors.
      const __m128i lone_lf =
          _mm_andnot_si128(_mm_cmpeq_epi8(before, cr), _mm_cmpeq_epi8(v, lf));
      // A true compare is -1, so subtracting it adds 1.
      counts =
          _mm_sub_epi8(counts, _mm_or_si128(_mm_cmpeq_epi8(v, cr), lone_lf));
    }
    // Each half sums to at most 8 * 255 = 2040 in its own 64-bit lane; the two are then added.
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    ends += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
            static_cast<std::uint64_t>(
                _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  return ends;
}

namespace {

// As CountLineEnds, each vector also looked at for a byte that may end
// what `kWhat` looks for, until one holds such a byte.
template <Noting kWhat>
std::uint64_t CountNoting(const std::uint8_t* p, std::size_t& i,
                          std::size_t size, std::size_t& noted, bool& high) {
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const auto at = [p](std::size_t k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
  };
  std::uint64_t ends = 0;
  bool found = false;
  __m128i highs = _mm_setzero_si128();
  while (!found && size - i >= 16) {
    __m128i counts = _mm_setzero_si128();
    for (int round = 0; round < 255 && size - i >= 16; ++round, i += 16) {
      const __m128i v = at(i);
      highs = _mm_or_si128(highs, v);
      const __m128i before = at(i - 1);
      const __m128i lone_lf =
          _mm_andnot_si128(_mm_cmpeq_epi8(before, cr), _mm_cmpeq_epi8(v, lf));
      counts =
          _mm_sub_epi8(counts, _mm_or_si128(_mm_cmpeq_epi8(v, cr), lone_lf));
      __m128i may;
      // SSE2 has no unsigned byte compare for order, so the larger of v and C2 being v stands for
      // v >= C2.
      if constexpr (kWhat == Noting::kSuspects) {
        // C2 and above but C3, which adjacent letters of Latin1 bring.
        const __m128i lead_or_above = _mm_andnot_si128(
            _mm_cmpeq_epi8(v, _mm_set1_epi8('\xC3')),
            _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8('\xC2')), v));
        may = _mm_or_si128(
            _mm_and_si128(_mm_cmpeq_epi8(at(i - 2), _mm_set1_epi8('\xC3')),
                          lead_or_above),
            _mm_cmpeq_epi8(v, _mm_set1_epi8('\xEF')));
      } else {
        // Clamping to C2 to F4 changes only bytes outside that range: C3 stays equal, F5 becomes
        // F4 and does not.
        const __m128i lead = _mm_cmpeq_epi8(
            _mm_min_epu8(_mm_max_epu8(before, _mm_set1_epi8('\xC2')),
                         _mm_set1_epi8('\xF4')),
            before);
        may = _mm_and_si128(
            lead, _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8('\xC0')),
                                 _mm_set1_epi8('\x80')));
      }
      if (_mm_movemask_epi8(may) != 0) {
        // This is the start of the vector, not the byte found; the lead may even stand one or two
        // bytes before it. A smaller value already in noted is kept.
        noted = std::min(noted, i);
        found = true;
        // The vector is already in counts and break skips the loop's own step, so without this
        // CountLineEnds would count it again.
        i += 16;
        break;
      }
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    ends += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
            static_cast<std::uint64_t>(
                _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  // high is never cleared here, and a tail of under 16 bytes is not looked at, so the caller must
  // set it first and check the tail.
  if (found || _mm_movemask_epi8(highs) != 0) high = true;
  return ends + CountLineEnds(p, i, size);
}

}  // namespace

// Needs i to be at least 2, for the look two bytes back.
std::uint64_t CountNotingSuspects(const std::uint8_t* p, std::size_t& i,
                                  std::size_t size, std::size_t& noted,
                                  bool& high) {
  return CountNoting<Noting::kSuspects>(p, i, size, noted, high);
}

std::uint64_t CountNotingPairs(const std::uint8_t* p, std::size_t& i,
                               std::size_t size, std::size_t& noted,
                               bool& high) {
  return CountNoting<Noting::kPairs>(p, i, size, noted, high);
}

// Sixteen starts at a time: a lead C3 with a trail's first byte two bytes
// on, or EF BF; the byte loop tells what stands there.
std::size_t SkipUnsuspected(const std::uint8_t* p, std::size_t i,
                            std::size_t size) {
  const auto at = [p](std::size_t k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
  };
  // two_on reaches p[i + 17], hence 18. A match is found from its first byte, so one that crosses
  // into the next vector is not missed.
  while (size - i >= 18) {
    const __m128i v = at(i);
    const __m128i next = at(i + 1);
    const __m128i two_on = at(i + 2);
    const __m128i trail = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(two_on, _mm_set1_epi8('\xC2')),
                     _mm_cmpeq_epi8(two_on, _mm_set1_epi8('\xC5'))),
        _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(two_on, _mm_set1_epi8('\xC6')),
                         _mm_cmpeq_epi8(two_on, _mm_set1_epi8('\xCB'))),
            _mm_cmpeq_epi8(two_on, _mm_set1_epi8('\xE2'))));
    // C3 83 C2 A9 matches at its C3, since C2 stands two bytes on.
    const __m128i suspect = _mm_or_si128(
        _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\xC3')), trail),
        _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\xEF')),
                      _mm_cmpeq_epi8(next, _mm_set1_epi8('\xBF'))));
    if (_mm_movemask_epi8(suspect) != 0) break;
    i += 16;
  }
  return i;
}

// Sixteen at a time: a byte of C2 to F4 (less C1 and more F4, saturated,
// leave it above zero and at zero) before one whose top bits are 10.
std::size_t SkipPairless(const std::uint8_t* p, std::size_t i,
                         std::size_t size) {
  const __m128i zero = _mm_setzero_si128();
  // next reaches p[i + 16], hence 17.
  while (size - i >= 17) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i next =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    // C2 less C1 is 1, so C2 stays; F5 less F4 is also 1, so F5 drops out.
    const __m128i lead = _mm_andnot_si128(
        _mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8('\xC1')), zero),
        _mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8('\xF4')), zero));
    const __m128i trail = _mm_cmpeq_epi8(
        _mm_and_si128(next, _mm_set1_epi8('\xC0')), _mm_set1_epi8('\x80'));
    if (_mm_movemask_epi8(_mm_and_si128(lead, trail)) != 0) break;
    i += 16;
  }
  // The result is the start of a vector that holds a pair, or where under 17 bytes are left.
  return i;
}

}  // namespace recodex::simd::sse
#endif
