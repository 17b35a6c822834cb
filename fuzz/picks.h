// What a fuzz target's first byte picks, so that every conversion, every
// scan form and every form of line ends is reached (a test holds it to
// that).
#pragma once

#include <cstdint>

#include "encoding/reencode.h"
#include "encoding/scan.h"

namespace recodex::fuzz {

inline Conversion PickConversion(std::uint8_t byte) {
  return static_cast<Conversion>(byte % 4);
}

inline Scan PickScan(std::uint8_t byte) {
  return static_cast<Scan>((byte >> 2) % 6);
}

inline LineEnds PickEnds(std::uint8_t byte) {
  return static_cast<LineEnds>((byte >> 2) / 6 % 3);
}

}  // namespace recodex::fuzz
