#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "encoding/code_page.h"
#include "encoding/line_by_line.h"
#include "encoding/lines.h"
#include "encoding/reencode.h"
#include "encoding/simd/forms.h"
#include "encoding/twice_encoded.h"
#include "encoding/utf8.h"
#include "fuzz/picks.h"
#include "tests/reference.h"

namespace recodex {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// A fixed sequence of numbers below a bound, so that runs compare.
class Sequence {
 public:
  explicit Sequence(std::uint32_t seed) : state_(seed) {}
  std::uint32_t operator()(std::uint32_t bound) {
    state_ = state_ * 1103515245U + 12345U;
    return (state_ >> 16) % bound;
  }

 private:
  std::uint32_t state_;
};

std::string Utf8(char32_t c) {
  std::uint8_t out[4];
  std::size_t n = EncodeUtf8(c, out);
  return std::string(reinterpret_cast<char*>(out), n);
}

TEST(Utf8EncoderTest, Forms) {
  const std::pair<char32_t, std::string> cases[] = {
      {0x0000, Bytes({0x00})},
      {0x007F, Bytes({0x7F})},
      {0x0080, Bytes({0xC2, 0x80})},
      {0x07FF, Bytes({0xDF, 0xBF})},
      {0x0800, Bytes({0xE0, 0xA0, 0x80})},
      {0x20AC, Bytes({0xE2, 0x82, 0xAC})},
      {0xFFFF, Bytes({0xEF, 0xBF, 0xBF})},
      {0xD83D, Bytes({0xED, 0xA0, 0xBD})},  // a lone surrogate stays alone
      {0x10000, Bytes({0xF0, 0x90, 0x80, 0x80})},
      {0x10FFFF, Bytes({0xF4, 0x8F, 0xBF, 0xBF})},
  };
  for (const auto& [c, bytes] : cases)
    EXPECT_EQ(Utf8(c), bytes) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(Utf8DecoderTest, AcceptsWellFormedSequences) {
  const std::pair<std::string, char32_t> cases[] = {
      {Bytes({0x41}), 0x41},
      {Bytes({0xC2, 0x80}), 0x80},
      {Bytes({0xC3, 0xA9}), 0xE9},
      {Bytes({0xDF, 0xBF}), 0x7FF},
      {Bytes({0xE0, 0xA0, 0x80}), 0x800},
      {Bytes({0xE2, 0x82, 0xAC}), 0x20AC},
      {Bytes({0xED, 0x9F, 0xBF}), 0xD7FF},
      {Bytes({0xEE, 0x80, 0x80}), 0xE000},
      {Bytes({0xEF, 0xBF, 0xBF}), 0xFFFF},
      {Bytes({0xF0, 0x90, 0x80, 0x80}), 0x10000},
      {Bytes({0xF0, 0x9F, 0x98, 0x80}), 0x1F600},
      {Bytes({0xF4, 0x8F, 0xBF, 0xBF}), 0x10FFFF},
  };
  for (const auto& [bytes, c] : cases) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    Utf8Sequence s = DecodeUtf8(p, bytes.size());
    EXPECT_EQ(s.length, static_cast<int>(bytes.size())) << bytes;
    EXPECT_EQ(s.code_point, c);
    // Every proper prefix may still be completed.
    for (std::size_t n = 1; n < bytes.size(); ++n) {
      EXPECT_EQ(DecodeUtf8(p, n).length, 0) << bytes << " prefix " << n;
    }
  }
}

TEST(Utf8DecoderTest, RejectsIllFormedSequences) {
  const std::pair<const char*, std::string> cases[] = {
      {"overlong NUL", Bytes({0xC0, 0x80})},
      {"overlong <", Bytes({0xC0, 0xBC})},
      {"overlong A", Bytes({0xC1, 0x81})},
      {"overlong three-byte", Bytes({0xE0, 0x80, 0x80})},
      {"overlong four-byte", Bytes({0xF0, 0x8F, 0xBF, 0xBF})},
      {"surrogate", Bytes({0xED, 0xA0, 0xBD})},
      {"last surrogate", Bytes({0xED, 0xBF, 0xBF})},
      {"above U+10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80})},
      {"F5", Bytes({0xF5, 0x80, 0x80, 0x80})},
      {"FF", Bytes({0xFF, 0xBF, 0xBF})},
      {"continuation first", Bytes({0x85, 0x85})},
      {"A9 first", Bytes({0xA9, 0x80, 0x80})},
      {"no continuation", Bytes({0xE2, 0x82, 0x61})},
      {"no continuation second", Bytes({0xE2, 0x61, 0x82})},
      {"four-byte cut", Bytes({0xF0, 0x9F, 0x98, 0x61})},
  };
  for (const auto& [name, bytes] : cases) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    EXPECT_EQ(DecodeUtf8(p, bytes.size()).length, -1) << name;
  }
}

TEST(Utf8DecoderTest, CorruptingAnyByteOfASequenceIsNoticed) {
  const std::string good = Bytes({0xF0, 0x9F, 0x98, 0x80});
  for (std::size_t i = 1; i < good.size(); ++i) {
    for (int b : {0x00, 0x41, 0x7F, 0xC0, 0xF0, 0xFF}) {
      std::string bad = good;
      bad[i] = static_cast<char>(b);
      const auto* p = reinterpret_cast<const std::uint8_t*>(bad.data());
      EXPECT_EQ(DecodeUtf8(p, bad.size()).length, -1) << i << " " << b;
    }
  }
}

// The check of a whole text takes 256, 64, 32 or 16 bytes at a time, and
// passes long ASCII on one test: texts of every kind of sequence, long
// ASCII too, well-formed or not, at every offset against the blocks, whole
// and in two pieces, are valid exactly when the decoder takes them one by
// one, in every form.
TEST(Utf8ValidatorTest, AgreesWithTheDecoderAtEveryOffset) {
  const std::string pieces[] = {"a",
                                "bcdefghij",
                                "\xC3\xA9",
                                "\xDF\xBF",
                                "\xC2\x80",
                                "\xE2\x82\xAC",
                                "\xEF\xBF\xBF",
                                "\xE1\x80\x80",
                                "\xE0\xA0\x80",
                                "\xED\x9F\xBF",
                                "\xF0\x9F\x98\x80",
                                std::string(300, 'y')};
  const std::string faults[] = {"\xC0\x80",
                                "\xC1\xBF",
                                "\xE0\x80\x80",
                                "\xED\xA0\x80",
                                "\xF4\x90\x80\x80",
                                "\x80",
                                "\xBF",
                                "\xC3",
                                "\xE2\x82",
                                "\xE2\x82"
                                "a",
                                "\xF8\x88\x80\x80\x80",
                                "\xC3\xC0",
                                "\xE2\x82\xC1"};
  const Scan forms[] = {Scan::kWords, Scan::kSse2,   Scan::kSsse3,
                        Scan::kAvx2,  Scan::kAvx512, Scan::kNeon};
  Sequence next(11);
  for (int round = 0; round < 6000; ++round) {
    const Scan form = forms[round % std::size(forms)];
    std::string text(next(70), 'x');
    const std::size_t length = round % 3 == 0 ? 1100 : 200;
    while (text.size() < length) text += pieces[next(std::size(pieces))];
    if (round % 2 == 0) {  // one fault somewhere
      text.insert(next(static_cast<std::uint32_t>(text.size())),
                  faults[next(std::size(faults))]);
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    Utf8Validator whole(form);
    EXPECT_EQ(whole.Feed(p, text.size()) && whole.Finished(),
              reference::IsUtf8(text))
        << round;
    const std::size_t cut = next(static_cast<std::uint32_t>(text.size()));
    Utf8Validator parts(form);
    EXPECT_EQ(parts.Feed(p, cut) && parts.Feed(p + cut, text.size() - cut) &&
                  parts.Finished(),
              reference::IsUtf8(text))
        << round << " cut at " << cut;
  }
}

// A sequence that one block leaves open is a fault where the next block,
// or the long ASCII after it, does not go on with it; closed, it is not:
// the open sequence at every offset against the blocks, in every form.
TEST(Utf8ValidatorTest, ASequenceLeftOpenBeforeAsciiIsAFault) {
  const std::pair<std::string, std::string> open_and_closed[] = {
      {"\xC3", "\xC3\xA9"},
      {"\xE2\x82", "\xE2\x82\xAC"},
      {"\xF0\x9F\x98", "\xF0\x9F\x98\x80"}};
  for (const Scan form : {Scan::kWords, Scan::kSse2, Scan::kSsse3, Scan::kAvx2,
                          Scan::kAvx512, Scan::kNeon}) {
    for (const auto& [open, closed] : open_and_closed) {
      for (std::size_t before = 0; before < 600; ++before) {
        for (const bool closes : {false, true}) {
          const std::string text = std::string(before, 'x') +
                                   (closes ? closed : open) +
                                   std::string(600, 'x');
          Utf8Validator check(form);
          EXPECT_EQ(
              check.Feed(reinterpret_cast<const std::uint8_t*>(text.data()),
                         text.size()),
              closes)
              << static_cast<int>(form) << " " << before << " " << open.size();
        }
      }
    }
  }
}

// A converter that decoded pieces vouches for them: the check takes only
// their last sequence, and goes on as if it had checked them all. Every
// pair of cuts through sequences of each length, with what follows them:
// the rest of the text, or a byte that goes on with a sequence.
TEST(Utf8ValidatorTest, TakesPiecesAConverterVouchedForAsIfItCheckedThem) {
  const std::string text =
      "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
      "b\xDF\xBF";
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::uint8_t more = 0x80;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    for (std::size_t j = i; j <= text.size(); ++j) {
      for (const bool rest : {true, false}) {
        Utf8Validator checked;
        Utf8Validator vouched;
        ASSERT_TRUE(checked.Feed(p, i) && checked.Feed(p + i, j - i));
        vouched.FeedWellFormed(p, i);
        vouched.FeedWellFormed(p + i, j - i);
        EXPECT_EQ(vouched.Finished(), checked.Finished()) << i << " " << j;
        const std::uint8_t* next = rest ? p + j : &more;
        const std::size_t size = rest ? text.size() - j : 1;
        EXPECT_EQ(vouched.Feed(next, size), checked.Feed(next, size))
            << i << " " << j << " " << rest;
        EXPECT_EQ(vouched.Finished(), checked.Finished()) << i << " " << j;
      }
    }
  }
}

TEST(CodePageTest, Windows1252Table) {
  const CodePage& cp = Windows1252();
  EXPECT_EQ(cp.ToUnicode(0x41), 0x41);
  EXPECT_EQ(cp.ToUnicode(0x80), 0x20AC);
  EXPECT_EQ(cp.ToUnicode(0x93), 0x201C);
  EXPECT_EQ(cp.ToUnicode(0x9F), 0x0178);
  EXPECT_EQ(cp.ToUnicode(0xE9), 0x00E9);
  for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
    EXPECT_EQ(cp.ToUnicode(static_cast<std::uint8_t>(b)), b);
  EXPECT_EQ(cp.FromUnicode(0x20AC), 0x80);
  EXPECT_EQ(cp.FromUnicode(0x0085), -1);  // its byte stands for U+2026
  EXPECT_EQ(cp.FromUnicode(0x0145), -1);
  EXPECT_EQ(cp.FromUnicode(0x1F600), -1);
}

// Converts a file's `text` cut into pieces at the given positions, as the
// run does block by block; `open` when the text starts inside a line.
std::string ConvertTextInPieces(Conversion conversion, const std::string& text,
                                std::initializer_list<std::size_t> cuts,
                                bool open = false,
                                Scan scan = simd::ChosenForm(),
                                LineEnds ends = LineEnds::kCrLf) {
  LineReencoder reencoder(conversion, Windows1252(), Windows1252(), nullptr,
                          scan, ends);
  if (open) reencoder.BeginLine();
  std::string out;
  std::size_t from = 0;
  bool at_sub = false;
  auto put = [&](std::size_t to) {
    if (at_sub) return;
    std::string room(reencoder.MaxOutput(to - from), '\0');
    TextProgress p =
        reencoder.ConvertText(text.data() + from, to - from, room.data());
    EXPECT_LE(p.written, room.size());
    out.append(room, 0, p.written);
    at_sub = p.at_sub;
    EXPECT_EQ(p.consumed < to - from, at_sub);
    from += p.consumed;
  };
  for (std::size_t cut : cuts) put(std::max(cut, from));
  put(text.size());
  char tail[LineReencoder::kMaxEndText];
  out.append(tail, reencoder.EndText(tail));
  return out;
}

// A text that is one line, converted whole with the given scan; the CR LF
// that ends it is not shown.
std::string ConvertLine(Conversion conversion, const std::string& line,
                        Scan scan = simd::ChosenForm()) {
  std::string out = ConvertTextInPieces(conversion, line, {}, true, scan);
  EXPECT_TRUE(out.ends_with("\r\n"));
  out.resize(out.size() - 2);
  return out;
}

// Every form, each a test of its own: one that this build or processor
// can't run is reported as skipped, never run as another.
constexpr Scan kScans[] = {Scan::kAvx512, Scan::kAvx2, Scan::kSsse3,
                           Scan::kSse2,   Scan::kNeon, Scan::kWords};

// Every conversion with every form of line ends.
const std::vector<std::pair<Conversion, LineEnds>> kConversionsAndEnds = [] {
  std::vector<std::pair<Conversion, LineEnds>> all;
  for (Conversion c : {Conversion::kToUtf8, Conversion::kFromUtf8,
                       Conversion::kCopy, Conversion::kRecode}) {
    for (LineEnds e : {LineEnds::kCrLf, LineEnds::kLf, LineEnds::kKeep}) {
      all.emplace_back(c, e);
    }
  }
  return all;
}();

std::string FormName(Scan scan) { return std::string(simd::FormName(scan)); }

}  // namespace

