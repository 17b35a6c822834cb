// A file's text, converted in pieces cut anywhere, is its lines by the line
// rules, each converted alone by the plain reference and ended with CR LF,
// LF or its own end: in every direction, with every scan form (one this
// processor lacks runs as the best below it).
// Latin1 -> UTF-8 -> Latin1 gives the lines back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "encoding/code_page.h"
#include "encoding/reencode.h"
#include "tests/reference.h"

namespace {

using recodex::Conversion;
using recodex::LineReencoder;
using recodex::Scan;

// Whether an input of `size` bytes is cut before byte `i`: at its end, or
// where `cuts` has a set bit.
bool IsCut(const std::string& cuts, std::size_t i, std::size_t size) {
  return i == size || (i < cuts.size() * 8 && (cuts[i / 8] >> (i % 8)) & 1);
}

// Converts a file's `text`, cut wherever `cuts` has a set bit.
std::string TextInPieces(Conversion conversion, Scan scan,
                         const std::string& text, const std::string& cuts,
                         recodex::LineEnds ends = recodex::LineEnds::kCrLf) {
  LineReencoder reencoder(conversion, recodex::Windows1252(),
                          recodex::Windows1252(), nullptr, scan, ends);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // The first half is the text, the second the places to cut it.
  const std::string all(reinterpret_cast<const char*>(data), size);
  const std::string text = all.substr(0, size / 2);
  const std::string cuts = all.substr(size / 2);

  const recodex::CodePage& cp = recodex::Windows1252();
  for (Conversion c :
       {Conversion::kToUtf8, Conversion::kFromUtf8, Conversion::kCopy}) {
    for (recodex::LineEnds ends :
         {recodex::LineEnds::kCrLf, recodex::LineEnds::kLf,
          recodex::LineEnds::kKeep}) {
      const std::string expected =
          recodex::reference::ConvertLines(c, text, cp, ends);
      for (Scan scan : {Scan::kWords, Scan::kSse2, Scan::kSsse3, Scan::kAvx2,
                        Scan::kAvx512, Scan::kNeon}) {
        if (TextInPieces(c, scan, text, cuts, ends) != expected) std::abort();
      }
    }
  }
  const std::string utf8 =
      TextInPieces(Conversion::kToUtf8, Scan::kAvx2, text, cuts);
  if (TextInPieces(Conversion::kFromUtf8, Scan::kSsse3, utf8, cuts) !=
      recodex::reference::ConvertLines(Conversion::kCopy, text, cp)) {
    std::abort();
  }
  return 0;
}
