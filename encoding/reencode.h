// Re-encoding of a file's text between the code page and UTF-8, with the
// line rules applied on the way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "encoding/code_page.h"
#include "encoding/encoding.h"
#include "encoding/scan.h"

namespace recodex {

/// What the text goes through on its way to the output.
enum class Conversion {
  kCopy,      // already in the target
  kToUtf8,    // from a code page to UTF-8
  kFromUtf8,  // from UTF-8 to a code page
  kRecode,    // from one code page to another
};

/// The conversion from a text in `source` to `target`. Both code pages
/// given, the source's then the target's, tell whether two single-byte
/// encodings are the same.
Conversion ChooseConversion(Encoding target, Encoding source,
                            const CodePage& source_page,
                            const CodePage& target_page);

/// The fastest scan form here for `conversion`. The 32-byte test of the
/// AVX2 form pays only where runs of plain bytes are long, as in a copy;
/// where characters change it costs more than it saves, and the SSSE3
/// form is faster.
Scan BestScan(Conversion conversion);

/// What becomes of a character that the target has no byte for, by where
/// it stands in the markup.
enum class Missing {
  kReference,   // "&#N;"
  kSplitCData,  // "]]>&#N;<![CDATA[": the reference between two sections
  kLineBreak,   // a line end (CR LF unless the text's line ends are LF),
                // where a reference would not be one
  kRefuse,      // nothing can stand there: the conversion stops
};

/// Tells where a character stands. The converter asks only for characters
/// the target lacks, with `where` pointing at the character's first byte in
/// the piece being converted (at the piece's start for a character that a
/// previous piece began).
class MarkupPlace {
 public:
  virtual Missing At(const char* where, char32_t c) = 0;

 protected:
  ~MarkupPlace() = default;
};

/// What one call of LineReencoder::ConvertText did.
struct TextProgress {
  std::size_t consumed;  // input bytes used
  std::size_t written;   // output bytes written
  bool at_sub;           // it stopped before a SUB, which ends the text
  bool refused = false;  // it stopped before `character`: kRefuse
  char32_t character = 0;
  // Under StopBeforeIllFormed: nothing of the piece was converted, which
  // holds bytes that are not UTF-8 or a refused character.
  bool unconverted = false;
};

/// Converts the text of a file as it comes, a block at a time, so that a
/// file and a line of any length stream through fixed buffers. Between
/// blocks it keeps at most the start of an unfinished UTF-8 sequence and
/// whether a CR was last; nothing carries over from one line to the next.
///
/// Code page to UTF-8: every byte becomes the UTF-8 form of its code unit.
/// UTF-8 to code page: a well-formed sequence becomes its byte, or what the
/// MarkupPlace says when the code page has none (without one, the reference
/// "&#N;"); any byte that starts no well-formed sequence is copied
/// unchanged. Code page to code page: each byte becomes the target's byte
/// of its character, or what the MarkupPlace says.
///
/// The line rules: LF, CR LF and a lone CR end a line and become what the
/// LineEnds says (CR LF, LF, or each as it stands), and SUB ends the text;
/// EndText then ends a last line that has no line break (not under kKeep).
class LineReencoder {
  // Bytes of an unfinished sequence: the first three of a four-byte form.
  static constexpr std::size_t kMaxPending = 3;

 public:
  /// `source` is the code page of the input, `target` that of the output
  /// (each used where the conversion has one). `place` (may be null, and
  /// must outlive the converter) decides for the characters the target
  /// lacks. A `scan` that can't run here falls back to the fastest below
  /// it that can.
  LineReencoder(Conversion conversion, const CodePage& source,
                const CodePage& target, MarkupPlace* place, Scan scan,
                LineEnds ends = LineEnds::kCrLf);
  /// With the fastest scan form for the conversion.
  LineReencoder(Conversion conversion, const CodePage& source,
                const CodePage& target, MarkupPlace* place = nullptr,
                LineEnds ends = LineEnds::kCrLf)
      : LineReencoder(conversion, source, target, place, BestScan(conversion),
                      ends) {}

  /// Pieces at least this long tell ConvertText which kernel the next one
  /// gets; one hard character in kDenseSpacing bytes is dense.
  static constexpr std::size_t kTellingPiece = 4096;
  static constexpr std::size_t kDenseSpacing = 64;

