// The UTF-8 check of whole vectors by table lookups (the method of
// "Validating UTF-8 In Less Than One Instruction Per Byte", Keiser and
// Lemire): the high nibble of each byte and both nibbles of the byte
// before it each look up a set of the faults they allow, whose common part
// is a fault unless it is a continuation that a lead two or three bytes
// back asks for. The 16-byte tables here are the same for every form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace recodex::simd::utf8_lookup {

inline constexpr std::uint8_t kTooShort = 1 << 0;   // a lead, continuation due
inline constexpr std::uint8_t kTooLong = 1 << 1;    // ASCII, then continuation
inline constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0 80..9F
inline constexpr std::uint8_t kTooLarge = 1 << 3;   // F4 90.., F5..FF
inline constexpr std::uint8_t kSurrogate = 1 << 4;  // ED A0..BF
inline constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0, C1
inline constexpr std::uint8_t kTooLarge1000 = 1 << 6;
inline constexpr std::uint8_t kOverlong4 = 1 << 6;  // F0 80..8F
inline constexpr std::uint8_t kTwoConts = 1 << 7;   // continuation after one
inline constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// By the high nibble of the byte before.
alignas(16) inline constexpr std::uint8_t kByte1High[16] = {
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTwoConts,
    kTwoConts,
    kTwoConts,
    kTwoConts,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};

// By the low nibble of the byte before.
alignas(16) inline constexpr std::uint8_t kByte1Low[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,
    kCarry | kOverlong2,
    kCarry,
    kCarry,
    kCarry | kTooLarge,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000};

// By the high nibble of the byte itself.
alignas(16) inline constexpr std::uint8_t kByte2High[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort};

// A vector form checks p[i] on while its vectors hold no fault and gives
// the first byte it did not check: where a sequence the last vector cut
// starts, so that the byte loop takes it, as it does the vector at a fault.
// `i` is where a sequence starts; the bytes before it are whole sequences.
inline std::size_t BackToLead(const std::uint8_t* p, std::size_t i,
                              std::size_t j) {
  for (std::size_t k = 1; k <= 3 && k <= j - i; ++k) {
    const std::uint8_t b = p[j - k];
    if (b < 0x80) break;
    if (b >= 0xC0) {
      const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      if (length > k) j -= k;
      break;
    }
  }
  return j;
}

}  // namespace recodex::simd::utf8_lookup
