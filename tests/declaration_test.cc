#include "xml/declaration.h"

#include <gtest/gtest.h>

#include <string>

namespace recodex {
namespace {

TEST(ScanDeclarationTest, FindsTheDeclarationAndTheInputsEncoding) {
  constexpr Encoding kLatin = Encoding::kWindows1252;
  constexpr Encoding kUtf8 = Encoding::kUtf8;
  struct Case {
    std::string head;
    std::size_t bom_size;
    std::size_t size;
    Encoding from;
  };
  const std::string long_decl =
      "<?xml version=\"1.0\" " + std::string(4100, ' ') + "?>";
  const std::string longest =
      "<?xml " + std::string(kMaxDeclaration - 8, ' ') + "?>";
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0, 38, kUtf8},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a/>", 0, 38, kUtf8},
      {"<?xml version=\"1.0\" ENCODING=\"Utf-8\"?>", 0, 38, kUtf8},
      {"<?xml version='1.0' encoding='utf-8'?>", 0, 38, kUtf8},
      {"<?xml version=\"1.0\" encoding = \"utf-8\" ?>", 0, 41, kUtf8},
      {"<?xml version=\"1.0\"\n  encoding=\"utf-8\"?>", 0, 40, kUtf8},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", 0, 43, kLatin},
      {"<?xml version=\"1.0\" encoding=\"utf8\"?>", 0, 37, kUtf8},
      {"<?xml version=\"1.0\"?>", 0, 21, kLatin},
      {"<?xml version=\"1.0\" myencoding=\"utf-8\"?>", 0, 40, kLatin},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!-- encoding=\"utf-8\" "
       "-->",
       0, 43, kLatin},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a>x</a>", 0, 38, kUtf8},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>", 3, 21, kUtf8},
      {"\xEF\xBB\xBF<root/>", 3, 0, kUtf8},
      {"<root encoding=\"utf-8\"/>", 0, 0, kLatin},
      {"<?xml-stylesheet href=\"a\"?>", 0, 0, kLatin},
      {"<?xml?>", 0, 0, kLatin},
      {" <?xml version=\"1.0\"?>", 0, 0, kLatin},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"", 0, 0,
       kLatin},  // never closed
      {long_decl, 0, 0, kLatin},
      {longest, 0, kMaxDeclaration, kLatin},
      {"", 0, 0, kLatin},
  };
  for (const Case& c : cases) {
    Declaration d = ScanDeclaration(c.head);
    EXPECT_EQ(d.bom_size, c.bom_size) << c.head;
    EXPECT_EQ(d.size, c.size) << c.head;
    EXPECT_EQ(d.source, c.from) << c.head;
  }
}

}  // namespace
}  // namespace recodex