  /// Room in bytes that ConvertText may fill for a piece of `size` bytes.
  std::size_t MaxOutput(std::size_t size) const {
    switch (conversion_) {
      case Conversion::kCopy:  // a line break of one byte becomes two
        return 2 * size;
      case Conversion::kToUtf8:  // three bytes at most, stored four at a time
        return 3 * size + 1;
      case Conversion::kFromUtf8:
        // "]]>&#2047;<![CDATA[" for two bytes, plus a carried character.
        return 10 * size + 32;
      case Conversion::kRecode:  // "]]>&#8364;<![CDATA[" for one byte
        return 19 * size + 16;
    }
    return 19 * size + 32;
  }
  /// The longest piece whose output fits in `room` bytes.
  std::size_t MaxInput(std::size_t room) const {
    switch (conversion_) {
      case Conversion::kCopy:
        return room / 2;
      case Conversion::kToUtf8:
        return room < 1 ? 0 : (room - 1) / 3;
      case Conversion::kFromUtf8:
        return room < 32 ? 0 : (room - 32) / 10;
      case Conversion::kRecode:
        return room < 16 ? 0 : (room - 16) / 19;
    }
    return 0;
  }
  /// The least room for which MaxInput gives a byte in every conversion.
  static constexpr std::size_t kRoomForOneByte = 19 + 32;
  /// Room in bytes that EndText may fill.
  static constexpr std::size_t kMaxEndText = kMaxPending + 2;

  /// The text starts inside a line, which EndText ends even when it is
  /// empty.
  void BeginLine() { line_open_ = true; }

  /// Converts the next piece of a text into `out`, which has room for
  /// MaxOutput(size) bytes. It stops early only before a SUB.
  TextProgress ConvertText(const char* in, std::size_t size, char* out);

  /// From UTF-8, for a caller that checks the text itself only where the
  /// conversion can't vouch for it: the first piece that holds a byte
  /// starting no well-formed sequence, or a refused character, is not
  /// converted at all (TextProgress::unconverted, the converter as before
  /// it). From then on the converter converts as ever, so that the piece,
  /// checked and given again, goes through. Whatever else a piece holds
  /// is well-formed, but for a sequence it ends inside.
  void StopBeforeIllFormed() {
    stop_ill_formed_ = conversion_ == Conversion::kFromUtf8;
  }
  /// Whether StopBeforeIllFormed holds: no piece has stopped it yet.
  bool stops_before_ill_formed() const { return stop_ill_formed_; }

  /// Ends the text: the bytes of a sequence it left unfinished are written
  /// unchanged, and a last line without a line break gets its line end
  /// (none under kKeep). Gives the count of bytes written.
  std::size_t EndText(char* out);

 private:
  template <Conversion kConversion, LineEnds kEnds>
  std::uint8_t* Run(const std::uint8_t* in, std::size_t size, std::size_t& i,
                    std::uint8_t* out);
  std::uint8_t* ResumePending(const std::uint8_t* in, std::size_t size,
                              std::size_t& i, std::uint8_t* out);
  std::uint8_t* PutCodePoint(char32_t c, const std::uint8_t* where,
                             std::uint8_t* out);
  std::uint8_t* PutMissing(char32_t c, const std::uint8_t* where,
                           std::uint8_t* out);

  Conversion conversion_;
  LineEnds ends_;
  scan::Kernel kernel_;  // of the chosen form
  // The byte loop copies plain runs itself, with the plain form, and calls
  // no kernel: for the SSE2 form, and for a piece after one whose
  // characters were mostly ones that no form converts in the vectors
  // (Windows-1252's quotes and euro sign, say), where the shuffles cost
  // more than they save.
  bool plain_ = false;
  bool may_go_plain_ = false;
  std::size_t hard_ = 0;  // such characters met in the piece so far
  const CodePage& source_;
  const CodePage& target_;
  MarkupPlace* place_;
  // The target's byte for each source byte, or -1 where it has none.
  std::array<std::int16_t, 256> recoded_;
  char32_t refused_ = 0;
  bool refusing_ = false;  // set by PutMissing, which then gives null
  // UTF-8 form of each byte of the source, padded to four bytes so that one
  // fixed-size copy writes it.
  std::array<std::array<std::uint8_t, 4>, 256> utf8_of_byte_;
  std::array<std::uint8_t, 256> utf8_length_;
  std::array<std::uint8_t, kMaxPending> pending_{};
  std::size_t pending_size_ = 0;
  bool line_open_ = false;  // bytes of the current line are in
  bool after_cr_ = false;   // an LF that comes next belongs to that CR
  bool stop_ill_formed_ = false;
  bool ill_formed_ = false;  // met in the piece under stop_ill_formed_
};

}  // namespace recodex