// Shows a form by its name in test names and failures.
void PrintTo(Scan scan, std::ostream* os) { *os << FormName(scan); }

namespace {

class ScanFormTest : public ::testing::TestWithParam<Scan> {
 protected:
  void SetUp() override {
    if (!ScanSupported(GetParam())) {
      GTEST_SKIP() << "this build or processor lacks the form";
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Forms, ScanFormTest, ::testing::ValuesIn(kScans),
                         [](const ::testing::TestParamInfo<Scan>& form) {
                           return FormName(form.param);
                         });

struct LineCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST_P(ScanFormTest, LatinToUtf8) {
  const LineCase cases[] = {
      {"empty", "", ""},
      {"ascii", "<a b=\"c\">d</a>", "<a b=\"c\">d</a>"},
      {"nul", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"e acute", Bytes({0xE9}), Bytes({0xC3, 0xA9})},
      {"euro and quotes", Bytes({0x80, 0x93, 0x94}),
       Bytes({0xE2, 0x82, 0xAC, 0xE2, 0x80, 0x9C, 0xE2, 0x80, 0x9D})},
      {"unassigned", Bytes({0x81}), Bytes({0xC2, 0x81})},
      {"y diaeresis", Bytes({0xFF}), Bytes({0xC3, 0xBF})},
  };
  const Scan scan = GetParam();
  for (const LineCase& c : cases) {
    EXPECT_EQ(ConvertLine(Conversion::kToUtf8, c.in, scan), c.out) << c.name;
  }
}

TEST_P(ScanFormTest, Utf8ToLatin) {
  const LineCase cases[] = {
      {"empty", "", ""},
      {"ascii", "<a b=\"c\">d</a>", "<a b=\"c\">d</a>"},
      {"nul", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"e acute", Bytes({0xC3, 0xA9}), Bytes({0xE9})},
      {"euro", Bytes({0xE2, 0x82, 0xAC}), Bytes({0x80})},
      // Bytes that start no well-formed sequence stay as they are.
      {"overlong <", Bytes({0xC0, 0xBC}), Bytes({0xC0, 0xBC})},
      {"overlong &", Bytes({0xC0, 0xA6}), Bytes({0xC0, 0xA6})},
      {"lead at the end", Bytes({0x61, 0xC3}), Bytes({0x61, 0xC3})},
      {"cut three-byte", Bytes({0xE2, 0x82}), Bytes({0xE2, 0x82})},
      {"broken three-byte", Bytes({0xE2, 0x82, 0x61}),
       Bytes({0xE2, 0x82, 0x61})},
      {"latin ellipses", Bytes({0x85, 0x85}), Bytes({0x85, 0x85})},
      {"surrogate", Bytes({0xED, 0xA0, 0xBD}), Bytes({0xED, 0xA0, 0xBD})},
      {"cut four-byte", Bytes({0xF0, 0x9F, 0x98, 0x61}),
       Bytes({0xF0, 0x9F, 0x98, 0x61})},
      {"raw then good", Bytes({0xE2, 0xC3, 0xA9}), Bytes({0xE2, 0xE9})},
      // Characters the code page lacks become references.
      {"N cedilla", "A" + Bytes({0xC5, 0x85}) + "B", "A&#325;B"},
      {"han", Bytes({0xE4, 0xB8, 0xAD}), "&#20013;"},
      {"emoji", Bytes({0xF0, 0x9F, 0x98, 0x80}), "&#128512;"},
      {"C1 control", Bytes({0xC2, 0x85}), "&#133;"},
      {"last code point", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), "&#1114111;"},
      {"unassigned survive", Bytes({0xC2, 0x81, 0xC2, 0x9D}),
       Bytes({0x81, 0x9D})},
  };
  const Scan scan = GetParam();
  for (const LineCase& c : cases) {
    EXPECT_EQ(ConvertLine(Conversion::kFromUtf8, c.in, scan), c.out) << c.name;
  }
}

TEST(ReencodeTest, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    // The line ends and SUB are the line rules' own.
    if (b != '\n' && b != '\r' && b != 0x1A) all += static_cast<char>(b);
  }
  const std::string utf8 = ConvertLine(Conversion::kToUtf8, all);
  EXPECT_EQ(ConvertLine(Conversion::kFromUtf8, utf8), all);
}

TEST(ReencodeTest, DirectionRule) {
  const CodePage& cp = Windows1252();
  const CodePage& iso = Iso88591();
  struct Case {
    Encoding target, source;
    const CodePage& target_page;
    Conversion conversion;
  };
  const Case cases[] = {
      {Encoding::kUtf8, Encoding::kWindows1252, cp, Conversion::kToUtf8},
      {Encoding::kUtf8, Encoding::kUtf8, cp, Conversion::kCopy},
      {Encoding::kWindows1252, Encoding::kWindows1252, cp, Conversion::kCopy},
      {Encoding::kWindows1252, Encoding::kUtf8, cp, Conversion::kFromUtf8},
      {Encoding::kLatin1, Encoding::kUtf8, iso, Conversion::kFromUtf8},
      // ISO-8859-1 lacks 27 of Windows-1252's characters.
      {Encoding::kLatin1, Encoding::kWindows1252, iso, Conversion::kRecode},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseConversion(c.target, c.source, cp, c.target_page),
              c.conversion);
  }
  // Invalid UTF-8 is copied too.
  EXPECT_EQ(ConvertLine(Conversion::kCopy, Bytes({0xC3, 0xA9, 0xFF})),
            Bytes({0xC3, 0xA9, 0xFF}));
}

