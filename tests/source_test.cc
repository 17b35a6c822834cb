// Every source read the way XML reads it: byte-order marks, UTF-16 with and
// without one, the declared label, and UTF-8 found in undeclared text.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/program.h"
#include "encoding/code_page.h"
#include "encoding/decoder.h"
#include "encoding/line_by_line.h"
#include "encoding/utf16.h"
#include "encoding/utf32.h"
#include "encoding/utf8.h"
#include "platform/os.h"
#include "tests/test_support.h"
#include "xml/declaration.h"
#include "xml/line_ends.h"

namespace recodex {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::ReadFile;
using testing::WriteFile;

// `text` (ASCII and \u escapes below U+10000, or pairs) as UTF-16.
std::string Utf16(const std::u16string& text, bool big_endian) {
  std::string out;
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

// `text` (code points) as UTF-32.
std::string Utf32(const std::u32string& text, bool big_endian) {
  std::string out;
  for (char32_t c : text) {
    std::string unit;
    for (int shift = 24; shift >= 0; shift -= 8)
      unit += static_cast<char>((c >> shift) & 0xFF);
    out += big_endian ? unit : std::string(unit.rbegin(), unit.rend());
  }
  return out;
}

const std::string kUtf8Decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

class SourceTest : public testing::TempDirTest {
 protected:
  int Run(const std::string& input) {
    WriteFile(Path("in.xml"), input);
    os_.std_error.clear();
    return RunProgram({Path("in.xml"), "--output", Path("out.xml")}, os_);
  }
  testing::CapturingOs os_;
};

TEST_F(SourceTest, ReadsEachSourceInItsEncoding) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;  // after the UTF-8 declaration
  };
  // U+041A and U+010A hold the bytes 1A and 0A, U+0D0D the byte 0D; a
  // surrogate pair stands for U+1F600.
  const std::u16string doc =
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a>\u041A\u010A\u0D0D"
      u"\U0001F600</a>\r\n";
  const std::string utf8_body =
      "<a>\xD0\x9A\xC4\x8A\xE0\xB4\x8D\xF0\x9F\x98\x80</a>\r\n";
  const std::u16string bare = u"<?xml version=\"1.0\"?>\n<a>\u00E9</a>";
  const std::u32string doc32 =
      U"<?xml version=\"1.0\" encoding=\"UTF-32\"?>\n<a>\u041A\u010A\u0D0D"
      U"\U0001F600</a>\r\n";
  const std::u32string bare32 = U"<a>\u00E9</a>";
  const Case cases[] = {
      {"UTF-16LE with a mark", "\xFF\xFE" + Utf16(doc, false), utf8_body},
      {"UTF-16BE with a mark", "\xFE\xFF" + Utf16(doc, true), utf8_body},
      {"UTF-16LE without one", Utf16(bare, false), "<a>\xC3\xA9</a>\r\n"},
      {"UTF-16BE without one", Utf16(bare, true), "<a>\xC3\xA9</a>\r\n"},
      {"UTF-32LE with a mark", "\xFF\xFE\0\0"s + Utf32(doc32, false),
       utf8_body},
      {"UTF-32BE with a mark", "\0\0\xFE\xFF"s + Utf32(doc32, true), utf8_body},
      {"UTF-32LE without one", Utf32(bare32, false), "<a>\xC3\xA9</a>\r\n"},
      {"UTF-32BE without one", Utf32(bare32, true), "<a>\xC3\xA9</a>\r\n"},
      {"utf8", "<?xml version=\"1.0\" encoding=\"utf8\"?>\n\xC3\xA9\n",
       "\xC3\xA9\r\n"},
      {"undeclared UTF-8", "<?xml version=\"1.0\"?>\n<a>Zo\xC3\xAB</a>\n",
       "<a>Zo\xC3\xAB</a>\r\n"},
      {"no declaration, UTF-8", "<a>Zo\xC3\xAB</a>\n", "<a>Zo\xC3\xAB</a>\r\n"},
      {"undeclared Latin1", "<?xml version=\"1.0\"?>\n<a>Zo\xEB</a>\n",
       "<a>Zo\xC3\xAB</a>\r\n"},
      {"undeclared ASCII", "<?xml version=\"1.0\"?>\n<a>x</a>\n",
       "<a>x</a>\r\n"},
      // The check stops where the text does.
      {"undeclared, UTF-8 up to a SUB", "<a>\xC3\xA9</a>\n\x1A\x1A\n",
       "<a>\xC3\xA9</a>\r\n"},
      // É and a no-break space are C9 A0, which UTF-8 reads as U+0260, a
      // phonetic letter: an accident, and the text is Latin1 throughout.
      {"undeclared, UTF-8 by accident up to its last line",
       "<?xml version=\"1.0\"?>\n<a>\xC9\xA0</a>\n<b>\xEB</b>\n",
       "<a>\xC3\x89\xC2\xA0</a>\r\n<b>\xC3\xAB</b>\r\n"},
      // Made here: KOI8-R, Shift_JIS and ISO-8859-15 bytes.
      {"KOI8-R", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?>\n\xF0\xD2\xC9\n",
       "\xD0\x9F\xD1\x80\xD0\xB8\r\n"},
      {"Shift_JIS", "<?xml version='1.0' encoding='Shift_JIS'?>\n\x93\xFA\n",
       "\xE6\x97\xA5\r\n"},
      {"ISO-8859-15",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\n\xA4\xBC\xA8\n",
       "\xE2\x82\xAC\xC5\x92\xC5\xA1\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.input), 0) << c.name << os_.std_error;
    EXPECT_EQ(ReadFile(Path("out.xml")), kUtf8Decl + c.output) << c.name;
  }
}

TEST_F(SourceTest, EachLatin1LabelMeansWindows1252) {
  for (const char* label :
       {"iso-8859-1", "ISO-8859-1", "latin1", "l1", "iso_8859-1", "cp819",
        "ibm819", "us-ascii", "ascii", "windows-1252", "cp1252", "x-cp1252"}) {
    EXPECT_EQ(Run(std::string("<?xml version=\"1.0\" encoding=\"") + label +
                  "\"?>\n\x80\xE9\n"),
              0)
        << label;
    EXPECT_EQ(ReadFile(Path("out.xml")), kUtf8Decl + "\xE2\x82\xAC\xC3\xA9\r\n")
        << label;
  }
}

TEST_F(SourceTest, AnUnknownLabelOrInvalidBytesAreRefused) {
  struct Case {
    const char* name;
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"unknown label", "<?xml version=\"1.0\" encoding=\"KOI8-Q\"?>\n<a/>\n",
       "The source's encoding KOI8-Q is not supported."},
      // Never the system converter's name for a part of it, and shown as it
      // is.
      {"a label with a NUL",
       "<?xml version=\"1.0\" encoding=\"latin1\0utf-8\"?>\n<a>\x80</a>\n"s,
       "The source's encoding latin1\\x00utf-8 is not supported."},
      {"a label with a control byte",
       "<?xml version=\"1.0\" encoding=\"koi8-r\x01\"?>\n<a/>\n",
       "The source's encoding koi8-r\\x01 is not supported."},
      {"a label that begins with a digit",
       "<?xml version=\"1.0\" encoding=\"8859-1\"?>\n<a/>\n",
       "The source's encoding 8859-1 is not supported."},
      {"unpaired surrogate",
       "\xFF\xFE" + Utf16(u"<a>\n\n", false) + "\x3D\xD8" +
           Utf16(u"x</a>", false),
       "Line 3: the source holds bytes that are not UTF-16."},
      {"UTF-16 cut after a byte", "\xFF\xFE" + Utf16(u"<a/>\n", false) + "<",
       "Line 2: the source holds bytes that are not UTF-16."},
      {"UTF-32 beyond U+10FFFF",
       Utf32(U"<a>\n\n\U0010FFFF", true) + "\0\x11"s + "\0\0"s +
           Utf32(U"</a>", true),
       "Line 3: the source holds bytes that are not UTF-32."},
      {"UTF-32 surrogate", Utf32(U"<a>\n", false) + "\0\xD8\0\0"s,
       "Line 2: the source holds bytes that are not UTF-32."},
      {"UTF-32 cut inside a unit", Utf32(U"<a/>", false) + "\n\0\0"s,
       "Line 1: the source holds bytes that are not UTF-32."},
      {"invalid Shift_JIS",
       "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<a>\x81\x20</a>\n",
       "Line 2: the source holds bytes that are not Shift_JIS."},
  };
  for (const Case& c : cases) {
    WriteFile(Path("out.xml"), "old");
    EXPECT_EQ(Run(c.input), 1) << c.name;
    EXPECT_EQ(testing::MaskLocation(os_.std_error),
              "Exception EConvertError in module " +
                  testing::ModuleName("recodex_tests") + " at XXXXXXXX.\r\n" +
                  c.message + "\r\n\r\n")
        << c.name;
    EXPECT_EQ(ReadFile(Path("out.xml")), "old") << c.name;
  }
  // In place, the source stays as it was.
  const std::string source =
      "<?xml version=\"1.0\" encoding=\"KOI8-Q\"?>\n<a/>\n";
  WriteFile(Path("in.xml"), source);
  {
    EXPECT_EQ(RunProgram({Path("in.xml"), "--output", Path("in.xml")}, os_), 1);
  }
  EXPECT_EQ(ReadFile(Path("in.xml")), source);
  EXPECT_TRUE(testing::TempFilesIn(dir_).empty());
}

