// Characters a Latin1 target lacks, by where they stand in the markup:
// the lexer's contexts, and whole documents through the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/program.h"
#include "encoding/encodings.h"
#include "tests/test_support.h"
#include "xml/markup_lexer.h"

namespace recodex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

// "|" marks the place asked about; the text before it is fed in one piece,
// a byte at a time, and to the plain form; and, after text long enough for
// a vector, in two pieces at every cut, the second free to read the first
// (as between two characters that the target lacks).
TEST(MarkupLexerTest, KnowsWhereEachPlaceStands) {
  const std::pair<std::string, MarkupContext> cases[] = {
      {"<a>|", MarkupContext::kCharData},
      {"<a b=\"x>y|", MarkupContext::kAttributeValue},
      {"<a b='x\"|", MarkupContext::kAttributeValue},
      {"<a b='x'|", MarkupContext::kName},
      {"<|", MarkupContext::kName},
      {"<a|", MarkupContext::kName},
      {"</a|", MarkupContext::kName},
      {"<a b='x' c|", MarkupContext::kName},
      {"<a>&|", MarkupContext::kEntityReference},
      {"<a>&amp;|", MarkupContext::kCharData},
      {"<a b='&|", MarkupContext::kEntityReference},
      {"<a b='&lt;|", MarkupContext::kAttributeValue},
      // A reference that its quote or a "<" ends before its ";".
      {"<a b='&x' c|", MarkupContext::kName},
      {"<a>&x<b|", MarkupContext::kName},
      {"<a>&x<b>y|", MarkupContext::kCharData},
      // The last "<" found a vector at a time.
      {"<a>xxxxxxxxxxxxxxxxxxxx<b c='&x' d|", MarkupContext::kName},
      {"<a>xxxxxxxxxxxxxxxxxxxx<b c='&x' d>&amp;yyyyyyyyyyyyyyyyy|",
       MarkupContext::kCharData},
      {"<a b=\"x\">y|", MarkupContext::kCharData},
      {"<![CDATA[|", MarkupContext::kCData},
      {"<![CDATA[]]|", MarkupContext::kCData},
      {"<![CDATA[a]]b]]]|", MarkupContext::kCData},
      {"<![CDATA[<a>]]>|", MarkupContext::kCharData},
      // A "]" before "]]>" is the section's text: every one of these ends it.
      {"<![CDATA[x]]]>|", MarkupContext::kCharData},
      {"<![CDATA[x]]]]>|", MarkupContext::kCharData},
      {"<![CDATA[x]]]x]]>|", MarkupContext::kCharData},
      {"<!--|", MarkupContext::kComment},
      {"<!-- <a> -> --|", MarkupContext::kComment},
      {"<!-- x -->|", MarkupContext::kCharData},
      {"<?pi|", MarkupContext::kProcessingInstruction},
      {"<?pi a>b ?|", MarkupContext::kProcessingInstruction},
      {"<?pi ?>|", MarkupContext::kCharData},
      {"<!DOCTYPE |", MarkupContext::kDoctype},
      {"<!DOCTYPE a SYSTEM \"|", MarkupContext::kDoctype},
      {"<!DOCTYPE a SYSTEM \"x>\"|", MarkupContext::kDoctype},
      {"<!DOCTYPE a [<!ENTITY e \"]>|", MarkupContext::kDoctype},
      {"<!DOCTYPE a [<!-- ]> -->|", MarkupContext::kDoctype},
      {"<!DOCTYPE a [<!-- |", MarkupContext::kComment},
      {"<!DOCTYPE a [<?pi |", MarkupContext::kProcessingInstruction},
      {"<!DOCTYPE a [<!ENTITY e 'x'> <?pi ?>]>|", MarkupContext::kCharData},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>|", MarkupContext::kCharData},
  };
  for (const auto& [marked, context] : cases) {
    const std::string text = marked.substr(0, marked.find('|'));
    MarkupLexer whole;
    whole.Feed(text.data(), text.size());
    EXPECT_EQ(whole.Context(), context) << marked;
    MarkupLexer bytes;
    for (char c : text) bytes.Feed(&c, 1);
    EXPECT_EQ(bytes.Context(), context) << marked << " a byte at a time";
    MarkupLexer plain;
    plain.FeedEveryByte(text.data(), text.size());
    EXPECT_EQ(plain.Context(), context) << marked << " every byte";
    const std::string long_text = "<doc t='x'>" + std::string(20, ' ') + text;
    for (std::size_t cut = 0; cut <= long_text.size(); ++cut) {
      MarkupLexer two;
      two.Feed(long_text.data(), cut);
      two.Feed(long_text.data() + cut, long_text.size() - cut, cut);
      EXPECT_EQ(two.Context(), context) << marked << " cut at " << cut;
    }
  }
}

