/*
 * Table-driven checks of two scanners that read the head of an XML file. ScanDeclaration must
 * measure a byte order mark and a declaration that stands right after it or at the very start,
 * give the encoding label in lower case, and tell when the declaration is not closed in time.
 * FindMisplacedDeclaration must return the offset of a declaration met elsewhere in character
 * data, or npos. The checks do not stop at a failure, so the remaining rows still run, and the
 * row's text is printed to identify it.
 */
#include "xml/declaration.h"

#include <gtest/gtest.h>

#include <string>

namespace recodex {
namespace {

TEST(ScanDeclarationTest, FindsTheDeclarationAndItsLabel) {
  struct Case {
    std::string head;
    std::size_t bom_size;
    // Length of the declaration without the mark: behind a 3-byte mark, <?xml version="1.0"?>
    // still counts 21, not 24.
    std::size_t size;
    std::string label;
    bool unterminated = false;
  };
  const std::string long_decl =
      "<?xml version=\"1.0\" " + std::string(4100, ' ') + "?>";
  const std::string too_long = "<?xml " + std::string(kMaxDeclaration, ' ');
  // 6 opening characters, kMaxDeclaration - 8 blanks and 2 closing characters make exactly
  // kMaxDeclaration, which is still accepted. With its "?>" added, too_long comes to
  // kMaxDeclaration + 8 and must be reported as unterminated although it does close.
  const std::string longest =
      "<?xml " + std::string(kMaxDeclaration - 8, ' ') + "?>";
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0, 38, "utf-8"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a/>", 0, 38, "utf-8"},
      {"<?xml version=\"1.0\" ENCODING=\"Utf-8\"?>", 0, 38, "utf-8"},
      {"<?xml version='1.0' encoding='utf-8'?>", 0, 38, "utf-8"},
      {"<?xml version=\"1.0\" encoding = \"utf-8\" ?>", 0, 41, "utf-8"},
      {"<?xml version=\"1.0\"\n  encoding=\"utf-8\"?>", 0, 40, "utf-8"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", 0, 43, "iso-8859-1"},
      {"<?xml version=\"1.0\" encoding=\"utf8\"?>", 0, 37, "utf8"},
      {"<?xml version=\"1.0\"?>", 0, 21, ""},
      {"<?xml version=\"1.0\" myencoding=\"utf-8\"?>", 0, 40, ""},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!-- encoding=\"utf-8\" "
       "-->",
       0, 43, "iso-8859-1"},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a>x</a>", 0, 38, "utf-8"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>", 3, 21, ""},
      {"\xEF\xBB\xBF<root/>", 3, 0, ""},
      {"<root encoding=\"utf-8\"/>", 0, 0, ""},
      {"<?xml-stylesheet href=\"a\"?>", 0, 0, ""},
      {"<?xml?>", 0, 0, ""},
      {" <?xml version=\"1.0\"?>", 0, 0, ""},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"", 0, 0, "",
       true},  // never closed
      {long_decl, 0, long_decl.size(), ""},
      {too_long + "?>", 0, 0, "", true},
      {longest, 0, kMaxDeclaration, ""},
      {"", 0, 0, ""},
  };
  for (const Case& c : cases) {
    Declaration d = ScanDeclaration(c.head);
    EXPECT_EQ(d.bom_size, c.bom_size) << c.head;
    EXPECT_EQ(d.size, c.size) << c.head;
    EXPECT_EQ(d.label, c.label) << c.head;
    EXPECT_EQ(d.unterminated, c.unterminated) << c.head;
  }
}

// "|" marks the declaration out of its place, if any; "^" where the search
// starts (after one at the start), else at 0.
TEST(ScanDeclarationTest, FindsADeclarationOutOfItsPlaceInCharacterDataOnly) {
  const std::string cases[] = {
      "\n|<?xml version=\"1.0\"?><a/>",
      "\xEF\xBB\xBF^\n|<?xml version=\"1.0\"?>",
      "<?xml version=\"1.0\"?>^\n|<?xml version=\"1.0\"?>",
      "<a/>|<?xml?>",
      "<a>text</a>\n\n|<?xml\tversion='1.0'?>",
      "|<?xml",  // at the window's end
      // The same text where a parser reads no markup, or another name.
      "<a><![CDATA[<?xml version=\"1.0\"?>]]></a>",
      "<!-- <?xml version=\"1.0\"?> -->",
      "<a b='x'>&amp;<?xml-stylesheet href='s.css'?></a>",
      "<!DOCTYPE a [<!ENTITY e '<?xml version=\"1.0\"?>'>]><a/>",
      "<?pi <?xml version=\"1.0\"?>?><a/>",
      "",
  };
  for (const std::string& marked : cases) {
    std::string head = marked;
    std::size_t from = 0;
    // The caret has to go before the bar is looked up, so that both offsets count in the text as
    // scanned. In the row with a byte order mark, the caret at 3 gives from = 3, and the bar is
    // then found at 4, just after the newline.
    if (const std::size_t at = head.find('^'); at != std::string::npos) {
      head.erase(at, 1);
      from = at;
    }
    const std::size_t want = head.find('|');
    if (want != std::string::npos) head.erase(want, 1);
    EXPECT_EQ(FindMisplacedDeclaration(head, from), want) << marked;
  }
}

}  // namespace
}  // namespace recodex