// EUC-JP's characters of two and three bytes (after the single shift
// 0x8F). The system converter on Windows has no three-byte characters and
// gives back the shift as a control: the run refuses, naming the line,
// rather than write a control and a wrong character.
TEST_F(SourceTest, EucJpThreeByteCharactersAreReadOrRefused) {
  const std::string input =
      "<?xml version=\"1.0\" encoding=\"EUC-JP\"?>\n<a>\xB0\xA1</a>\n"
      "<b>\x8F\xB0\xA1</b>\n";
  WriteFile(Path("out.xml"), "old");
  if (testing::IsPosix()) {
    EXPECT_EQ(Run(input), 0) << os_.std_error;
    EXPECT_EQ(ReadFile(Path("out.xml")),
              kUtf8Decl + "<a>\xE4\xBA\x9C</a>\r\n<b>\xE4\xB8\x82</b>\r\n");
  } else {
    EXPECT_EQ(Run(input), 1);
    EXPECT_EQ(testing::MaskLocation(os_.std_error),
              "Exception EConvertError in module " +
                  testing::ModuleName("recodex_tests") +
                  " at XXXXXXXX.\r\nLine 3: the source holds bytes that are "
                  "not EUC-JP.\r\n\r\n");
    EXPECT_EQ(ReadFile(Path("out.xml")), "old");
  }
}

