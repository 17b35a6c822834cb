// The NEON form of ARM64: the 16-byte step of the SSSE3 form, with NEON's
// table lookups for its shuffles (an index of 0x80 gives 0 in both).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "encoding/plain_scan.h"
#include "encoding/simd/bytes16.h"
#include "encoding/simd/kernels.h"
#include "encoding/simd/shuffle_tables.h"
#include "encoding/simd/utf8_lookup.h"

#if defined(RECODEX_NEON)
namespace recodex::simd::neon {
namespace {

using bytes16::Lanes;
using bytes16::Load;
using bytes16::Splat;
using scan::kCr;
using scan::Kernel;
using scan::kLf;
using scan::kSub;
using scan::Task;

// Lane k gets lane k + 1 (the last 0), or lane k - 1 (the first 0).
uint8x16_t Next(uint8x16_t v) { return vextq_u8(v, vdupq_n_u8(0), 1); }
uint8x16_t Before(uint8x16_t v) { return vextq_u8(vdupq_n_u8(0), v, 15); }
// The bytes from `low` to `top`, as a mask.
unsigned InRange(uint8x16_t v, std::uint8_t low, std::uint8_t top) {
  return Lanes(vcleq_u8(vsubq_u8(v, Splat(low)), Splat(top - low)));
}

// The sixteen output bytes of eight input bytes (in the low half of
// `half`) where the bytes of `grow` become two: a line end CR LF (only
// under kCrLf), a Latin1 byte its UTF-8 form.
template <Task kTask>
[[gnu::always_inline]] inline uint8x16_t Grow(uint8x16_t half, unsigned grow) {
  const uint8x16_t order = vld1q_u8(kTables.grow[grow]);
  const uint8x16_t s = vqtbl1q_u8(half, order);
  // The first of two copies is where the next lane takes the same byte.
  const uint8x16_t first = vceqq_u8(order, Next(order));
  const uint8x16_t second = Before(first);
  uint8x16_t lead = Splat(kCr);
  uint8x16_t trail = Splat(kLf);
  if constexpr (kTask == Task::kLatinToUtf8) {
    const uint8x16_t high = vcltzq_s8(vreinterpretq_s8_u8(s));
    // C2 for A0 to BF, C3 for C0 to FF; then 10xxxxxx.
    const uint8x16_t c0_up = vcgtq_u8(s, Splat(0xBF));
    lead = vbslq_u8(high, vsubq_u8(Splat(0xC2), c0_up), lead);
    trail =
        vbslq_u8(high, vorrq_u8(vandq_u8(s, Splat(0x3F)), Splat(0x80)), trail);
  }
  return vbslq_u8(second, trail, vbslq_u8(first, lead, s));
}

enum class Block { kPlain, kConverted, kStopped };

// Converts the sixteen bytes at in[at], which has at least one more after
// them, or stops before the first byte that the byte loop must take: the
// SSSE3 step, lane for lane.
template <Task kTask, LineEnds kEnds>
[[gnu::always_inline]] inline Block Block16(const std::uint8_t* in,
                                            std::size_t& at, std::uint8_t*& o) {
  const uint8x16_t v = Load(in + at);
  const uint8x16_t lf_lanes = vceqq_u8(v, Splat(kLf));
  const uint8x16_t cr_lanes = vceqq_u8(v, Splat(kCr));
  const uint8x16_t sub_lanes = vceqq_u8(v, Splat(kSub));
  uint8x16_t any = sub_lanes;
  if constexpr (kEnds == LineEnds::kCrLf) {
    any = vorrq_u8(any, vorrq_u8(lf_lanes, cr_lanes));
  }
  if constexpr (kEnds == LineEnds::kLf) any = vorrq_u8(any, cr_lanes);
  if constexpr (kTask != Task::kCopyHigh) any = vorrq_u8(any, v);
  if (vmaxvq_u8(vandq_u8(any, Splat(0x80))) == 0) {
    vst1q_u8(o, v);
    at += 16;
    o += 16;
    return Block::kPlain;
  }
  const unsigned sub = Lanes(sub_lanes);
  const unsigned high = kTask == Task::kCopyHigh ? 0 : Lanes(v);
  unsigned grow = 0;
  unsigned shrink = 0;
  unsigned stop = sub;
  unsigned deferred = 0;  // 1 when the last byte waits for the next block
  uint8x16_t values = v;
  if constexpr (kEnds == LineEnds::kCrLf) {
    const unsigned lf = Lanes(lf_lanes);
    const unsigned cr = Lanes(cr_lanes);
    const unsigned cr_before = (cr << 1) | (at > 0 && in[at - 1] == kCr);
    const unsigned lf_after = (lf >> 1) | (in[at + 16] == kLf ? 0x8000U : 0);
    grow = (lf & ~cr_before) | (cr & ~lf_after);
  }
  if constexpr (kEnds == LineEnds::kLf) {
    const uint8x16_t lf_next = vceqq_u8(Load(in + at + 1), Splat(kLf));
    shrink = Lanes(vandq_u8(cr_lanes, lf_next));
    values = vsubq_u8(v, vandq_u8(vbicq_u8(cr_lanes, lf_next), Splat(3)));
  }
  if constexpr (kTask == Task::kStopAtHigh) stop |= high;
  if constexpr (kTask == Task::kLatinToUtf8) {
    const unsigned two_bytes = high & Lanes(vcgtq_u8(v, Splat(0x9F)));
    grow |= two_bytes;
    stop |= high & ~two_bytes;
  }
  if constexpr (kTask == Task::kUtf8ToLatin) {
    const uint8x16_t c3 = vceqq_u8(v, Splat(0xC3));
    const unsigned lead3 = Lanes(c3);
    const unsigned lead2 = Lanes(vceqq_u8(v, Splat(0xC2)));
    const unsigned trail = InRange(v, 0x80, 0xBF);
    const unsigned trail_a0 = InRange(v, 0xA0, 0xBF);
    const unsigned pairs = (lead3 & (trail >> 1)) | (lead2 & (trail_a0 >> 1));
    deferred = ((lead2 | lead3) >> 15) & 1;
    stop |= high & ~(pairs | (deferred << 15) | (pairs << 1));
    shrink |= pairs | (deferred << 15);
    values = vaddq_u8(values, vandq_u8(Before(c3), Splat(0x40)));
  }
  const unsigned care = grow | shrink | stop;
  if (care == 0) {
    vst1q_u8(o, values);
    at += 16;
    o += 16;
    return Block::kConverted;
  }
  for (unsigned shift = 0; shift < 16; shift += 8) {
    const unsigned g = (grow >> shift) & 0xFF;
    const unsigned s = (shrink >> shift) & 0xFF;
    const uint8x16_t half =
        shift == 0 ? values : vextq_u8(values, vdupq_n_u8(0), 8);
    if (((stop >> shift) & 0xFF) != 0 || (g != 0 && s != 0)) {
      vst1_u8(o, vget_low_u8(half));
      const auto plain = static_cast<std::size_t>(__builtin_ctz(care >> shift));
      at += plain;
      o += plain;
      return Block::kStopped;
    }
    if (s != 0) {
      vst1_u8(o, vget_low_u8(vqtbl1q_u8(half, vld1q_u8(kTables.shrink[s]))));
      o += 8 - kTables.bits[s];
    } else {
      vst1q_u8(o, Grow<kTask>(half, g));
      o += 8 + kTables.bits[g];
    }
    at += 8;
  }
  at -= deferred;
  return Block::kConverted;
}

template <Task kTask, LineEnds kEnds>
void NeonKernel(const std::uint8_t* in, std::size_t size, std::size_t& i,
                std::uint8_t*& out) {
  std::size_t at = i;
  std::uint8_t* o = out;
  while (size - at >= scan::kLeastLeft &&
         Block16<kTask, kEnds>(in, at, o) != Block::kStopped) {
  }
  i = at;
  out = o;
}

}  // namespace

Kernel KernelFor(Task task, LineEnds ends) {
  return Instance(task, ends, []<Task kTask, LineEnds kEnds>() -> Kernel {
    return &NeonKernel<kTask, kEnds>;
  });
}

// The UTF-8 check by table lookups, 16 bytes at a time.
std::size_t TakeUtf8(const std::uint8_t* p, std::size_t i, std::size_t size) {
  using namespace utf8_lookup;
  if (size - i < 16) return i;
  const uint8x16_t byte_1_high = vld1q_u8(kByte1High);
  const uint8x16_t byte_1_low = vld1q_u8(kByte1Low);
  const uint8x16_t byte_2_high = vld1q_u8(kByte2High);
  const uint8x16_t nibble = Splat(0x0F);
  const uint8x16_t last_lead = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xDF, 0xBF};
  std::uint8_t before[16] = {};
  for (std::size_t k = 1; k <= 3 && k <= i; ++k) before[16 - k] = p[i - k];
  uint8x16_t prev_input = vld1q_u8(before);
  uint8x16_t prev_incomplete = vdupq_n_u8(0);
  std::size_t j = i;
  for (; size - j >= 16; j += 16) {
    const uint8x16_t input = Load(p + j);
    uint8x16_t error = prev_incomplete;
    if (vmaxvq_u8(input) >= 0x80) {
      const uint8x16_t prev1 = vextq_u8(prev_input, input, 15);
      const uint8x16_t prev2 = vextq_u8(prev_input, input, 14);
      const uint8x16_t prev3 = vextq_u8(prev_input, input, 13);
      const uint8x16_t special =
          vandq_u8(vandq_u8(vqtbl1q_u8(byte_1_high, vshrq_n_u8(prev1, 4)),
                            vqtbl1q_u8(byte_1_low, vandq_u8(prev1, nibble))),
                   vqtbl1q_u8(byte_2_high, vshrq_n_u8(input, 4)));
      const uint8x16_t wanted =
          vandq_u8(vorrq_u8(vqsubq_u8(prev2, Splat(0xE0 - 0x80)),
                            vqsubq_u8(prev3, Splat(0xF0 - 0x80))),
                   Splat(0x80));
      error = veorq_u8(wanted, special);
    }
    if (vmaxvq_u8(error) != 0) break;
    prev_incomplete = vqsubq_u8(input, last_lead);
    prev_input = input;
  }
  return BackToLead(p, i, j);
}

