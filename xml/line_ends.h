// XML 1.1's line ends, read into the ones the run's line rules know.
#pragma once

#include <cstddef>

#include "encoding/decoder.h"

namespace recodex {

/// Passes the text of an XML 1.1 document through unchanged but for the
/// line ends that XML 1.1 adds: CR NEL, one line end there, becomes CR LF;
/// in text read as ISO-8859-1 the byte 0x85 is NEL and becomes LF. A NEL
/// alone in UTF-8 stays, for the converter to write where the target has
/// it and to end a line where it doesn't.
class Xml11LineEnds final : public Decoder {
 public:
  enum class Text { kUtf8, kIso88591 };
  explicit Xml11LineEnds(Text text) : text_(text) {}

  Result Decode(const char* in, std::size_t size, char* out) override;
  bool Finished() const override { return true; }
  std::size_t Flush(char* out) override;

 private:
  Text text_;
  bool after_cr_ = false;
  bool held_lead_ = false;  // NEL's first byte after a CR, not yet told
};

}  // namespace recodex