class MarkupRunTest : public testing::TempDirTest {
 protected:
  // Runs the program on `input` to out.xml; gives the exit code.
  int Run(const std::string& input, const std::string& to_format) {
    WriteFile(Path("in.xml"), input);
    os_.std_error.clear();
    return RunProgram(
        {Path("in.xml"), "--output", Path("out.xml"), "--toformat", to_format},
        os_);
  }

  testing::CapturingOs os_;
};

const std::string kUtf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const std::string kLatin =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";
// U+2019, U+2013, U+20AC and U+65E5 in UTF-8.
const std::string kQuote = "\xE2\x80\x99", kDash = "\xE2\x80\x93",
                  kEuro = "\xE2\x82\xAC", kSun = "\xE6\x97\xA5";

// Whether xmllint reads `path` as well-formed; true where the machine has
// no xmllint (or the build is Windows'), except in CI on POSIX, which
// installs it and must not skip the check.
bool WellFormed(const std::string& path) {
  if (!testing::IsPosix()) return true;
  if (std::system("command -v xmllint >/dev/null") != 0) {
    EXPECT_EQ(std::getenv("CI"), nullptr) << "CI has no xmllint";
    return true;
  }
  return std::system(("xmllint --noout " + path + " 2>/dev/null").c_str()) == 0;
}

TEST_F(MarkupRunTest, ReferencesWhereXmlReadsThemAndNewSectionsInCData) {
  struct Case {
    const char* name;
    std::string body;    // after the UTF-8 declaration
    std::string output;  // after the Latin1 one
  };
  const std::string big(kFileBlockSize, 'x');
  const Case cases[] = {
      {"text", "<a>it" + kQuote + "s " + kDash + " " + kEuro + "5</a>",
       "<a>it&#8217;s &#8211; &#8364;5</a>\r\n"},
      {"attribute", "<a t=\"" + kEuro + "\" u='" + kQuote + "'/>",
       "<a t=\"&#8364;\" u='&#8217;'/>\r\n"},
      {"attribute holding >", "<a t=\"x>" + kEuro + "\"/>",
       "<a t=\"x>&#8364;\"/>\r\n"},
      {"cdata", "<a><![CDATA[" + kSun + "<b>]]></a>",
       "<a><![CDATA[]]>&#26085;<![CDATA[<b>]]></a>\r\n"},
      {"cdata after ]] that does not close it",
       "<a><![CDATA[x]]" + kSun + "]]></a>",
       "<a><![CDATA[x]]]]>&#26085;<![CDATA[]]></a>\r\n"},
      {"cdata across the first block's edge",
       "<a><![CDATA[" + big + kEuro + "]]></a>",
       "<a><![CDATA[" + big + "]]>&#8364;<![CDATA[]]></a>\r\n"},
      {"after a cdata section", "<a><![CDATA[x]]>" + kEuro + "</a>",
       "<a><![CDATA[x]]>&#8364;</a>\r\n"},
      {"after a comment and a PI", "<a><!--x--><?p y?>" + kEuro + "</a>",
       "<a><!--x--><?p y?>&#8364;</a>\r\n"},
      {"internal subset", "<!DOCTYPE a [<!ENTITY e 'x'>]><a>" + kEuro + "</a>",
       "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&#8364;</a>\r\n"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run(kUtf8 + c.body, "latin1"), 0) << c.name << os_.std_error;
    EXPECT_TRUE(ReadFile(Path("out.xml")) == kLatin + c.output) << c.name;
    EXPECT_TRUE(WellFormed(Path("out.xml"))) << c.name;
  }
}

// However many "]" come before its "]]>", a CDATA section ends there: the
// character after it is character data, written as a reference; the check
// finds nothing to say.
TEST_F(MarkupRunTest, EverySectionEndIsFoundBeforeTheCharacterAfterIt) {
  for (const std::string end : {"]]>", "]]]>", "]]]]>", "]]]x]]>"}) {
    const std::string body = "<a><![CDATA[x" + end + kEuro + "</a>";
    ASSERT_EQ(Run(kUtf8 + body, "latin1"), 0) << end << os_.std_error;
    EXPECT_EQ(ReadFile(Path("out.xml")),
              kLatin + "<a><![CDATA[x" + end + "&#8364;</a>\r\n")
        << end;
    EXPECT_TRUE(WellFormed(Path("out.xml"))) << end;
    os_.std_output.clear();
    EXPECT_EQ(
        RunProgram({"--check", Path("in.xml"), "-t", "latin1", "-q"}, os_), 0)
        << end;
    EXPECT_EQ(os_.std_output, "") << end;
  }
}