TEST(ReencodeTest, PiecesGiveTheSameResultAsTheWholeLine) {
  const std::string lines[] = {
      "a" + Bytes({0xF0, 0x9F, 0x98, 0x80}) + "b" + Bytes({0xE2, 0x82, 0xAC}) +
          Bytes({0xC3, 0xA9}) + "c",
      Bytes({0xF0, 0x9F, 0x98, 0x61, 0xE2, 0x82, 0xC3, 0xA9, 0xC3}),
      Bytes({0xF0, 0x9F, 0x98}),
      Bytes({0xC5, 0x85, 0xE4, 0xB8, 0xAD, 0x85, 0x85}),
  };
  for (Conversion conversion : {Conversion::kFromUtf8, Conversion::kToUtf8}) {
    for (const std::string& line : lines) {
      const std::string whole = ConvertTextInPieces(conversion, line, {});
      for (std::size_t i = 0; i <= line.size(); ++i) {
        EXPECT_EQ(ConvertTextInPieces(conversion, line, {i}), whole) << i;
        for (std::size_t j = i; j <= line.size(); ++j) {
          EXPECT_EQ(ConvertTextInPieces(conversion, line, {i, j}), whole)
              << i << " " << j;
        }
      }
    }
  }
}

TEST(ReencodeTest, TextFollowsTheLineRulesInEveryCut) {
  struct Case {
    Conversion conversion;
    bool open;
    std::string text;
    std::string output;
    LineEnds ends = LineEnds::kCrLf;
  };
  const std::string e_acute = Bytes({0xC3, 0xA9}),
                    euro = Bytes({0xE2, 0x82, 0xAC});
  const Case cases[] = {
      {Conversion::kToUtf8, false, "a\r\nb\nc\rd", "a\r\nb\r\nc\r\nd\r\n"},
      {Conversion::kToUtf8, false, "\r\r\n\n\r", "\r\n\r\n\r\n\r\n"},
      {Conversion::kToUtf8, false, "\xE9\r\n\x80\x1A\xE9\r\n",
       e_acute + "\r\n" + euro + "\r\n"},
      {Conversion::kToUtf8, true, "", "\r\n"},  // the declaration's line
      {Conversion::kToUtf8, true, "\r\n", "\r\n"},
      {Conversion::kToUtf8, true, "\x1A", "\r\n"},
      {Conversion::kToUtf8, false, "\x1A", ""},
      {Conversion::kToUtf8, false, "a\r\x1A", "a\r\n"},
      {Conversion::kFromUtf8, false, e_acute + "\r\n" + euro + "\n\xE2\x82\rx",
       "\xE9\r\n\x80\r\n\xE2\x82\r\nx\r\n"},
      {Conversion::kFromUtf8, false, "\xF0\x9F\x98", "\xF0\x9F\x98\r\n"},
      {Conversion::kFromUtf8, false, "\xF0\x9F\x98\x1A", "\xF0\x9F\x98\r\n"},
      {Conversion::kFromUtf8, false, Bytes({0xF0, 0x9F, 0x98, 0x80}) + "\r",
       "&#128512;\r\n"},
      {Conversion::kFromUtf8, false, "\xC3\n\xA9", "\xC3\r\n\xA9\r\n"},
      // Longer than a vector, with line ends and SUB past the first one.
      {Conversion::kToUtf8, false,
       std::string(15, 'x') + "\r" + std::string(17, 'y') + "\xE9\n" +
           std::string(20, 'z') + "\x1A" + std::string(20, 'w'),
       std::string(15, 'x') + "\r\n" + std::string(17, 'y') + e_acute + "\r\n" +
           std::string(20, 'z') + "\r\n"},
      {Conversion::kFromUtf8, false,
       std::string(14, 'x') + euro + "\r\n" + std::string(16, 'y') + "\r\r" +
           std::string(16, 'z'),
       std::string(14, 'x') + "\x80\r\n" + std::string(16, 'y') + "\r\n\r\n" +
           std::string(16, 'z') + "\r\n"},
      // Dense accents: plain bytes and line ends between them.
      {Conversion::kToUtf8, false,
       "\xE9"
       "a\xE9 \xE9\n\xE9\r\n\xE9"
       "ab\xE9\r\xE9\x1A\xE9",
       e_acute + "a" + e_acute + " " + e_acute + "\r\n" + e_acute + "\r\n" +
           e_acute + "ab" + e_acute + "\r\n" + e_acute + "\r\n"},
      {Conversion::kFromUtf8, false,
       e_acute + "a" + e_acute + "\n" + e_acute + "\xFF" + euro + "b" +
           e_acute + "\r" + e_acute + "c\xE2\x82",
       "\xE9"
       "a\xE9\r\n\xE9\xFF\x80"
       "b\xE9\r\n\xE9"
       "c\xE2\x82\r\n"},
      // CR LF inside a vector, split by its edge, and a lone LF after it.
      {Conversion::kCopy, false,
       std::string(14, 'a') + "\r\n" + std::string(15, 'b') + "\r\n\n" +
           std::string(20, 'c'),
       std::string(14, 'a') + "\r\n" + std::string(15, 'b') + "\r\n\r\n" +
           std::string(20, 'c') + "\r\n"},
      {Conversion::kFromUtf8, false,
       std::string(14, 'a') + "\r\n" + std::string(15, 'b') + "\r\n\n" + euro +
           std::string(20, 'c') + "\r\n",
       std::string(14, 'a') + "\r\n" + std::string(15, 'b') + "\r\n\r\n" +
           "\x80" + std::string(20, 'c') + "\r\n"},
      // Other controls are bytes of the line, in every direction.
      {Conversion::kToUtf8, false,
       "\t\t<a>\x01\x0B\x0C\x19\x1B\x7F\xE9\t</a>\r\n\t\t<b/>\r\n",
       "\t\t<a>\x01\x0B\x0C\x19\x1B\x7F\xC3\xA9\t</a>\r\n\t\t<b/>\r\n"},
      {Conversion::kCopy, false,
       "\t\t<a>\x01\x0B\x0C\x19\x1B\x7F\xE9\t</a>\n\t\t<b/>\x1A",
       "\t\t<a>\x01\x0B\x0C\x19\x1B\x7F\xE9\t</a>\r\n\t\t<b/>\r\n"},
      {Conversion::kCopy, false, "\xC3\xA9\nb\r\n\r", "\xC3\xA9\r\nb\r\n\r\n"},
      // LF: a CR LF and a lone CR become LF, also when a cut parts them
      // and where the vectors meet them; a last line gets one.
      {Conversion::kCopy, false, "a\r\nb\nc\rd", "a\nb\nc\nd\n", LineEnds::kLf},
      {Conversion::kToUtf8, false, "\r\r\n\n\r\xE9",
       "\n\n\n\n" + e_acute + "\n", LineEnds::kLf},
      {Conversion::kFromUtf8, true, e_acute + "\r", "\xE9\n", LineEnds::kLf},
      {Conversion::kFromUtf8, false,
       std::string(14, 'x') + euro + "\r\n" + std::string(15, 'y') + "\r\r\n" +
           e_acute + "\r" + std::string(16, 'z') + "\x1A",
       std::string(14, 'x') + "\x80\n" + std::string(15, 'y') + "\n\n\xE9\n" +
           std::string(16, 'z') + "\n",
       LineEnds::kLf},
      {Conversion::kToUtf8, false,
       std::string(7, 'x') + "\xE9\r\n" + std::string(15, 'y') + "\r" +
           std::string(17, 'z') + "\xE9\r\n\r",
       std::string(7, 'x') + e_acute + "\n" + std::string(15, 'y') + "\n" +
           std::string(17, 'z') + e_acute + "\n\n",
       LineEnds::kLf},
      // Kept: each end as it stands, and no end added to a last line.
      {Conversion::kCopy, false, "a\r\nb\nc\rd", "a\r\nb\nc\rd",
       LineEnds::kKeep},
      {Conversion::kToUtf8, true, "", "", LineEnds::kKeep},
      {Conversion::kFromUtf8, false, "\xF0\x9F\x98", "\xF0\x9F\x98",
       LineEnds::kKeep},
      {Conversion::kToUtf8, false,
       std::string(15, 'x') + "\r" + std::string(17, 'y') + "\xE9\n\r\n\n\r" +
           std::string(20, 'z') + "\r\x1A" + std::string(20, 'w'),
       std::string(15, 'x') + "\r" + std::string(17, 'y') + e_acute +
           "\n\r\n\n\r" + std::string(20, 'z') + "\r",
       LineEnds::kKeep},
  };
  for (const Case& c : cases) {
    const std::string& text = c.text;
    for (Scan scan : kScans) {
      if (!ScanSupported(scan)) continue;  // runs as another form
      EXPECT_EQ(
          ConvertTextInPieces(c.conversion, text, {}, c.open, scan, c.ends),
          c.output)
          << text << " scan " << static_cast<int>(scan);
    }
    for (std::size_t i = 0; i <= text.size(); ++i) {
      for (std::size_t j = i; j <= text.size(); ++j) {
        EXPECT_EQ(ConvertTextInPieces(c.conversion, text, {i, j}, c.open,
                                      simd::ChosenForm(), c.ends),
                  c.output)
            << text << " cut at " << i << " " << j;
      }
    }
  }
}

