// UTF-8 text that went once more through a Windows-1252 (or Latin1) reader
// and came back encoded twice: "CafÃ©" for "Café", "donâ€™t" for "don’t".
// Finding it, and undoing it where it plainly is that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "encoding/decoder.h"
#include "encoding/simd/forms.h"
#include "encoding/simd/kernels.h"

namespace recodex {

/// The longest suspect: a lead of four bytes, each read as a character of
/// two (the lead) or three (a trail) bytes.
inline constexpr std::size_t kMostSuspect = 2 + 3 * 3;

/// What stands where a suspect may start (FindSuspect).
struct Suspect {
  enum class Kind {
    kNone,         // nothing encoded twice, no U+FFFD
    kUndoes,       // a character encoded twice, to a plausible letter
    kImplausible,  // it undoes, but to what text rarely holds
    kReplacement,  // U+FFFD, left by an earlier reading that lost a byte
    kCut,          // the bytes at hand end before it can tell
  };
  Kind kind = Kind::kNone;
  std::size_t size = 0;  // the bytes it spans (kUndoes, kImplausible, U+FFFD)
  char32_t undone = 0;   // what it reads as undone (kUndoes, kImplausible)
};

/// Where in `text` a suspect may start: the first lead of a character
/// encoded twice (the UTF-8 of U+00C2 to U+00F4, then the first byte of a
/// character that stands for a trail byte), or of U+FFFD; `size` when none
/// does. With `form`'s vector kernel.
std::size_t FindSuspect(const char* text, std::size_t size,
                        Scan form = simd::ChosenForm());

/// What stands at `p` (a start FindSuspect gave; `size` bytes at hand):
/// the characters from there read as Windows-1252 bytes, and those read as
/// UTF-8.
Suspect JudgeSuspect(const char* p, std::size_t size);

/// Whether `c`, undone from text encoded twice, is what real text holds:
/// the letters of the Latin, Greek and Cyrillic alphabets in use, and the
/// common punctuation and signs. Undone by accident, honest text gives CJK
/// ideographs, rare letters and symbols instead (é NBSP » is U+983B).
bool PlausiblyMeant(char32_t c);

/// Whether `suspect` is undone where it stands: to a plausible character,
/// or to a C1 control, which text encoded more than twice leaves on the
/// way (then undone by a next round).
bool Undoes(const Suspect& suspect);

/// Writes to `out` (room for `size` bytes) `line` (a line, or a piece of
/// one that ends where a character does) with the text encoded twice
/// undone where every suspect in it undoes (Undoes), and again while the
/// result does (text encoded three times), unless that leaves a C1 control;
/// otherwise `line` as it is. Gives the size written (at most `size`).
std::size_t MendLine(const char* line, std::size_t size, char* out);

/// A stretch of a line: where it starts, and its size.
struct Stretch {
  std::size_t start;
  std::size_t size;
};

/// The first suspect in `line` that undoes ({size, 0} when none does).
Stretch FirstUndone(const char* line, std::size_t size);

/// The bytes of `line` around a suspect at `at` of `size` bytes: the word
/// it stands in, at most about 24 bytes each side, cut where characters
/// start.
Stretch WordAround(const char* line, std::size_t line_size, std::size_t at,
                   std::size_t size);

/// A UTF-8 text with the lines encoded twice undone (MendLine), a line at a
/// time, held until its end (LF, CR) or kMostHeld bytes; it counts them.
class TwiceEncodedMender final : public Decoder {
 public:
  static constexpr std::size_t kMostHeld = std::size_t{16} * 1024;

  struct Mended {
    std::uint64_t lines = 0;
    std::uint64_t first_line = 0;
    std::string before;  // a word of the first line mended, as it stood
    std::string after;   // and as it reads now
  };

  TwiceEncodedMender() : held_(new char[kMostHeld + kMostSuspect]) {}

  Result Decode(const char* in, std::size_t size, char* out) override;
  bool Finished() const override { return true; }
  std::size_t Flush(char* out) override;
  std::size_t HeldRoom() const override { return kMostHeld + kMostSuspect; }

  const Mended& mended() const { return mended_; }

 private:
  // Writes the line (or piece) held, mended, to `out`; `ends` when the line
  // ends with it. Gives the bytes written.
  std::size_t Emit(char* out, bool ends);

  std::unique_ptr<char[]> held_;
  std::size_t held_size_ = 0;
  bool line_mended_ = false;  // a long line's pieces so far
  std::uint64_t line_ = 1;
  bool after_cr_ = false;
  Mended mended_;
};

}  // namespace recodex
