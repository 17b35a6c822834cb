// UTF-8 text that went once more through a Windows-1252 (or Latin1) reader
// and came back encoded twice: "CafÃ©" for "Café", "donâ€™t" for "don’t".
// Finding it, and undoing it where it plainly is that.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "encoding/decoder.h"
#include "encoding/simd/forms.h"
#include "encoding/simd/kernels.h"
#include "encoding/utf8.h"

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

/// The most bytes of a word WordAround takes each side.
inline constexpr std::size_t kWordSide = 24;

/// The bytes of `line` around a suspect at `at` of `size` bytes: the word
/// it stands in, at most about kWordSide bytes each side, cut where
/// characters start.
Stretch WordAround(const char* line, std::size_t line_size, std::size_t at,
                   std::size_t size);

/// The byte that `c` stands for where UTF-8 went through a Windows-1252
/// reader (or a Latin1 one, for the C1 controls): ASCII and U+0080 to
/// U+00FF stand for themselves, Windows-1252's own characters for their
/// bytes 80 to 9F; -1 for any other character.
int ByteReadAs(char32_t c);

/// Tells, of a whole UTF-8 text fed a piece at a time, whether it is text
/// encoded twice throughout: each character stands for a byte (ByteReadAs)
/// and the bytes are UTF-8 with characters beyond ASCII; and how many
/// rounds undo it (text encoded three or four times undoes again). A round
/// whose characters undone are not all plausible (CJK text, rare letters)
/// needs three of them, so that an accident of honest text ("é", a
/// no-break space and "»" undo to U+983B) is never taken for one; the last
/// round may leave no C1 control. Honest text fails at its first letter
/// that stands for no byte or whose byte is not UTF-8 with the next.
class WholeTextUndoCheck {
 public:
  static constexpr int kMostRounds = 3;

  /// `size` bytes of the text, whose first is on `line`; `high`: whether
  /// they hold a byte of 80 or above (ASCII is only kept, for the word).
  /// False once no round can undo it.
  bool Feed(const char* text, std::size_t size, std::uint64_t line,
            bool high = true);
  /// At the text's end: how many rounds undo it (0: it is not encoded
  /// twice throughout).
  int Rounds() const;
  /// The line of its first character beyond ASCII, and the word it stands
  /// in (as WordAround gives it).
  std::uint64_t first_line() const { return first_line_; }
  std::string first_word() const;

 private:
  // A round's input: read as UTF-8, each character written as its byte.
  struct Stage {
    bool utf8 = true;  // its input so far is UTF-8
    bool maps = true;  // and every character stands for a byte
    std::uint8_t pending[kMaxUtf8Length] = {};  // a character a piece cut
    std::size_t pending_size = 0;
    std::uint64_t beyond_ascii = 0;  // characters of two bytes or more
    bool implausible = false;        // one of them not PlausiblyMeant
    bool controls = false;           // one of them a C1 control
    // Reads `size` bytes at `p`; writes their bytes to `out` while it maps.
    // Gives where the first character beyond ASCII starts in them, if
    // asked (`first`: `size` when none).
    void Take(const char* p, std::size_t size, std::string& out,
              std::size_t* first);
    void Character(char32_t c, int length, std::string& out);
  };

  bool Passes(int round) const;
  // Keeps the last bytes fed, for the word of the first character.
  void Keep(const char* text, std::size_t size);

  std::array<Stage, kMostRounds + 1> stages_;
  // Each round's output of a piece; the last, what the last stage reads
  // the round after the last into, is not used.
  std::array<std::string, kMostRounds + 1> bytes_;
  bool after_cr_ = false;  // the last piece ended with a CR
  std::uint64_t first_line_ = 0;
  std::string kept_;  // the last bytes fed, until it is found
  // The bytes around it, where it stands in them, and how many it takes.
  std::string around_;
  std::size_t around_at_ = 0;
  std::size_t around_want_ = 0;
};

/// `text` undone `rounds` times (each character as its byte), as far as a
/// round gives UTF-8: for the word in a message.
std::string UndoWhole(std::string_view text, int rounds);

/// A round of undoing a whole text (WholeTextUndoCheck): each character of
/// the UTF-8 text becomes the byte it stands for; one that stands for
/// none, or a byte that is no character, stays as it is.
class WholeTextUndoer final : public Decoder {
 public:
  Result Decode(const char* in, std::size_t size, char* out) override;
  bool Finished() const override { return pending_size_ == 0; }
  std::size_t Flush(char* out) override;
  std::size_t HeldRoom() const override { return kMaxUtf8Length; }

 private:
  std::uint8_t pending_[kMaxUtf8Length] = {};  // a character a piece cut
  std::size_t pending_size_ = 0;
};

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