// Texts made of the pieces that the vector forms treat apart (line ends of
// each kind, SUB, TAB, two-byte characters they convert, others they leave
// to the byte loop, broken sequences), placed at every offset against the
// 16- and 32-byte blocks: each form, the whole text and cut in two, gives
// what the plain reference gives, in every direction.
TEST_P(ScanFormTest, EveryScanFormGivesTheReferenceLines) {
  const std::string pieces[] = {"a",
                                "bcdefgh",
                                "\t",
                                "\n",
                                "\r",
                                "\r\n",
                                "\x1A",
                                "\xE9",
                                "\xA0",
                                "\xFF",
                                "\x80",
                                "\x9F",
                                "\xC3",
                                "\xC2",
                                "\xC3\xA9",
                                "\xC2\xA0",
                                "\xC2\x85",
                                "\xC3\xBF",
                                "\xE2\x82\xAC",
                                "\xE2\x82",
                                "\xF0\x9F\x98\x80",
                                "\xBF",
                                std::string(33, 'p')};
  const CodePage& cp = Windows1252();
  Sequence next(7);
  for (int round = 0; round < 400; ++round) {
    std::string text(next(40), 'x');  // the offset against the blocks
    while (text.size() < 120) {
      const std::string& piece = pieces[next(std::size(pieces))];
      // SUB ends the text: seldom, so that most texts go on past it.
      if (piece == "\x1A" && next(8) != 0) continue;
      text += piece;
    }
    for (const auto& [conversion, ends] : kConversionsAndEnds) {
      const std::string expected =
          reference::ConvertLines(conversion, text, cp, ends);
      const Scan scan = GetParam();
      const std::size_t cut = next(static_cast<std::uint32_t>(text.size()));
      for (std::initializer_list<std::size_t> cuts :
           {std::initializer_list<std::size_t>{},
            std::initializer_list<std::size_t>{cut}}) {
        std::string out;
        LineReencoder reencoder(
            conversion, cp, conversion == Conversion::kRecode ? Iso88591() : cp,
            nullptr, scan, ends);
        std::size_t from = 0;
        std::vector<std::size_t> piece_ends(cuts);
        piece_ends.push_back(text.size());
        for (std::size_t end : piece_ends) {
          std::string room(reencoder.MaxOutput(end - from), '\0');
          const TextProgress p = reencoder.ConvertText(text.data() + from,
                                                       end - from, room.data());
          out.append(room, 0, p.written);
          from += p.consumed;
          if (p.at_sub) break;
        }
        char tail[LineReencoder::kMaxEndText];
        out.append(tail, reencoder.EndText(tail));
        ASSERT_EQ(out, expected)
            << "scan " << static_cast<int>(scan) << ", conversion "
            << static_cast<int>(conversion) << ", line ends "
            << static_cast<int>(ends) << ", cut at " << cut << ", round "
            << round;
      }
    }
  }
}

// Text of little but what the 64-byte steps convert on their own (ASCII,
// the pairs of U+00A0 to U+00FF and their Latin1 bytes, line ends), with
// now and then what they leave to others (a lead before ASCII, C2 before a
// C1 control, the euro sign): pairs that a block's end parts, at every
// offset and length of a few blocks, whole and cut, give the reference
// lines.
TEST_P(ScanFormTest, TextOfTheWideStepsGivesTheReferenceLines) {
  const std::string pieces[] = {"a",        "bcdefgh",  "\n",       "\r\n",
                                "\r",       "\xE9",     "\xFF",     "\xA0",
                                "\xC3\xA9", "\xC2\xA0", "\xC3\xBF", "\xC2\xBF"};
  const std::string rare[] = {"\xC3", "\xC2\x85", "\xE2\x82\xAC", "\x85",
                              "\xC3\xA9"};
  Sequence next(11);
  std::vector<std::string> texts;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const std::size_t size = 65 + next(200);
    while (text.size() < size) {
      text += next(40) == 0 ? rare[next(std::size(rare))]
                            : pieces[next(std::size(pieces))];
    }
    texts.push_back(text);
  }
  // Each rare piece at every offset of three blocks, among pairs.
  for (const std::string& piece : rare) {
    for (std::size_t at = 0; at < 140; ++at) {
      std::string text(at, 'a');
      for (std::size_t k = 0; k < at; k += 9) text.replace(k, 1, "\xC3\xA9");
      texts.push_back(text.substr(0, at) + piece + std::string(80, 'b'));
    }
  }
  const CodePage& cp = Windows1252();
  const Scan scan = GetParam();
  for (const std::string& text : texts) {
    for (const auto& [conversion, ends] : kConversionsAndEnds) {
      if (conversion == Conversion::kRecode) continue;
      const std::string expected =
          reference::ConvertLines(conversion, text, cp, ends);
      const std::size_t cut = next(static_cast<std::uint32_t>(text.size()));
      ASSERT_EQ(ConvertTextInPieces(conversion, text, {}, false, scan, ends),
                expected)
          << "conversion " << static_cast<int>(conversion) << ", line ends "
          << static_cast<int>(ends);
      ASSERT_EQ(ConvertTextInPieces(conversion, text, {cut}, false, scan, ends),
                expected)
          << "conversion " << static_cast<int>(conversion) << ", line ends "
          << static_cast<int>(ends) << ", cut at " << cut;
    }
  }
}

// The converter goes over to the plain scan after a piece dense with
// characters that no vector form converts, and back after a sparse one:
// long stretches of each, in pieces long enough to tell, give the
// reference lines whatever the piece size.
TEST_P(ScanFormTest, DenseAndSparseStretchesConvertAlike) {
  const CodePage& cp = Windows1252();
  std::string latin;
  for (int stretch = 0; stretch < 6; ++stretch) {
    const std::string unit = stretch % 2 == 0
                                 ? std::string("\x93na\xEFve\x94 \x80\r")
                                 : std::string("\t\t<a b=\"c\">d\xE9</a>\n");
    for (std::size_t n = 0; n < 9000; n += unit.size()) latin += unit;
  }
  const std::string utf8 = reference::ToUtf8(latin, cp);
  const Scan scan = GetParam();
  for (const auto& [conversion, text] :
       {std::pair{Conversion::kToUtf8, latin},
        std::pair{Conversion::kFromUtf8, utf8}}) {
    for (auto [piece, ends] :
         {std::pair<std::size_t, LineEnds>{4096, LineEnds::kCrLf},
          {5000, LineEnds::kCrLf},
          {65536, LineEnds::kCrLf},
          {5000, LineEnds::kLf},
          {5000, LineEnds::kKeep}}) {
      LineReencoder reencoder(conversion, cp, cp, nullptr, scan, ends);
      std::string out;
      for (std::size_t from = 0; from < text.size(); from += piece) {
        const std::size_t size = std::min(piece, text.size() - from);
        std::string room(reencoder.MaxOutput(size), '\0');
        const TextProgress p =
            reencoder.ConvertText(text.data() + from, size, room.data());
        ASSERT_EQ(p.consumed, size);
        out.append(room, 0, p.written);
      }
      char tail[LineReencoder::kMaxEndText];
      out.append(tail, reencoder.EndText(tail));
      EXPECT_EQ(out, reference::ConvertLines(conversion, text, cp, ends))
          << "scan " << static_cast<int>(scan) << ", piece " << piece
          << ", line ends " << static_cast<int>(ends);
    }
  }
}

