// UTF-32 in either byte order, decoded to UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoding/decoder.h"

namespace recodex {

/// Decodes UTF-32: each unit of four bytes is one code point; a surrogate
/// or a value above U+10FFFF stops the decoding as invalid.
class Utf32Decoder final : public Decoder {
 public:
  explicit Utf32Decoder(bool big_endian) : big_endian_(big_endian) {}

  Result Decode(const char* in, std::size_t size, char* out) override;
  bool Finished() const override { return held_ == 0; }

 private:
  bool big_endian_;
  std::uint8_t unit_[4] = {};  // the first bytes of a unit a piece ended in
  std::size_t held_ = 0;
};

}  // namespace recodex
