// UTF-16 in either byte order, decoded to UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoding/decoder.h"

namespace recodex {

/// Decodes UTF-16: a surrogate pair becomes the four-byte form of its code
/// point; a surrogate without its partner stops the decoding as invalid.
class Utf16Decoder final : public Decoder {
 public:
  explicit Utf16Decoder(bool big_endian) : big_endian_(big_endian) {}

  Result Decode(const char* in, std::size_t size, char* out) override;
  bool Finished() const override { return !has_byte_ && high_ == 0; }

 private:
  bool big_endian_;
  bool has_byte_ = false;  // the first byte of a unit the last piece ended in
  std::uint8_t byte_ = 0;
  char16_t high_ = 0;  // a high surrogate waiting for its low one
};

}  // namespace recodex