TEST(ReencodeTest, ALongLineConvertsLikeAShortOne) {
  std::string latin, utf8;
  for (int i = 0; i < 5000; ++i) {
    latin += "caf" + Bytes({0xE9}) + " " + Bytes({0x80}) + " ";
    utf8 += "caf" + Bytes({0xC3, 0xA9}) + " " + Bytes({0xE2, 0x82, 0xAC}) + " ";
  }
  EXPECT_EQ(ConvertLine(Conversion::kToUtf8, latin), utf8);
  EXPECT_EQ(ConvertLine(Conversion::kFromUtf8, utf8), latin);
}

// A place that gives every missing character the same answer.
struct FixedPlace final : MarkupPlace {
  explicit FixedPlace(Missing given) : answer(given) {}
  Missing At(const char*, char32_t) override { return answer; }
  Missing answer;
};

// Characters the target lacks, and what each answer of the place makes of
// them, in both directions that meet them.
TEST_P(ScanFormTest, MissingCharactersBecomeWhatTheirPlaceAllows) {
  struct Case {
    const char* name;
    Conversion conversion;
    Missing answer;
    std::string in;
    std::string out;
    bool refused;
    LineEnds ends = LineEnds::kCrLf;
  };
  const std::string euro = Bytes({0xE2, 0x82, 0xAC});
  const Case cases[] = {
      {"utf-8 euro", Conversion::kFromUtf8, Missing::kReference, "a" + euro,
       "a&#8364;", false},
      {"latin1 keeps its own", Conversion::kFromUtf8, Missing::kRefuse,
       Bytes({0xC3, 0xA9, 0xC2, 0x81}), Bytes({0xE9, 0x81}), false},
      {"cdata", Conversion::kFromUtf8, Missing::kSplitCData, "a" + euro + "b",
       "a]]>&#8364;<![CDATA[b", false},
      {"line break", Conversion::kFromUtf8, Missing::kLineBreak,
       "a" + Bytes({0xE2, 0x80, 0xA8}) + "b", "a\r\nb", false},
      {"line break as LF", Conversion::kFromUtf8, Missing::kLineBreak,
       "a" + Bytes({0xE2, 0x80, 0xA8}) + "b", "a\nb", false, LineEnds::kLf},
      {"refused", Conversion::kFromUtf8, Missing::kRefuse, "ab" + euro + "c",
       "ab", true},
      {"windows-1252 bytes", Conversion::kRecode, Missing::kReference,
       Bytes({0x80, 0x93, 0xE9, 0x81, 0x9D}), "&#8364;&#8220;\xE9\x81\x9D",
       false},
      {"windows-1252 in cdata", Conversion::kRecode, Missing::kSplitCData,
       "x\x80", "x]]>&#8364;<![CDATA[", false},
      {"windows-1252 refused", Conversion::kRecode, Missing::kRefuse, "ab\x85",
       "ab", true},
  };
  const Scan scan = GetParam();
  for (const Case& c : cases) {
    FixedPlace place(c.answer);
    LineReencoder reencoder(c.conversion, Windows1252(), Iso88591(), &place,
                            scan, c.ends);
    std::string out(reencoder.MaxOutput(c.in.size()), '\0');
    const TextProgress p =
        reencoder.ConvertText(c.in.data(), c.in.size(), out.data());
    out.resize(p.written);
    EXPECT_EQ(out, c.out) << c.name;
    EXPECT_EQ(p.refused, c.refused) << c.name;
    if (c.refused) {
      EXPECT_EQ(p.consumed, 2u) << c.name;  // up to the character
      EXPECT_EQ(p.character,
                c.conversion == Conversion::kRecode ? U'\u2026' : U'\u20AC')
          << c.name;
    }
  }
}

// A converter that stops before bytes that are not UTF-8 converts nothing
// of the first piece that holds one (or that leaves a sequence the piece
// before opened unfinished, or refuses a character), and is as it was
// before that piece: given again, the piece converts as it does for a
// converter that never stops, and so does the rest. A piece that ends
// inside a sequence converts. Each case's pieces in turn, in every form.
TEST_P(ScanFormTest, AConverterThatStopsBeforeIllFormedBytesLosesNothing) {
  constexpr std::size_t kNever = static_cast<std::size_t>(-1);
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::size_t stops_at;  // the piece, or kNever
    Missing answer = Missing::kReference;
  };
  std::string dense;
  for (int k = 0; k < 40; ++k)
    dense += "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D\n";
  const Case cases[] = {
      {"well-formed, sequences across pieces",
       {"caf\xC3", "\xA9</a>\r", "\n<b>\xE2\x82", "\xAC</b>\xF0\x9F"},
       kNever},
      {"a byte that is not UTF-8", {"<a>\n", "caf\xE9</a>\n"}, 1},
      {"an overlong form", {"<a>", "\xC0\xAF</a>"}, 1},
      {"a sequence opened before, not finished",
       {"caf\xC3", "x</a>\n", "more"},
       1},
      {"... after one this piece finishes", {"caf\xC3", "\xA9 \xE9</a>\n"}, 1},
      {"... after a CR the piece before ended with", {"a\r", "\nb\xE9\n"}, 1},
      {"... past the vectors' stretch", {dense, dense + "\xED\xA0\x80\n"}, 1},
      {"a refused character", {"a\n", "b\xC4\x80\xE9"}, 1, Missing::kRefuse},
  };
  const Scan scan = GetParam();
  for (const Case& c : cases) {
    FixedPlace place(c.answer);
    LineReencoder never(Conversion::kFromUtf8, Windows1252(), Windows1252(),
                        &place, scan);
    LineReencoder stops(Conversion::kFromUtf8, Windows1252(), Windows1252(),
                        &place, scan);
    stops.StopBeforeIllFormed();
    std::string expected, out;
    auto convert = [](LineReencoder& reencoder, const std::string& piece,
                      std::string& to) {
      std::string room(reencoder.MaxOutput(piece.size()), '\0');
      const TextProgress p =
          reencoder.ConvertText(piece.data(), piece.size(), room.data());
      to.append(room, 0, p.written);
      return p;
    };
    for (std::size_t k = 0; k < c.pieces.size(); ++k) {
      const TextProgress p = convert(stops, c.pieces[k], out);
      EXPECT_EQ(p.unconverted, k == c.stops_at) << c.name << " " << k;
      EXPECT_EQ(stops.stops_before_ill_formed(), k < c.stops_at)
          << c.name << " " << k;
      const TextProgress again =
          p.unconverted ? convert(stops, c.pieces[k], out) : p;
      if (p.unconverted) {
        EXPECT_EQ(p.written + p.consumed, 0u) << c.name;
      }
      const TextProgress reference = convert(never, c.pieces[k], expected);
      EXPECT_EQ(again.consumed, reference.consumed) << c.name << " " << k;
      EXPECT_EQ(again.refused, reference.refused) << c.name << " " << k;
      if (reference.refused) break;
    }
    char tail[LineReencoder::kMaxEndText];
    out.append(tail, stops.EndText(tail));
    expected.append(tail, never.EndText(tail));
    EXPECT_EQ(out, expected) << c.name;
  }
}

// The run gives ConvertText as much input as MaxInput allows for the room
// left in the write buffer. Texts whose output grows the most, converted
// into every room around the end of a buffer: nothing may be written past
// the room, which a guard zone after it would show.
TEST_P(ScanFormTest, OutputStaysWithinTheRoomMaxInputIsGivenFor) {
  struct Case {
    const char* name;
    Conversion conversion;
    Missing answer;
    std::string unit;  // repeated to fill the input
  };
  const Case cases[] = {
      // Two-byte forms that become seven-byte references: "&#1055;".
      {"cyrillic to references", Conversion::kFromUtf8, Missing::kReference,
       Bytes({0xD0, 0x9F})},
      {"two-byte maximum in CDATA", Conversion::kFromUtf8, Missing::kSplitCData,
       Bytes({0xDF, 0xBF})},
      {"lone LFs", Conversion::kFromUtf8, Missing::kReference, "\n"},
      {"lone CRs", Conversion::kFromUtf8, Missing::kReference, "\r"},
      {"euro signs", Conversion::kToUtf8, Missing::kReference, Bytes({0x80})},
      {"euro signs in CDATA", Conversion::kRecode, Missing::kSplitCData,
       Bytes({0x80})},
      {"lone LFs to utf-8", Conversion::kToUtf8, Missing::kReference, "\n"},
      {"lone CRs copied", Conversion::kCopy, Missing::kReference, "\r"},
      {"lone LFs copied", Conversion::kCopy, Missing::kReference, "\n"},
      {"accents and lone LFs to utf-8", Conversion::kToUtf8,
       Missing::kReference, "\xE9\n"},
      {"lone CRs and accents from utf-8", Conversion::kFromUtf8,
       Missing::kReference, "\r\xC3\xA9"},
  };
  constexpr std::size_t kGuard = 64;
  const Scan scan = GetParam();
  for (const Case& c : cases) {
    std::string text;
    while (text.size() < 2048) text += c.unit;
    FixedPlace place(c.answer);
    for (std::size_t room = 1; room <= 600; ++room) {
      // Every phase of the unit against the room's end.
      for (std::size_t skip = 0; skip < c.unit.size(); ++skip) {
        LineReencoder reencoder(c.conversion, Windows1252(), Iso88591(), &place,
                                scan);
        std::string out(room + kGuard, '\xEE');
        const std::size_t size =
            std::min(text.size() - skip, reencoder.MaxInput(room));
        const TextProgress p =
            reencoder.ConvertText(text.data() + skip, size, out.data());
        EXPECT_LE(p.written, room) << c.name << " room " << room;
        EXPECT_EQ(out.substr(room), std::string(kGuard, '\xEE'))
            << c.name << " room " << room << " skip " << skip;
      }
    }
  }
}

}  // namespace
}  // namespace recodex