// A declaration out of its place makes a source that no parser reads, and
// a new one written at the start would make two: refused, with its line, in
// the conversion and in the check, in every form of source; the same text
// where no markup is read converts.
TEST_F(MarkupRunTest, ADeclarationOutOfItsPlaceIsRefused) {
  const std::string message =
      "an XML declaration stands here, not at the start; the source is not "
      "well-formed";
  auto utf16 = [](const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) bytes += std::string{c, '\0'};
    return bytes;
  };
  struct Case {
    const char* name;
    std::string input;
    int line;  // 0: it converts
  };
  const Case cases[] = {
      {"a blank line before it",
       "\n<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a/>\n", 2},
      {"a second one", kUtf8 + "<a/>\r\n\r\n<?xml version=\"1.0\"?>\n", 4},
      {"after a byte order mark and blanks",
       "\xEF\xBB\xBF \r\n<?xml version=\"1.0\"?><a/>", 2},
      {"in UTF-16", utf16("\n\n<?xml version=\"1.0\"?><a/>"), 3},
      {"in a CDATA section",
       kUtf8 + "<a><![CDATA[<?xml version=\"1.0\"?>]]></a>", 0},
      {"in a comment", kUtf8 + "<!-- <?xml version=\"1.0\"?> --><a/>", 0},
  };
  for (const Case& c : cases) {
    const int code = Run(c.input, "latin1");
    if (c.line == 0) {
      EXPECT_EQ(code, 0) << c.name << os_.std_error;
      EXPECT_TRUE(WellFormed(Path("out.xml"))) << c.name;
      continue;
    }
    EXPECT_EQ(code, 1) << c.name;
    EXPECT_EQ(testing::MaskLocation(os_.std_error),
              "Exception EConvertError in module " +
                  testing::ModuleName("recodex_tests") + " at XXXXXXXX.\r\n" +
                  "Line " + std::to_string(c.line) + ": " + message +
                  ".\r\n\r\n")
        << c.name;
    EXPECT_FALSE(fs::exists(Path("out.xml"))) << c.name;
    os_.std_output.clear();
    EXPECT_EQ(RunProgram({"--check", Path("in.xml"), "-q"}, os_), 1) << c.name;
    EXPECT_EQ(os_.std_output, testing::StoredPath(Path("in.xml")) + ":" +
                                  std::to_string(c.line) +
                                  ": error: " + message + "\r\n")
        << c.name;
  }
}

// No byte is written that readers of its label take two ways: ISO-8859-1's
// C1 controls (read as Windows-1252 by browsers and this program) and
// Windows-1252's undefined bytes (refused by xmllint and iconv) are
// characters the target lacks.
TEST_F(MarkupRunTest, BytesThatReadersTakeTwoWaysAreReferences) {
  struct Case {
    const char* name;
    std::string input;
    const char* to_format;
    std::string output;  // after the declaration line
  };
  const std::string cp1252 =
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n";
  const std::string latin_source =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
  const Case cases[] = {
      {"C1 controls to latin1", kUtf8 + "<a>\xC2\x80\xC2\x96\xC2\x9F</a>",
       "latin1", kLatin + "<a>&#128;&#150;&#159;</a>\r\n"},
      {"the characters either side of them stay bytes",
       kUtf8 + "<a>\x7F\xC2\x80\xC2\x9F\xC2\xA0</a>", "latin1",
       kLatin + "<a>\x7F&#128;&#159;\xA0</a>\r\n"},
      {"and to windows-1252, which has none of them",
       kUtf8 + "<a>\x7F\xC2\x80\xC2\x9F\xC2\xA0</a>", "windows-1252",
       cp1252 + "<a>\x7F&#128;&#159;\xA0</a>\r\n"},
      {"a C1 control in CDATA", kUtf8 + "<a><![CDATA[\xC2\x96]]></a>", "latin1",
       kLatin + "<a><![CDATA[]]>&#150;<![CDATA[]]></a>\r\n"},
      {"an undefined byte's character to windows-1252",
       kUtf8 + "<a t='\xC2\x81'>\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D</a>",
       "windows-1252",
       cp1252 + "<a t='&#129;'>&#141;&#143;&#144;&#157;</a>\r\n"},
      {"a Latin1 source's undefined byte to windows-1252",
       latin_source + "<a>\xE9\x81</a>", "windows-1252",
       cp1252 + "<a>\xE9&#129;</a>\r\n"},
      {"the same to latin1", latin_source + "<a>\xE9\x81</a>", "latin1",
       kLatin + "<a>\xE9&#129;</a>\r\n"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run(c.input, c.to_format), 0) << c.name << os_.std_error;
    EXPECT_EQ(ReadFile(Path("out.xml")), c.output) << c.name;
    EXPECT_TRUE(WellFormed(Path("out.xml"))) << c.name;
  }
}

