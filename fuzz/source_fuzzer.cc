// The source-side decisions on arbitrary heads: DetectSource keeps to what
// the head shows, and the UTF-16 decoder and the UTF-8 validator give the
// same answer whether the text comes whole or cut into pieces.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "encoding/decoder.h"
#include "encoding/utf16.h"
#include "encoding/utf8.h"
#include "tests/reference.h"
#include "xml/declaration.h"

namespace {

// Decodes `text` as UTF-16 in pieces of the sizes `cuts` gives: the UTF-8
// it makes, up to where it stopped, and whether it stopped as invalid.
std::string Utf16InPieces(const std::string& text, const std::string& cuts,
                          bool big_endian, bool* invalid) {
  recodex::Utf16Decoder decoder(big_endian);
  std::string out;
  std::size_t from = 0, k = 0;
  *invalid = false;
  while (from < text.size()) {
    const std::size_t size =
        recodex::reference::PieceSize(cuts, k, text.size() - from);
    std::string room(recodex::Decoder::MaxOutput(size), '\0');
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
  if (source.bom_size != 0 && source.bom_size != 2) std::abort();
  if (source.bom_size == 2 && !text.starts_with("\xFF\xFE") &&
      !text.starts_with("\xFE\xFF")) {
    std::abort();
  }
  if ((source.form == recodex::SourceForm::kSystem) == source.label.empty()) {
    std::abort();
  }

  for (bool big_endian : {false, true}) {
    bool whole_invalid = false, pieces_invalid = false;
    const std::string whole =
        Utf16InPieces(text, "", big_endian, &whole_invalid);
    const std::string pieces =
        Utf16InPieces(text, cuts, big_endian, &pieces_invalid);
    if (whole_invalid != pieces_invalid) std::abort();
    if (!whole_invalid && whole != pieces) std::abort();
    if (!whole_invalid && !recodex::reference::IsUtf8(whole))
      std::abort();  // it makes UTF-8
  }
  if (Utf8InPieces(text, cuts) != recodex::reference::IsUtf8(text))
    std::abort();
  return 0;
}