namespace recodex {
namespace {

// The line of the next byte by the plain rule: a byte at a time.
std::uint64_t LineAfter(const std::string& text) {
  std::uint64_t line = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')))
      ++line;
  }
  return line;
}

// Line ends at every offset against the vectors, a CR LF parted by a cut,
// and texts long enough for the counters to roll over, cut anywhere.
TEST(LineCounterTest, CountsAsTheLineRulesSayWhereverTheTextIsCut) {
  const std::string pieces[] = {"a",    "\n",   "\r",
                                "\r\n", "\n\r", "xyzxyzxyzxyz"};
  Sequence next(11);
  std::vector<std::string> texts = {
      "", "\r", "\n", "\r\n", std::string(5000, '\n'), std::string(5000, '\r')};
  for (int round = 0; round < 60; ++round) {
    std::string text;
    const std::size_t size = round < 50 ? 80 : 9000;
    while (text.size() < size) text += pieces[next(std::size(pieces))];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const std::uint64_t expected = LineAfter(text);
    for (Scan form : kScans) {
      if (!ScanSupported(form)) continue;  // the form tests name it skipped
      for (std::size_t cut = 0; cut <= text.size();
           cut += text.size() < 200 ? 1 : 97) {
        LineCounter lines(form);
        lines.Count(std::string_view(text).substr(0, cut));
        EXPECT_EQ(lines.line(), LineAfter(text.substr(0, cut)))
            << FormName(form);
        lines.Count(std::string_view(text).substr(cut));
        EXPECT_EQ(lines.line(), expected) << cut << " " << FormName(form);
      }
    }
  }
}

// Every form finds the same first start as the byte loop, from every start
// and for every end, in text dense with the bytes each finder looks for: a
// vector that skipped one would leave text encoded twice, or a line of
// UTF-8 among Windows-1252 ones, unsaid.
// At least `size` bytes of `pieces`, drawn with `seed`: mostly the first
// (plain), so that whole vectors hold no start and many hold one alone;
// one draw in `one_in` is any of them.
std::string DrawnText(const std::vector<std::string>& pieces, std::size_t size,
                      unsigned seed, unsigned one_in) {
  std::string text;
  std::mt19937 random(seed);
  while (text.size() < size) {
    const auto draw = static_cast<std::uint32_t>(random());
    text +=
        draw % one_in == 0 ? pieces[(draw >> 8) % pieces.size()] : pieces[0];
  }
  return text;
}

// Where the markup lexer's skip stops: the first "<" before a "!" or a "?".
std::size_t FindDeclaration(const char* text, std::size_t size, Scan form) {
  return simd::FindAfterSkips(
      reinterpret_cast<const std::uint8_t*>(text), size,
      simd::DeclarationSkipperFor(form),
      [](const std::uint8_t* p, std::size_t i, std::size_t end) {
        return p[i] == '<' && i + 1 < end &&
               (p[i + 1] == '!' || p[i + 1] == '?');
      });
}

TEST_P(ScanFormTest, FindsTheSameStartsAsTheByteLoop) {
  const struct {
    const char* name;
    std::size_t (*find)(const char*, std::size_t, Scan);
    std::vector<std::string> pieces;  // the first one plain
  } finders[] = {
      // "Ã©", "â€™", U+FFFD, and near misses: C3 before other bytes, EF BB.
      {"suspects",
       &FindSuspect,
       {"plain text, ", "\xC3\x83\xC2\xA9", "\xC3\xA2\xE2\x82\xAC",
        "\xEF\xBF\xBD", "\xC3\xA9x", "\xC3\xA9\xC3\xA9", "\xEF\xBB\xBF",
        "\xC3\x85\xC5\xA0"}},
      // A byte of C2 to F4 before one of 80 to BF; not C1 or F5 before one.
      {"UTF-8 pairs",
       &FindUtf8Pair,
       {"plain text, ", "\xC3\xA9", "caf\xE9 ", "\xC1\x80", "\xF5\x80",
        "\xF4\x8F", "\xE9\xE9", "\x80\xC2"}},
      // A comment, a processing instruction, and "<", "!" and "?" apart.
      {"declarations",
       &FindDeclaration,
       {"<a b='c'>text</a> ", "<!--", "<?pi", "<![CDATA[", "<", "!", "?",
        "<a>!", "<b>?"}},
  };
  const Scan scan = GetParam();
  for (const auto& finder : finders) {
    // All the pieces drawn together, and each alone among plain text, so
    // that a vector holds no start of another kind to stop it.
    std::vector<std::string> texts = {DrawnText(finder.pieces, 1500, 7, 4)};
    for (std::size_t k = 1; k < finder.pieces.size(); ++k) {
      texts.push_back(
          DrawnText({finder.pieces[0], finder.pieces[k]}, 1500, 7, 12));
    }
    for (const std::string& text : texts) {
      for (std::size_t start = 0; start < 80; ++start) {
        for (std::size_t end = start; end <= text.size(); end += 7) {
          // The text copied where its end is the end of the allocation, so
          // that a read past it is seen by the address sanitizer.
          const std::string piece = text.substr(start, end - start);
          const std::vector<char> held(piece.begin(), piece.end());
          EXPECT_EQ(finder.find(held.data(), held.size(), scan),
                    finder.find(held.data(), held.size(), Scan::kWords))
              << finder.name << " " << start << " " << end;
        }
      }
    }
  }
}

// The count that notes where a suspect (or a UTF-8 pair) may first end
// counts the lines as the plain count does, notes no later than the byte
// loop's first start allows, and tells whether the text is ASCII; ASCII,
// it notes nothing. A note too late would leave the suspect or the line of
// UTF-8 unlooked at.
TEST_P(ScanFormTest, CountsLinesAndNotesNoLaterThanTheFirstStart) {
  const struct {
    const char* name;
    simd::Noting what;
    std::size_t (*find)(const char*, std::size_t, Scan);
    std::size_t before;  // how far before the byte noted a start may be
    std::vector<std::string> pieces;  // the first one plain
  } notings[] = {
      {"suspects",
       simd::Noting::kSuspects,
       &FindSuspect,
       2,
       {"plain text\n", "\xC3\x83\xC2\xA9", "\xC3\xA2\xE2\x82\xAC",
        "\xEF\xBF\xBD", "\xC3\xA9x", "\xC3\xA9\xC3\xA9", "\r\n", "\r",
        "\xC3\xA9\xC4\x80"}},
      // U+FFFD alone, and EF before other bytes: EF is noted wherever it is.
      {"U+FFFD",
       simd::Noting::kSuspects,
       &FindSuspect,
       2,
       {"plain text\n", "\xEF\xBF\xBD", "\xEF\xBB\xBF", "\r"}},
      {"UTF-8 pairs",
       simd::Noting::kPairs,
       &FindUtf8Pair,
       1,
       {"plain text\n", "\xC3\xA9", "caf\xE9 ", "\xC1\x80", "\xF5\x80",
        "\xF4\x8F", "\xE9\xE9", "\r\n", "\r"}},
  };
  const Scan scan = GetParam();
  for (const auto& noting : notings) {
    const std::string text = DrawnText(noting.pieces, 3000, 11, 8);
    for (std::size_t start = 0; start < 70; ++start) {
      for (std::size_t end = start; end <= text.size(); end += 13) {
        const std::string piece = text.substr(start, end - start);
        const std::vector<char> held(piece.begin(), piece.end());
        LineCounter lines(scan);
        const LineCounter::Noted noted =
            lines.CountNoting({held.data(), held.size()}, noting.what);
        EXPECT_EQ(lines.line(), LineAfter(piece)) << noting.name;
        const bool high = std::any_of(piece.begin(), piece.end(), [](char c) {
          return static_cast<unsigned char>(c) >= 0x80;
        });
        EXPECT_EQ(noted.high, high)
            << noting.name << " " << start << " " << end;
        const std::size_t first =
            noting.find(held.data(), held.size(), Scan::kWords);
        EXPECT_LE(noted.at, std::min(first + noting.before, held.size()))
            << noting.name << " " << start << " " << end;
      }
    }
    // Plain text: nothing noted, wherever it is cut; the count goes on
    // over a CR LF that a cut parts.
    const std::string plain = std::string(700, 'x') + "\r\n" + "y\r";
    for (std::size_t cut = 0; cut <= plain.size(); cut += 7) {
      LineCounter lines(scan);
      const std::string_view head = std::string_view(plain).substr(0, cut);
      const std::string_view tail = std::string_view(plain).substr(cut);
      EXPECT_EQ(lines.CountNoting(head, noting.what).at, head.size());
      EXPECT_EQ(lines.CountNoting(tail, noting.what).at, tail.size());
      EXPECT_EQ(lines.line(), 3u) << noting.name << " " << cut;
    }
    // A line end in every byte, for more steps than a count in a byte
    // holds.
    for (const char* end : {"\n", "\r"}) {
      std::string ends;
      for (int k = 0; k < 20000; ++k) ends += end;
      LineCounter noting_count(scan);
      noting_count.CountNoting(ends, noting.what);
      EXPECT_EQ(noting_count.line(), 20001u) << noting.name;
      LineCounter count(scan);
      count.Count(ends);
      EXPECT_EQ(count.line(), 20001u) << noting.name;
    }
    // The first thing to note alone in plain text, at every place of the
    // vectors' steps: across the end of one too, in the last vector and
    // in the bytes after it, and after a byte beyond ASCII that it does
    // not make one with.
    for (const char* before : {"x", "\xE9"}) {
      for (std::size_t after : {0, 5, 33, 140}) {
        for (std::size_t at = 1; at < 140; ++at) {
          const std::string lone = std::string(at - 1, 'x') + before +
                                   noting.pieces[1] + std::string(after, 'y');
          LineCounter lines(scan);
          EXPECT_LE(lines.CountNoting(lone, noting.what).at, at + noting.before)
              << noting.name << " " << at << " " << after;
        }
      }
    }
  }
}

// What stands at a suspect: the characters read as Windows-1252 bytes, and
// those as UTF-8.
TEST(TwiceEncodedTest, JudgesEachSuspectByWhatItReadsAsUndone) {
  using Kind = Suspect::Kind;
  const struct {
    const char* name;
    std::string text;
    Kind kind;
    std::size_t size;
    char32_t undone;
  } cases[] = {
      {"e acute", "\xC3\x83\xC2\xA9", Kind::kUndoes, 4, 0xE9},
      {"right quote", "\xC3\xA2\xE2\x82\xAC\xE2\x84\xA2", Kind::kUndoes, 8,
       0x2019},
      {"L stroke, its trail a C1 control", "\xC3\x85\xC2\x81", Kind::kUndoes, 4,
       0x141},
      {"a control undone from text encoded three times", "\xC3\x82\xC2\x81",
       Kind::kImplausible, 4, 0x81},
      {"e acute, NBSP, guillemet: a CJK ideograph", "\xC3\xA9\xC2\xA0\xC2\xBB",
       Kind::kImplausible, 6, 0x983B},
      {"sharp s before a curly quote", "\xC3\x9F\xE2\x80\x9C",
       Kind::kImplausible, 5, 0x7D3},
      {"a lead before ASCII", "\xC3\xA9x", Kind::kNone, 0, 0},
      {"a lead before a lead", "\xC3\xA9\xC3\xA9", Kind::kNone, 0, 0},
      {"overlong when undone", "\xC3\xA0\xC2\x80\xC2\x80", Kind::kNone, 0, 0},
      {"a lead the bytes end after", "\xC3\x83", Kind::kCut, 0, 0},
      {"inside the trail", "\xC3\xA2\xE2\x82", Kind::kCut, 0, 0},
      {"U+FFFD", "\xEF\xBF\xBDx", Kind::kReplacement, 3, 0},
      {"U+FFFD cut", "\xEF\xBF", Kind::kCut, 0, 0},
      {"a mark, not U+FFFD", "\xEF\xBB\xBF", Kind::kNone, 0, 0},
  };
  for (const auto& c : cases) {
    const Suspect suspect = JudgeSuspect(c.text.data(), c.text.size());
    EXPECT_EQ(suspect.kind, c.kind) << c.name;
    EXPECT_EQ(suspect.size, c.size) << c.name;
    if (c.kind == Kind::kUndoes || c.kind == Kind::kImplausible) {
      EXPECT_EQ(suspect.undone, c.undone) << c.name;
    }
  }
}

// A line is mended where all its suspects undo, again while they do, and
// left whole where any does not.
TEST(TwiceEncodedTest, MendsOnlyLinesWhoseSuspectsAllUndo) {
  const struct {
    const char* name;
    std::string line;
    std::string mended;
  } cases[] = {
      {"encoded twice",
       "Caf\xC3\x83\xC2\xA9 don\xC3\xA2\xE2\x82\xAC\xE2\x84\xA2t",
       "Caf\xC3\xA9 don\xE2\x80\x99t"},
      {"three times, through a C1 control (L stroke)",
       "\xC3\x83\xC2\x85\xC3\x82\xC2\x81\xC3\x83\xC6\x92\xC3\x82\xC2\xB3",
       "\xC5\x81\xC3\xB3"},
      {"honest text beside it stays", "\xC3\xA9 Caf\xC3\x83\xC2\xA9",
       "\xC3\xA9 Caf\xC3\xA9"},
      {"one suspect that does not undo keeps the line",
       "Caf\xC3\x83\xC2\xA9 \xC3\xA9\xC2\xA0\xC2\xBB",
       "Caf\xC3\x83\xC2\xA9 \xC3\xA9\xC2\xA0\xC2\xBB"},
      {"a C1 control left at the end keeps the line", "\xC3\x82\xC2\x81",
       "\xC3\x82\xC2\x81"},
      {"honest", "Gru\xC3\x9F\xE2\x80\x9C Z\xC3\xBCrich \xEF\xBF\xBD",
       "Gru\xC3\x9F\xE2\x80\x9C Z\xC3\xBCrich \xEF\xBF\xBD"},
      {"a lead at the end", "Caf\xC3\x83", "Caf\xC3\x83"},
  };
  for (const auto& c : cases) {
    std::string out(c.line.size(), '\0');
    out.resize(MendLine(c.line.data(), c.line.size(), out.data()));
    EXPECT_EQ(out, c.mended) << c.name;
  }
}

// The mender gives what MendLine gives each line, wherever the pieces it
// is fed are cut, also for a line longer than it holds; and it counts the
// lines it mended, with a word of the first.
TEST(TwiceEncodedMenderTest, MendsEachLineWhereverThePiecesAreCut) {
  const std::string once = "Caf\xC3\x83\xC2\xA9";  // "CafÃ©"
  std::string long_line;
  while (long_line.size() < 3 * TwiceEncodedMender::kMostHeld) {
    long_line += once + "\xC3\x83\xC2\xA9\xC3\x83\xC2\xA9";  // no ASCII in it
  }
  const std::string lines[] = {"<a>\r\n", "<b>" + once + "</b>\r",
                               "<c>\xC3\xA9\xC2\xA0\xC2\xBB " + once + "</c>\n",
                               long_line + "\n", "<d>" + once + "</d>"};
  std::string text, expected;
  for (const std::string& line : lines) {
    text += line;
    std::string out(line.size(), '\0');
    out.resize(MendLine(line.data(), line.size(), out.data()));
    expected += out;
  }
  for (std::size_t cut = 0; cut <= text.size(); cut += cut < 64 ? 1 : 4099) {
    TwiceEncodedMender mender;
    std::string out(Decoder::MaxOutput(text.size()) + mender.HeldRoom(), '\0');
    std::size_t written = 0;
    for (const std::string_view piece : {std::string_view(text).substr(0, cut),
                                         std::string_view(text).substr(cut)}) {
      const Decoder::Result result =
          mender.Decode(piece.data(), piece.size(), out.data() + written);
      EXPECT_EQ(result.consumed, piece.size());
      written += result.written;
    }
    written += mender.Flush(out.data() + written);
    out.resize(written);
    EXPECT_EQ(out, expected) << cut;
    EXPECT_EQ(mender.mended().lines, 3U) << cut;
    EXPECT_EQ(mender.mended().first_line, 2U) << cut;
    EXPECT_EQ(mender.mended().before, "Caf\xC3\x83\xC2\xA9") << cut;
    EXPECT_EQ(mender.mended().after, "Caf\xC3\xA9") << cut;
  }
}

// The text as a Windows-1252 reader gives its UTF-8, `times` times over
// (Latin1's C1 controls for the five bytes Windows-1252 lacks).
std::string EncodedAgain(const std::string& text, int times) {
  std::string result = text;
  for (int round = 0; round < times; ++round) {
    std::string next;
    for (const char c : result) {
      const auto byte = static_cast<unsigned char>(c);
      const int u = Windows1252().ToUnicode(byte);
      const auto code = static_cast<char32_t>(u >= 0 ? u : byte);
      std::uint8_t bytes[kMaxUtf8Length];
      next.append(reinterpret_cast<const char*>(bytes),
                  EncodeUtf8(code, bytes));
    }
    result = std::move(next);
  }
  return result;
}

// Whether a whole text undoes, and how many rounds, wherever the pieces
// it comes in are cut; and the undoer, round after round, gives the text
// meant, wherever its pieces are cut.
TEST(WholeTextUndoTest, TellsTheRoundsAndUndoesThemWhereverThePiecesAreCut) {
  const std::string french =
      "<a>Caf\xC3\xA9 d\xC3\xA9j\xC3\xA0 vu, l\xE2\x80\x99\xC3\xA9t\xC3\xA9\n"
      "na\xC3\xAFve \xC5\x81\xC3\xB3"
      "d\xC5\xBA \xE2\x82\xAC</a>\r\n";
  const std::string cjk = "<a>\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97</a>";
  const struct {
    const char* name;
    std::string text;
    int rounds;
    std::string meant;
  } cases[] = {
      {"honest", french, 0, french},
      {"ASCII", "<a>plain</a>", 0, "<a>plain</a>"},
      {"encoded twice", EncodedAgain(french, 1), 1, french},
      {"three times", EncodedAgain(french, 2), 2, french},
      {"four times", EncodedAgain(french, 3), 3, french},
      {"five times: three rounds at most", EncodedAgain(cjk, 4), 3,
       EncodedAgain(cjk, 1)},
      // Ł encoded twice holds U+0081, which no round may leave.
      {"five times, a C1 control left after three rounds",
       EncodedAgain(french, 4), 0, EncodedAgain(french, 4)},
      {"CJK twice: three characters undone", EncodedAgain(cjk, 1), 1, cjk},
      {"two are not enough", EncodedAgain("<a>\xE4\xB8\xAD\xE6\x96\x87</a>", 1),
       0, EncodedAgain("<a>\xE4\xB8\xAD\xE6\x96\x87</a>", 1)},
      {"honest: e acute, NBSP, guillemet", "<a>caf\xC3\xA9\xC2\xA0\xC2\xBB</a>",
       0, "<a>caf\xC3\xA9\xC2\xA0\xC2\xBB</a>"},
      {"undone to C1 controls only",
       "<a>\xC3\x82\xC2\x81\xC3\x82\xC2\x81\xC3\x82\xC2\x81</a>", 0,
       "<a>\xC3\x82\xC2\x81\xC3\x82\xC2\x81\xC3\x82\xC2\x81</a>"},
      {"one line honest", EncodedAgain(french, 1) + "caf\xC3\xA9 ", 0,
       EncodedAgain(french, 1) + "caf\xC3\xA9 "},
      {"not UTF-8", EncodedAgain(french, 1) + "\xE9", 0,
       EncodedAgain(french, 1) + "\xE9"},
      {"encoded twice from the third line on",
       "<a>\r\n<b>\r\n" + EncodedAgain(french, 1), 1,
       "<a>\r\n<b>\r\n" + french},
  };
  for (const auto& c : cases) {
    const std::string& text = c.text;
    // A word of the first line, which reads as meant undone, and the same
    // wherever the pieces are cut.
    WholeTextUndoCheck whole;
    whole.Feed(text.data(), text.size(), 1);
    const std::string word = UndoWhole(whole.first_word(), c.rounds);
    const std::size_t first_high =
        std::find_if(
            text.begin(), text.end(),
            [](char b) { return static_cast<unsigned char>(b) >= 0x80; }) -
        text.begin();
    if (c.rounds > 0) {
      EXPECT_TRUE(!word.empty() && c.meant.find(word) != std::string::npos &&
                  c.meant.find(word) == text.rfind('<', first_high) + 3)
          << c.name << " " << word;
    }
    // Each piece told whether it holds a byte beyond ASCII, as the run
    // tells it, and the line it starts on.
    auto high = [](std::string_view piece) {
      return std::any_of(piece.begin(), piece.end(), [](char b) {
        return static_cast<unsigned char>(b) >= 0x80;
      });
    };
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      WholeTextUndoCheck check;
      const std::string_view head = std::string_view(text).substr(0, cut);
      const std::string_view tail = std::string_view(text).substr(cut);
      const bool goes_on = check.Feed(head.data(), head.size(), 1, high(head));
      if (goes_on) {
        check.Feed(tail.data(), tail.size(), LineAfter(std::string(head)),
                   high(tail));
      }
      EXPECT_EQ(goes_on ? check.Rounds() : 0, c.rounds) << c.name << " " << cut;
      if (c.rounds > 0) {
        EXPECT_EQ(check.first_line(), LineAfter(text.substr(0, first_high)))
            << c.name << " " << cut;
        EXPECT_EQ(check.first_word(), whole.first_word()) << c.name << cut;
      }
    }
    if (c.rounds == 0) continue;
    // A piece of ASCII after a character the piece before cut is no
    // character's rest, also where it is told to be ASCII.
    {
      WholeTextUndoCheck check;
      check.Feed(text.data(), text.size(), 1, true);
      check.Feed("\xC3", 1, 1, true);
      check.Feed("ab", 2, 1, false);
      check.Feed("\xA9\xC2\xA0\xC2\xBB", 5, 1, true);  // é NBSP », joined
      EXPECT_EQ(check.Rounds(), 0) << c.name;
    }
    // The rounds in turn, each fed its input cut in two everywhere.
    std::string undone = text;
    for (int round = 0; round < c.rounds; ++round) {
      std::string once;
      for (std::size_t cut = 0; cut <= undone.size(); ++cut) {
        WholeTextUndoer undoer;
        std::string out(Decoder::MaxOutput(undone.size()) + undoer.HeldRoom(),
                        '\0');
        std::size_t written = 0;
        for (const std::string_view piece :
             {std::string_view(undone).substr(0, cut),
              std::string_view(undone).substr(cut)}) {
          written +=
              undoer.Decode(piece.data(), piece.size(), out.data() + written)
                  .written;
        }
        EXPECT_TRUE(undoer.Finished()) << c.name;
        written += undoer.Flush(out.data() + written);
        out.resize(written);
        if (cut == 0) once = out;
        EXPECT_EQ(out, once) << c.name << " " << cut;
      }
      undone = once;
    }
    EXPECT_EQ(undone, c.meant) << c.name;
  }
}