TEST_F(MarkupRunTest, RefusesWhereNoReferenceCanStandAndLeavesNothing) {
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"comment", "<a>\n<!-- " + kSun + " --></a>",
       "Line 3: U+65E5 cannot be written in ISO-8859-1, which has no byte for "
       "it, and a comment takes no character reference."},
      {"processing instruction", "<a><?p " + kEuro + "?></a>",
       "Line 2: U+20AC cannot be written in ISO-8859-1, which has no byte for "
       "it, and a processing instruction takes no character reference; "
       "--toformat windows-1252 can write it."},
      {"doctype literal", "<!DOCTYPE a SYSTEM \"" + kSun + ".dtd\"><a/>",
       "Line 2: U+65E5 cannot be written in ISO-8859-1, which has no byte for "
       "it, and the document type declaration takes no character reference."},
      {"element name", "<\xC5\x92uvre/>",
       "Line 2: U+0152 cannot be written in ISO-8859-1, which has no byte for "
       "it, and a name takes no character reference; --toformat windows-1252 "
       "can write it."},
      // A C1 control is a byte that readers of ISO-8859-1 take for
      // Windows-1252's, and Windows-1252 has no byte for U+0081.
      {"C1 control in a comment", "<a><!-- \xC2\x96 --></a>",
       "Line 2: U+0096 cannot be written in ISO-8859-1, which has no byte for "
       "it, and a comment takes no character reference."},
      {"attribute name", "<a\r\nx" + kSun + "='1'/>",
       "Line 3: U+65E5 cannot be written in ISO-8859-1, which has no byte for "
       "it, and a name takes no character reference."},
      {"entity reference", "<a>&x" + kSun + ";</a>",
       "Line 2: U+65E5 cannot be written in ISO-8859-1, which has no byte for "
       "it, and an entity reference takes no character reference."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(kUtf8 + c.body, "latin1"), 1) << c.name;
    EXPECT_EQ(testing::MaskLocation(os_.std_error),
              "Exception EConvertError in module " +
                  testing::ModuleName("recodex_tests") + " at XXXXXXXX.\r\n" +
                  c.message + "\r\n\r\n")
        << c.name;
    EXPECT_FALSE(fs::exists(Path("out.xml"))) << c.name;
  }
  // In place: the source stays and no temporary file is left.
  const std::string source = kUtf8 + "<a><!--" + kSun + "--></a>\n";
  WriteFile(Path("in.xml"), source);
  {
    EXPECT_EQ(RunProgram({Path("in.xml"), "--output", Path("in.xml"),
                          "--toformat", "windows-1252"},
                         os_),
              1);
  }
  EXPECT_EQ(ReadFile(Path("in.xml")), source);
  EXPECT_FALSE(fs::exists(Path("in.~tm")));
}

TEST_F(MarkupRunTest, TheDeclarationKeepsItsVersionAndStandalone) {
  const std::pair<std::string, std::string> cases[] = {
      {"<?xml version=\"1.1\" encoding=\"utf-8\"?>",
       "<?xml version=\"1.1\" encoding=\"ISO-8859-1\"?>"},
      {"<?xml version='1.0' encoding='utf-8' standalone='yes'?>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>"},
      {"<?xml version=\"1.1\" standalone=\"no\" encoding=\"utf-8\"?>",
       "<?xml version=\"1.1\" encoding=\"ISO-8859-1\" standalone=\"no\"?>"},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"},
      // Any 1.N as written; what is no version number of XML's form is not.
      {"<?xml version=\"1.7\" encoding=\"utf-8\"?>",
       "<?xml version=\"1.7\" encoding=\"ISO-8859-1\"?>"},
      {"<?xml version='1.10' encoding='utf-8'?>",
       "<?xml version=\"1.10\" encoding=\"ISO-8859-1\"?>"},
      {"<?xml version=\"1.\" encoding=\"utf-8\"?>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"},
      {"<?xml version=\"2.0\" encoding=\"utf-8\"?>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"},
  };
  for (const auto& [declares, written] : cases) {
    ASSERT_EQ(Run(declares + "\n<a/>\n", "latin1"), 0);
    EXPECT_EQ(ReadFile(Path("out.xml")), written + "\r\n<a/>\r\n") << declares;
  }
}