// A refusal names the line of the character in every form of source: the
// lines are counted in the text the run converts, decoded or not.
TEST_F(SourceTest, ARefusalNamesItsLineInEveryForm) {
  struct Case {
    const char* name;
    std::string input;
    std::string character;
  };
  // U+20AC in a comment on line 3, which ISO-8859-1 can't hold.
  const std::u16string doc = u"<?xml version=\"1.0\"?>\r\n<a/>\r<!--\u20AC-->";
  const Case cases[] = {
      {"UTF-8",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>\r\n<!--"
       "\xE2\x82\xAC-->",
       "20AC"},
      {"undeclared UTF-8", "<a/>\n\n<!--\xE2\x82\xAC-->", "20AC"},
      {"UTF-16LE", "\xFF\xFE" + Utf16(doc, false), "20AC"},
      {"UTF-16BE without a mark", Utf16(doc, true), "20AC"},
      {"UTF-32LE",
       "\xFF\xFE\0\0"s +
           Utf32(U"<?xml version=\"1.0\"?>\r\n<a/>\r<!--\u20AC-->", false),
       "20AC"},
      // KOI8-R's byte F0 is U+041F, through the system's converter.
      {"KOI8-R", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?>\n\n<!--\xF0-->",
       "041F"},
  };
  for (const Case& c : cases) {
    WriteFile(Path("in.xml"), c.input);
    os_.std_error.clear();
    {
      EXPECT_EQ(RunProgram({Path("in.xml"), "--output", Path("out.xml"),
                            "--toformat", "latin1"},
                           os_),
                1)
          << c.name;
    }
    EXPECT_EQ(
        testing::MaskLocation(os_.std_error),
        "Exception EConvertError in module " +
            testing::ModuleName("recodex_tests") +
            " at XXXXXXXX.\r\nLine 3: U+" + c.character +
            " cannot be written in ISO-8859-1, which has no byte for it, "
            "and a comment takes no character reference" +
            (c.character == "20AC" ? "; --toformat windows-1252 can write it"
                                   : "") +
            ".\r\n\r\n")
        << c.name;
  }
}