// The forms said to run are those the processor's flags allow, and the
// fastest of them comes first: a form wrongly said to be missing would
// have its tests skipped, not failed.
TEST(ScanFormsTest, RunExactlyWhereTheProcessorHasTheirInstructions) {
  const std::vector<Scan> runnable = simd::RunnableForms();
  if (runnable.size() == 1) GTEST_SKIP() << "a build without vectors";
#if defined(__x86_64__) && defined(__linux__)
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::set<std::string> flags;
  for (std::string line; std::getline(cpuinfo, line);) {
    if (!line.starts_with("flags")) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string flag; words >> flag;) flags.insert(flag);
    break;
  }
  ASSERT_FALSE(flags.empty());
  auto has = [&](std::initializer_list<const char*> names) {
    for (const char* name : names) {
      if (flags.count(name) == 0) return false;
    }
    return true;
  };
  // The kernel spells VBMI2 "avx512_vbmi2".
  const bool avx512 = has({"avx512bw", "avx512vl", "avx512vbmi", "bmi2"}) &&
                      (has({"avx512_vbmi2"}) || has({"avx512vbmi2"}));
  EXPECT_TRUE(ScanSupported(Scan::kSse2));
  EXPECT_EQ(ScanSupported(Scan::kSsse3), has({"ssse3"}));
  EXPECT_EQ(ScanSupported(Scan::kAvx2), has({"avx2"}));
  EXPECT_EQ(ScanSupported(Scan::kAvx512), avx512);
  EXPECT_FALSE(ScanSupported(Scan::kNeon));
  const Scan fastest = avx512           ? Scan::kAvx512
                       : has({"avx2"})  ? Scan::kAvx2
                       : has({"ssse3"}) ? Scan::kSsse3
                                        : Scan::kSse2;
  EXPECT_EQ(runnable.front(), fastest);
#elif defined(__aarch64__)
  EXPECT_TRUE(ScanSupported(Scan::kNeon));
  EXPECT_EQ(runnable.front(), Scan::kNeon);
  EXPECT_FALSE(ScanSupported(Scan::kSse2));
#endif
  EXPECT_EQ(runnable.back(), Scan::kWords);
}

// The copy_text fuzzer's first byte reaches every conversion with every
// scan form and every form of line ends.
TEST(FuzzPicksTest, EveryConversionWithEveryForm) {
  std::set<std::tuple<Conversion, Scan, LineEnds>> reached;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    reached.emplace(fuzz::PickConversion(byte), fuzz::PickScan(byte),
                    fuzz::PickEnds(byte));
  }
  EXPECT_EQ(reached.size(), 4U * std::size(kScans) * 3U);
}

}  // namespace
}  // namespace recodex
