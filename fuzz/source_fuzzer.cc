// The source-side decisions on arbitrary heads: DetectSource keeps to what
// the head shows, and the UTF-16, UTF-32 and line by line decoders and the
// UTF-8 validator give the same answer whether the text comes whole or cut
// into pieces.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "encoding/code_page.h"
#include "encoding/decoder.h"
#include "encoding/line_by_line.h"
#include "encoding/utf16.h"
#include "encoding/utf32.h"
#include "encoding/utf8.h"
#include "tests/reference.h"
#include "xml/declaration.h"

namespace {

// Decodes `text` with `decoder` in pieces of the sizes `cuts` gives: the
// UTF-8 it makes, up to where it stopped, and whether it stopped as invalid.
std::string DecodeInPieces(recodex::Decoder&& decoder, const std::string& text,
                           const std::string& cuts, bool* invalid) {
  std::string out;
  std::size_t from = 0, k = 0;
  *invalid = false;
  while (from < text.size()) {
    const std::size_t size =
        recodex::reference::PieceSize(cuts, k, text.size() - from);
    std::string room(recodex::Decoder::MaxOutput(size) + decoder.HeldRoom(),
                     '\0');
    const recodex::Decoder::Result r =
        decoder.Decode(text.data() + from, size, room.data());
    if (r.written > room.size()) std::abort();
    out.append(room, 0, r.written);
    if (r.invalid) {
      *invalid = true;
      return out;
    }
    from += r.consumed;
  }
  *invalid = !decoder.Finished();
  std::string rest(recodex::Decoder::kMaxFlush + decoder.HeldRoom(), '\0');
  out.append(rest, 0, decoder.Flush(rest.data()));
  return out;
}

bool Utf8InPieces(const std::string& text, const std::string& cuts) {
  recodex::Utf8Validator validator;
  std::size_t from = 0, k = 0;
  while (from < text.size()) {
    const std::size_t size =
        recodex::reference::PieceSize(cuts, k, text.size() - from);
    if (!validator.Feed(
            reinterpret_cast<const std::uint8_t*>(text.data()) + from, size)) {
      return false;
    }
    from += size;
  }
  return validator.Finished();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  const std::string text = all.substr(0, size / 2);
  const std::string cuts = all.substr(size / 2);

  const recodex::Source source = recodex::DetectSource(text);
  if (source.bom_size != 0 && source.bom_size != 2 && source.bom_size != 4)
    std::abort();
  if (source.bom_size == 2 && !text.starts_with("\xFF\xFE") &&
      !text.starts_with("\xFE\xFF")) {
    std::abort();
  }
  if (source.bom_size == 4 &&
      !text.starts_with(std::string_view("\xFF\xFE\0\0", 4)) &&
      !text.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
    std::abort();
  }
  if ((source.form == recodex::SourceForm::kSystem) == source.label.empty()) {
    std::abort();
  }

  for (bool big_endian : {false, true}) {
    for (bool utf32 : {false, true}) {
      auto decode = [&](const std::string& pieces, bool* invalid) {
        return utf32 ? DecodeInPieces(recodex::Utf32Decoder(big_endian), text,
                                      pieces, invalid)
                     : DecodeInPieces(recodex::Utf16Decoder(big_endian), text,
                                      pieces, invalid);
      };
      bool whole_invalid = false, pieces_invalid = false;
      const std::string whole = decode("", &whole_invalid);
      const std::string pieces = decode(cuts, &pieces_invalid);
      if (whole_invalid != pieces_invalid) std::abort();
      if (!whole_invalid && whole != pieces) std::abort();
      if (!whole_invalid && !recodex::reference::IsUtf8(whole))
        std::abort();  // it makes UTF-8
    }
  }
  if (Utf8InPieces(text, cuts) != recodex::reference::IsUtf8(text))
    std::abort();
  // Line by line: UTF-8 however the text is cut, and the same text.
  bool invalid = false;
  const std::string lines =
      DecodeInPieces(recodex::LineByLineDecoder(), text, "", &invalid);
  if (invalid || !recodex::reference::IsUtf8(lines)) std::abort();
  if (DecodeInPieces(recodex::LineByLineDecoder(), text, cuts, &invalid) !=
      lines) {
    std::abort();
  }
  // A text that is all UTF-8 is its own reading.
  if (recodex::reference::IsUtf8(text) && lines != text) std::abort();
  // Each line (ended by LF or CR) as it is where it is UTF-8, else read as
  // Windows-1252: where no line is longer than the decoder holds.
  std::string by_lines;
  bool short_lines = true;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find_first_of("\r\n", start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    short_lines =
        short_lines && line.size() <= recodex::LineByLineDecoder::kMostHeld;
    by_lines += recodex::reference::IsUtf8(line)
                    ? line
                    : recodex::reference::ToUtf8(line, recodex::Windows1252());
    start = end;
  }
  if (short_lines && lines != by_lines) std::abort();
  return 0;
}