// Sixteen bytes at a time, each byte compared with the one before it; a
// lane of each byte counter adds one per line end, up to 255 rounds.
std::uint64_t CountLineEnds(const std::uint8_t* p, std::size_t& i,
                            std::size_t size) {
  std::uint64_t ends = 0;
  while (size - i >= 16) {
    uint8x16_t counts = vdupq_n_u8(0);
    for (int round = 0; round < 255 && size - i >= 16; ++round, i += 16) {
      const uint8x16_t v = Load(p + i);
      const uint8x16_t before = Load(p + i - 1);
      const uint8x16_t lone_lf =
          vbicq_u8(vceqq_u8(v, Splat(kLf)), vceqq_u8(before, Splat(kCr)));
      counts = vsubq_u8(counts, vorrq_u8(vceqq_u8(v, Splat(kCr)), lone_lf));
    }
    ends += vaddlvq_u8(counts);
  }
  return ends;
}

namespace {

// As CountLineEnds, each vector also looked at for a byte that may end
// what `kWhat` looks for, until one holds such a byte.
template <Noting kWhat>
std::uint64_t CountNoting(const std::uint8_t* p, std::size_t& i,
                          std::size_t size, std::size_t& noted, bool& high) {
  std::uint64_t ends = 0;
  bool found = false;
  uint8x16_t highs = vdupq_n_u8(0);
  while (!found && size - i >= 16) {
    uint8x16_t counts = vdupq_n_u8(0);
    for (int round = 0; round < 255 && size - i >= 16; ++round, i += 16) {
      const uint8x16_t v = Load(p + i);
      highs = vorrq_u8(highs, v);
      const uint8x16_t before = Load(p + i - 1);
      const uint8x16_t lone_lf =
          vbicq_u8(vceqq_u8(v, Splat(kLf)), vceqq_u8(before, Splat(kCr)));
      counts = vsubq_u8(counts, vorrq_u8(vceqq_u8(v, Splat(kCr)), lone_lf));
      uint8x16_t may;
      if constexpr (kWhat == Noting::kSuspects) {
        // C2 and above but C3, which adjacent letters of Latin1 bring.
        const uint8x16_t lead = vbicq_u8(vcgeq_u8(v, vdupq_n_u8(0xC2)),
                                         vceqq_u8(v, vdupq_n_u8(0xC3)));
        may = vorrq_u8(
            vandq_u8(vceqq_u8(Load(p + i - 2), vdupq_n_u8(0xC3)), lead),
            vceqq_u8(v, vdupq_n_u8(0xEF)));
      } else {
        const uint8x16_t lead = vandq_u8(vcgeq_u8(before, vdupq_n_u8(0xC2)),
                                         vcleq_u8(before, vdupq_n_u8(0xF4)));
        may = vandq_u8(
            lead, vceqq_u8(vandq_u8(v, vdupq_n_u8(0xC0)), vdupq_n_u8(0x80)));
      }
      if (vmaxvq_u8(may) != 0) {
        noted = std::min(noted, i);
        found = true;
        i += 16;
        break;
      }
    }
    ends += vaddlvq_u8(counts);
  }
  if (found || vmaxvq_u8(highs) >= 0x80) high = true;
  return ends + CountLineEnds(p, i, size);
}

}  // namespace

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

