// The byte shuffles that the 16-byte forms (SSSE3, NEON) turn eight input
// bytes into their output with.
#pragma once

#include <cstdint>

namespace recodex::simd {

// The shuffles that turn eight bytes into their output: `grow[m]` repeats
// each byte whose bit is set in `m` (a byte that becomes two), `shrink[m]`
// leaves those bytes out (the first byte of a two-byte character). Unused
// lanes are 0x80, which the shuffle makes zero.
struct ShuffleTables {
  alignas(16) std::uint8_t grow[256][16];
  alignas(16) std::uint8_t shrink[256][16];
  std::uint8_t bits[256];  // the count of set bits of each byte
};

inline constexpr ShuffleTables MakeShuffleTables() {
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

inline constexpr ShuffleTables kTables = MakeShuffleTables();

}  // namespace recodex::simd