// Each decoder keeps a character that a piece ends inside for the next
// piece, wherever the text is cut.
TEST(DecoderTest, ACharacterCutBetweenPiecesIsKept) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Decoder>()> make;
    std::string text;
    std::string utf8;
  };
  // Shift_JIS: two-byte characters, a one-byte one and ASCII; UTF-16 with a
  // pair of surrogates; UTF-32 in units of four bytes. What a decoder holds
  // at the end is its Flush.
  const std::u32string chars = U"a\u65E5\uFF71\U0001F600";
  const std::string utf8 = "a\xE6\x97\xA5\xEF\xBD\xB1\xF0\x9F\x98\x80";
  const Case cases[] = {
      {"Shift_JIS", [] { return OpenSystemDecoder("Shift_JIS"); },
       "a\x93\xFA\x96\x7B\xB1"
       "b\x8C\xEA\x82\xA0",
       "a\xE6\x97\xA5\xE6\x9C\xAC\xEF\xBD\xB1"
       "b\xE8\xAA\x9E\xE3\x81\x82"},
      {"UTF-16LE", [] { return std::make_unique<Utf16Decoder>(false); },
       Utf16(u"a\u65E5\uFF71\U0001F600", false), utf8},
      {"UTF-32BE", [] { return std::make_unique<Utf32Decoder>(true); },
       Utf32(chars, true), utf8},
      {"UTF-32LE", [] { return std::make_unique<Utf32Decoder>(false); },
       Utf32(chars, false), utf8},
      // XML 1.1's CR NEL, whose three bytes a cut may part anywhere.
      {"XML 1.1 line ends",
       [] {
         return std::make_unique<Xml11LineEnds>(Xml11LineEnds::Text::kUtf8);
       },
       "a\r\xC2\x85\r\xC2\xA9\xC2\x85\r\n\xC2\x85\r\xC2",
       "a\r\n\r\xC2\xA9\xC2\x85\r\n\xC2\x85\r\xC2"},
      // Lines of both kinds: each UTF-8 line as it is, each other one as
      // Windows-1252 (the last without its end, and one cut short inside a
      // sequence).
      {"line by line", [] { return std::make_unique<LineByLineDecoder>(); },
       "a\xC3\xA9\r\nb\xE9\x1A\x80\rc\xE2\x82\xAC\n\nd\xE9\ne\xC3",
       "a\xC3\xA9\r\nb\xC3\xA9\x1A\xE2\x82\xAC\rc\xE2\x82\xAC\n\nd\xC3\xA9\ne"
       "\xC3\x83"},
  };
  for (const Case& c : cases) {
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      std::unique_ptr<Decoder> decoder = c.make();
      ASSERT_NE(decoder, nullptr) << c.name;
      std::string out;
      for (const std::string& piece :
           {c.text.substr(0, cut), c.text.substr(cut)}) {
        std::string room(Decoder::MaxOutput(piece.size()) + decoder->HeldRoom(),
                         '\0');
        const Decoder::Result r =
            decoder->Decode(piece.data(), piece.size(), room.data());
        EXPECT_FALSE(r.invalid) << c.name << " cut at " << cut;
        EXPECT_EQ(r.consumed, piece.size()) << c.name << " cut at " << cut;
        out.append(room, 0, r.written);
      }
      std::string rest(Decoder::kMaxFlush + decoder->HeldRoom(), '\0');
      out.append(rest, 0, decoder->Flush(rest.data()));
      EXPECT_TRUE(decoder->Finished()) << c.name << " cut at " << cut;
      EXPECT_EQ(out, c.utf8) << c.name << " cut at " << cut;
    }
  }
}

// The line by line decoder counts the lines of each kind and finds the
// first of each, with CR LF, LF and a lone CR as line ends; a line longer
// than it holds is decided a piece at a time, a sequence that a piece's
// end would cut kept whole for the next.
TEST(LineByLineDecoderTest, CountsEachKindAndHoldsNoMoreThanItSays) {
  LineByLineDecoder decoder;
  const std::string text =
      "<a>\r\n<b>plain</b>\n<b>caf\xC3\xA9</b>\r<b>caf\xE9</b>\r\n"
      "<b>\xE2\x82\xAC</b>\n<b>\x93q\x94</b>";
  std::string room(Decoder::MaxOutput(text.size()) + decoder.HeldRoom(), '\0');
  Decoder::Result r = decoder.Decode(text.data(), text.size(), room.data());
  std::string out(room, 0, r.written);
  std::string rest(Decoder::kMaxFlush + decoder.HeldRoom(), '\0');
  out.append(rest, 0, decoder.Flush(rest.data()));
  EXPECT_EQ(out,
            "<a>\r\n<b>plain</b>\n<b>caf\xC3\xA9</b>\r<b>caf\xC3\xA9</b>\r\n"
            "<b>\xE2\x82\xAC</b>\n<b>\xE2\x80\x9Cq\xE2\x80\x9D</b>");
  EXPECT_EQ(decoder.lines().utf8, 2u);
  EXPECT_EQ(decoder.lines().first_utf8, 3u);
  EXPECT_EQ(decoder.lines().windows1252, 2u);
  EXPECT_EQ(decoder.lines().first_windows1252, 4u);

  // A long UTF-8 line whose pieces end inside a sequence: all of it UTF-8.
  std::string lines;
  while (lines.size() < 3 * LineByLineDecoder::kMostHeld)
    lines += "x\xE2\x82\xAC";
  LineByLineDecoder longer;
  std::string wide(Decoder::MaxOutput(lines.size()) + longer.HeldRoom(), '\0');
  r = longer.Decode(lines.data(), lines.size(), wide.data());
  std::string decoded(wide, 0, r.written);
  decoded.append(rest, 0, longer.Flush(rest.data()));
  EXPECT_TRUE(decoded == lines);
  EXPECT_EQ(longer.lines().windows1252, 0u);
  EXPECT_LE(r.written, Decoder::MaxOutput(lines.size()) + longer.HeldRoom());
}