// XML 1.1 adds NEL and LINE SEPARATOR to the line ends, and CR NEL is one
// of them: a reference would be none, and two line ends would add a line.
TEST_F(MarkupRunTest, Xml11LineEndsStayLineEnds) {
  struct Case {
    const char* name;
    std::string declares;  // the label and version
    std::string body;
    const char* target;
    std::string output;
  };
  const std::string v11_utf8 = "version=\"1.1\" encoding=\"utf-8\"";
  const std::string v11_latin = "version=\"1.1\" encoding=\"ISO-8859-1\"";
  const Case cases[] = {
      {"LS and NEL where the target lacks them", v11_utf8,
       "<a>x\xE2\x80\xA8y\xC2\x85z</a>", "windows-1252", "<a>x\r\ny\r\nz</a>"},
      {"CR NEL to latin1", v11_utf8, "<a>x\r\xC2\x85y</a>", "latin1",
       "<a>x\r\ny</a>"},
      {"CR NEL to utf-8", v11_utf8, "<a>x\r\xC2\x85y</a>", "utf-8",
       "<a>x\r\ny</a>"},
      {"NEL alone to utf-8 stays", v11_utf8, "<a>x\xC2\x85y</a>", "utf-8",
       "<a>x\xC2\x85y</a>"},
      {"CR LF NEL is two", v11_utf8, "<a>x\r\n\xC2\x85y</a>", "latin1",
       "<a>x\r\n\r\ny</a>"},
      {"0x85 under ISO-8859-1 to utf-8", v11_latin, "<a>x\x85y\r\x85z</a>",
       "utf-8", "<a>x\r\ny\r\nz</a>"},
      {"0x85 under ISO-8859-1 to latin1", v11_latin, "<a a='\x85'>x\r\x85</a>",
       "latin1", "<a a='\r\n'>x\r\n</a>"},
      // Outside XML 1.1, and in Windows-1252, 0x85 is the ellipsis and NEL
      // a character.
      {"0x85 under windows-1252", "version=\"1.1\" encoding=\"windows-1252\"",
       "<a>x\x85y</a>", "utf-8", "<a>x\xE2\x80\xA6y</a>"},
      {"0x85 under ISO-8859-1 in 1.0",
       "version=\"1.0\" encoding=\"ISO-8859-1\"", "<a>x\x85y</a>", "utf-8",
       "<a>x\xE2\x80\xA6y</a>"},
      {"CR NEL in 1.0", "version=\"1.0\" encoding=\"utf-8\"",
       "<a>x\r\xC2\x85y</a>", "latin1", "<a>x\r\n&#133;y</a>"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run("<?xml " + c.declares + "?>\n" + c.body, c.target), 0)
        << c.name << os_.std_error;
    const std::string version = c.declares.substr(9, 3);
    EXPECT_EQ(ReadFile(Path("out.xml")),
              "<?xml version=\"" + version + "\" encoding=\"" +
                  std::string(InfoOf(*ParseTargetEncoding(c.target)).label) +
                  "\"?>\r\n" + c.output + "\r\n")
        << c.name;
  }
  // A UTF-16 source is decoded first, then its line ends read.
  std::string utf16 = "\xFF\xFE";
  for (const char16_t u :
       std::u16string_view(u"<?xml version=\"1.1\"?>\n<a>x\r\u0085y</a>")) {
    utf16 += static_cast<char>(u & 0xFF);
    utf16 += static_cast<char>(u >> 8);
  }
  ASSERT_EQ(Run(utf16, "latin1"), 0);
  EXPECT_EQ(ReadFile(Path("out.xml")),
            "<?xml version=\"1.1\" encoding=\"ISO-8859-1\"?>\r\n<a>x\r\ny</a>"
            "\r\n");
}

}  // namespace
}  // namespace recodex