// As the SSE2 form, with NEON's compares.
std::size_t SkipUnsuspected(const std::uint8_t* p, std::size_t i,
                            std::size_t size) {
  while (size - i >= 18) {
    const uint8x16_t v = vld1q_u8(p + i);
    const uint8x16_t next = vld1q_u8(p + i + 1);
    const uint8x16_t two_on = vld1q_u8(p + i + 2);
    const uint8x16_t trail =
        vorrq_u8(vorrq_u8(vceqq_u8(two_on, vdupq_n_u8(0xC2)),
                          vceqq_u8(two_on, vdupq_n_u8(0xC5))),
                 vorrq_u8(vorrq_u8(vceqq_u8(two_on, vdupq_n_u8(0xC6)),
                                   vceqq_u8(two_on, vdupq_n_u8(0xCB))),
                          vceqq_u8(two_on, vdupq_n_u8(0xE2))));
    const uint8x16_t suspect =
        vorrq_u8(vandq_u8(vceqq_u8(v, vdupq_n_u8(0xC3)), trail),
                 vandq_u8(vceqq_u8(v, vdupq_n_u8(0xEF)),
                          vceqq_u8(next, vdupq_n_u8(0xBF))));
    if (vmaxvq_u8(suspect) != 0) break;
    i += 16;
  }
  return i;
}

// As the SSE2 form, with NEON's compares.
std::size_t SkipPairless(const std::uint8_t* p, std::size_t i,
                         std::size_t size) {
  while (size - i >= 17) {
    const uint8x16_t v = vld1q_u8(p + i);
    const uint8x16_t next = vld1q_u8(p + i + 1);
    const uint8x16_t lead =
        vandq_u8(vcgeq_u8(v, vdupq_n_u8(0xC2)), vcleq_u8(v, vdupq_n_u8(0xF4)));
    const uint8x16_t trail =
        vceqq_u8(vandq_u8(next, vdupq_n_u8(0xC0)), vdupq_n_u8(0x80));
    if (vmaxvq_u8(vandq_u8(lead, trail)) != 0) break;
    i += 16;
  }
  return i;
}

}  // namespace recodex::simd::neon
#endif
