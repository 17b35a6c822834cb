// Writes a deterministic XML sample of a given size to standard output:
// mostly ASCII with accented letters, the euro sign and curly quotes, in
// Windows-1252 or UTF-8, in lines of about 100 bytes or in one line. With
// `iso`, the characters that only Windows-1252 has become ones of Latin1
// (the euro sign a currency sign, curly quotes guillemets), so that the
// UTF-8 form converts to Latin1 without a reference.
//
//   make_sample SIZE_BYTES latin1|utf8 lines|single [iso]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "encoding/code_page.h"
#include "tests/reference.h"

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "iso") == 0)) {
    std::fprintf(stderr,
                 "usage: make_sample SIZE_BYTES latin1|utf8 lines|single "
                 "[iso]\n");
    return 2;
  }
  const bool iso = argc == 5;
  const long long size = std::atoll(argv[1]);
  const bool utf8 = std::strcmp(argv[2], "utf8") == 0;
  const bool single = std::strcmp(argv[3], "single") == 0;
  static const char* const kNames[] = {"Caf\xE9 de la Gare",
                                       "Z\xFCrcher Geschn\xE4tzeltes",
                                       "Cr\xE8me br\xFBl\xE9"
                                       "e",
                                       "Sm\xF8rrebr\xF8"
                                       "d",
                                       "Jalape\xF1o",
                                       "Plain bread"};
  static const char* const kNotes[] = {
      "\x93"
      "fresh\x94",
      "na\xEFve",
      "\x84"
      "gut\x93",
      "d\xE9j\xE0 vu",
      "\x91"
      "ok\x92",
      "so-so"};
  const recodex::CodePage& cp = recodex::Windows1252();
  auto encode = [&](std::string latin) {
    if (iso) {
      for (char& c : latin) {
        switch (static_cast<unsigned char>(c)) {
          case 0x80:
            c = '\xA4';
            break;
          case 0x84:
          case 0x91:
          case 0x93:
            c = '\xAB';
            break;
          case 0x92:
          case 0x94:
            c = '\xBB';
            break;
          default:
            break;
        }
      }
    }
    return utf8 ? recodex::reference::ToUtf8(latin, cp) : latin;
  };
  std::string out = encode(std::string("<?xml version=\"1.0\" encoding=\"") +
                           (utf8 ? "UTF-8" : "ISO-8859-1") + "\"?>") +
                    "\r\n<catalogue>" + (single ? "" : "\r\n");
  unsigned state = 12345;
  long long written = 0;
  for (long long id = 1; written + static_cast<long long>(out.size()) < size;
       ++id) {
    state = state * 1103515245u + 12345u;  // a fixed sequence, so runs compare
    std::string item = "  <item id=\"" + std::to_string(id) + "\"><name>" +
                       kNames[(state >> 8) % 6] + "</name><price>" +
                       std::to_string((state >> 4) % 100) +
                       ",50 \x80</price><note>" + kNotes[(state >> 12) % 6] +
                       "</note></item>";
    out += encode(item);
    if (!single) out += "\r\n";
    if (out.size() > (1u << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      written += static_cast<long long>(out.size());
      out.clear();
    }
  }
  out += "</catalogue>\r\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
