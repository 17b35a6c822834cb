// Latin1 -> UTF-8 -> Latin1 gives the input back, and cutting a line into
// pieces never changes what either direction makes of it. A file's text,
// converted in pieces, is its lines by the line rules, each converted alone
// and ended with CR LF.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "encoding/code_page.h"
#include "encoding/reencode.h"
#include "fuzz/reference.h"

namespace {

using recodex::Conversion;
using recodex::LineReencoder;

// Whether an input of `size` bytes is cut before byte `i`: at its end, or
// where `cuts` has a set bit.
bool IsCut(const std::string& cuts, std::size_t i, std::size_t size) {
  return i == size || (i < cuts.size() * 8 && (cuts[i / 8] >> (i % 8)) & 1);
}

// Converts `line`, cut wherever `cuts` has a set bit.
std::string InPieces(Conversion conversion, const std::string& line,
                     const std::string& cuts) {
  LineReencoder reencoder(conversion, recodex::Windows1252());
  std::string out;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (!IsCut(cuts, i, line.size())) continue;
    std::string room(reencoder.MaxOutput(i - from), '\0');
    room.resize(reencoder.Convert(line.data() + from, i - from, room.data()));
    out += room;
    from = i;
  }
  char tail[LineReencoder::kMaxEndLine];
  out.append(tail, reencoder.EndLine(tail));
  return out;
}

// Converts a file's `text`, cut wherever `cuts` has a set bit.
std::string TextInPieces(Conversion conversion, const std::string& text,
                         const std::string& cuts) {
  LineReencoder reencoder(conversion, recodex::Windows1252());
  std::string out;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (!IsCut(cuts, i, text.size())) continue;
    std::string room(reencoder.MaxOutput(i - from), '\0');
    recodex::TextProgress p =
        reencoder.ConvertText(text.data() + from, i - from, room.data());
    if (p.written > room.size()) std::abort();
    out.append(room, 0, p.written);
    from += p.consumed;
    if (p.at_sub) break;
  }
  char tail[LineReencoder::kMaxEndText];
  out.append(tail, reencoder.EndText(tail));
  return out;
}

std::string ConvertLine(Conversion conversion, const std::string& line) {
  const recodex::CodePage& cp = recodex::Windows1252();
  switch (conversion) {
    case Conversion::kToUtf8:
      return recodex::LineToUtf8(line, cp);
    case Conversion::kFromUtf8:
      return recodex::LineFromUtf8(line, cp);
    case Conversion::kCopy:
      break;
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // The first half is the line, the second the places to cut it.
  const std::string all(reinterpret_cast<const char*>(data), size);
  const std::string line = all.substr(0, size / 2);
  const std::string cuts = all.substr(size / 2);
  const recodex::CodePage& cp = recodex::Windows1252();

  const std::string utf8 = recodex::LineToUtf8(line, cp);
  if (recodex::LineFromUtf8(utf8, cp) != line) std::abort();
  for (Conversion c : {Conversion::kToUtf8, Conversion::kFromUtf8}) {
    const std::string whole =
        c == Conversion::kToUtf8 ? utf8 : recodex::LineFromUtf8(line, cp);
    if (InPieces(c, line, cuts) != whole) std::abort();
  }
  for (Conversion c :
       {Conversion::kToUtf8, Conversion::kFromUtf8, Conversion::kCopy}) {
    std::string expected;
    for (const std::string& each : recodex::reference::Lines(line)) {
      expected += ConvertLine(c, each) + "\r\n";
    }
    if (TextInPieces(c, line, cuts) != expected) std::abort();
  }
  return 0;
}
