// Decoders that turn a source's text into UTF-8 before it is converted.
#pragma once

#include <cstddef>

namespace recodex {

/// Streams text in some encoding into UTF-8, a piece at a time; bytes that
/// a piece ends inside a character of are kept for the next.
class Decoder {
 public:
  virtual ~Decoder() = default;

  struct Result {
    std::size_t consumed;  // input bytes used
    std::size_t written;   // UTF-8 bytes written
    bool invalid;          // it stopped before bytes that are no character
  };

  /// Room in bytes that Decode may fill for `size` input bytes.
  static constexpr std::size_t MaxOutput(std::size_t size) {
    return 4 * size + 16;
  }

  /// Decodes `in` into `out`, which has room for MaxOutput(size) bytes.
  virtual Result Decode(const char* in, std::size_t size, char* out) = 0;

  /// Whether the text ended where a character did.
  virtual bool Finished() const = 0;

  /// At the end of the text, writes what the decoder held back to tell
  /// what it was (at most kMaxFlush + HeldRoom() bytes); most hold nothing.
  virtual std::size_t Flush(char* /*out*/) { return 0; }
  static constexpr std::size_t kMaxFlush = 4;

  /// The room beyond MaxOutput that Decode may fill with what it held from
  /// earlier pieces: a decoder that decides by more than a character.
  virtual std::size_t HeldRoom() const { return 0; }
};

}  // namespace recodex