// The built-in Windows-1252 table is the system's where the system maps a
// byte; the five bytes it leaves undefined are the C1 controls of the same
// number, so that they survive a round trip.
TEST(SystemDecoderTest, TheWindows1252TableIsTheSystems) {
  if (!testing::IsPosix()) GTEST_SKIP() << "compares with iconv";
  const CodePage& table = Windows1252();
  std::string undefined;
  for (int b = 0; b < 256; ++b) {
    std::unique_ptr<Decoder> iconv = OpenSystemDecoder("WINDOWS-1252");
    ASSERT_NE(iconv, nullptr);
    const char byte = static_cast<char>(b);
    char out[Decoder::MaxOutput(1)];
    const Decoder::Result r = iconv->Decode(&byte, 1, out);
    if (r.invalid) {
      undefined += byte;
      continue;
    }
    std::uint8_t form[4];
    const std::size_t n =
        EncodeUtf8(table.ToUnicode(static_cast<std::uint8_t>(b)), form);
    EXPECT_EQ(std::string(out, r.written),
              std::string(reinterpret_cast<char*>(form), n))
        << "byte " << b;
  }
  EXPECT_EQ(undefined, "\x81\x8D\x8F\x90\x9D");
  for (const char b : undefined) {
    const auto byte = static_cast<std::uint8_t>(b);
    EXPECT_EQ(table.ToUnicode(byte), byte);
    EXPECT_EQ(table.FromUnicode(byte), byte);
  }
}

TEST(DetectSourceTest, MarksPatternsAndLabels) {
  struct Case {
    std::string head;
    SourceForm form;
    std::size_t bom_size;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF<a/>", SourceForm::kUtf8, 0},
      {"\xFF\xFE<\0", SourceForm::kUtf16Le, 2},
      {"\xFE\xFF\0<", SourceForm::kUtf16Be, 2},
      {std::string("<\0?\0", 4), SourceForm::kUtf16Le, 0},
      {std::string("\0<\0?", 4), SourceForm::kUtf16Be, 0},
      {"\xFF\xFE\0\0<\0\0\0"s, SourceForm::kUtf32Le, 4},
      {"\0\0\xFE\xFF\0\0\0<"s, SourceForm::kUtf32Be, 4},
      {"<\0\0\0?\0\0\0"s, SourceForm::kUtf32Le, 0},
      {"\0\0\0<\0\0\0?"s, SourceForm::kUtf32Be, 0},
      // A UTF-16 mark before a character that is not NUL.
      {"\xFF\xFE<\0?\0"s, SourceForm::kUtf16Le, 2},
      {"<?xml version=\"1.0\" encoding=\"KOI8-R\"?>", SourceForm::kSystem, 0},
      {"<?xml version=\"1.0\" encoding=\"ASCII\"?>", SourceForm::kWindows1252,
       0},
      {"<?xml version=\"1.0\" encoding='UTF8'?>", SourceForm::kUtf8, 0},
      {"<?xml version=\"1.0\"?>", SourceForm::kUndeclared, 0},
      {"<a/>", SourceForm::kUndeclared, 0},
  };
  for (const Case& c : cases) {
    const Source source = DetectSource(c.head);
    EXPECT_EQ(source.form, c.form) << c.head;
    EXPECT_EQ(source.bom_size, c.bom_size) << c.head;
  }
  EXPECT_EQ(DetectSource("<?xml version='1.0' encoding='KOI8-r'?>").label,
            "KOI8-r");
}

}  // namespace
}  // namespace recodex
