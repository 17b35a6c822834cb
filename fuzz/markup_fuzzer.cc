// A well-formed UTF-8 document, made from the fuzzer's bytes, converted to
// ISO-8859-1 in pieces cut anywhere and back to UTF-8 reads as the same
// text once the references the run wrote are read, or it is refused exactly
// when a character above U+00FF stands in a comment, a processing
// instruction or a name. On the way, the lexer's skipping Feed agrees with
// FeedEveryByte at every cut.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "encoding/code_page.h"
#include "encoding/reencode.h"
#include "encoding/utf8.h"
#include "tests/reference.h"
#include "xml/markup_lexer.h"

namespace {

using recodex::Conversion;
using recodex::MarkupContext;

class Maker {
 public:
  Maker(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}

  // The document's body: elements, text, CDATA, comments and PIs.
  std::string Document() {
    std::string doc;
    Element(doc, 0);
    return doc;
  }
  bool must_refuse() const { return must_refuse_; }

 private:
  std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }

  // A character for `kind`: ASCII, one that ISO-8859-1 has, or ones it
  // lacks (two, three and four bytes long in UTF-8).
  std::string Char(const std::string& excluded, bool lacking_refuses) {
    static const char* const kPool[] = {"a",
                                        "z",
                                        " ",
                                        ">",
                                        "\"",
                                        "'",
                                        "]",
                                        "-",
                                        "?",
                                        "\t",
                                        "\xC3\xA9",
                                        "\xC5\x92",
                                        "\xE2\x82\xAC",
                                        "\xE6\x97\xA5",
                                        "\xF0\x9F\x98\x80"};
    std::string c = kPool[Next() % (sizeof kPool / sizeof *kPool)];
    if (excluded.find(c[0]) != std::string::npos) c = "x";
    if (lacking_refuses && static_cast<std::uint8_t>(c[0]) >= 0xC5) {
      must_refuse_ = true;
    }
    return c;
  }

  std::string Chars(const std::string& excluded, bool lacking_refuses) {
    std::string s;
    for (int n = Next() % 6; n > 0; --n) s += Char(excluded, lacking_refuses);
    return s;
  }

  std::string Name() {
    std::string name = "n";
    // Now and then a character ISO-8859-1 lacks, which no reference can
    // stand for in a name.
    if (Next() % 16 == 0) {
      name += "\xC5\x92";
      must_refuse_ = true;
    }
    return name;
  }

  void Element(std::string& doc, int depth) {
    const std::string name = Name();
    doc += "<" + name;
    for (int n = Next() % 3; n > 0; --n) {
      const char quote = Next() % 2 ? '"' : '\'';
      doc += " " + Name() + std::to_string(n) + "=" + quote +
             Chars(std::string("<&") + quote, false) + quote;
    }
    doc += ">";
    for (int n = Next() % 5; n > 0; --n) {
      switch (Next() % 6) {
        case 0:
          doc += Chars("<&]", false);
          break;
        case 1:
          doc += "&amp;";
          break;
        case 2:
          doc += "<![CDATA[" + Chars(">", false) + "]]>";
          break;
        case 3:
          doc += "<!--" + Chars("-", true) + "-->";
          break;
        case 4:
          doc += "<?p " + Chars("?", true) + "?>";
          break;
        default:
          if (depth < 4) Element(doc, depth + 1);
      }
    }
    doc += "</" + name + ">";
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool must_refuse_ = false;
};

// Converts `text` from UTF-8 to ISO-8859-1 in pieces of the sizes `cuts`
// gives, as the run does; checks the two lexers at every cut. False when
// the conversion was refused.
bool ToIso(const std::string& text, const std::string& cuts, std::string* out) {
  recodex::ReferencePlace place(false);
  recodex::LineReencoder reencoder(Conversion::kFromUtf8,
                                   recodex::Windows1252(), recodex::Iso88591(),
                                   &place);
  recodex::MarkupLexer fast, plain;
  std::size_t from = 0, k = 0;
  while (from < text.size()) {
    const std::size_t size =
        recodex::reference::PieceSize(cuts, k, text.size() - from);
    std::string room(reencoder.MaxOutput(size), '\0');
    place.Begin(text.data() + from);
    const recodex::TextProgress p =
        reencoder.ConvertText(text.data() + from, size, room.data());
    place.End(text.data() + from + p.consumed);
    if (p.refused) return false;
    out->append(room, 0, p.written);
    fast.Feed(text.data() + from, size, from);  // free to read back
    plain.FeedEveryByte(text.data() + from, size);
    if (fast.Context() != plain.Context()) std::abort();
    from += size;
  }
  char tail[recodex::LineReencoder::kMaxEndText];
  out->append(tail, reencoder.EndText(tail));
  return true;
}

// What a reader makes of the made documents' text: CDATA sections are
// text like any other (their content here holds no "<", "&" or ">"), and
// every reference "&#N;" outside them stands for its character.
std::string Read(const std::string& text) {
  std::string out;
  bool in_cdata = false;
  for (std::size_t i = 0; i < text.size();) {
    if (!in_cdata && text.compare(i, 9, "<![CDATA[") == 0) {
      in_cdata = true;
      i += 9;
    } else if (in_cdata && text.compare(i, 3, "]]>") == 0) {
      in_cdata = false;
      i += 3;
    } else if (!in_cdata && text.compare(i, 2, "&#") == 0) {
      std::size_t j = i + 2;
      char32_t c = 0;
      while (text[j] != ';')
        c = c * 10 + static_cast<char32_t>(text[j++] - '0');
      std::uint8_t form[4];
      out.append(reinterpret_cast<char*>(form), recodex::EncodeUtf8(c, form));
      i = j + 1;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::size_t half = size / 2;
  Maker maker(data, half);
  const std::string doc = maker.Document();
  const std::string cuts(reinterpret_cast<const char*>(data) + half,
                         size - half);
  std::string iso;
  const bool converted = ToIso(doc, cuts, &iso);
  if (converted == maker.must_refuse()) std::abort();
  if (!converted) return 0;
  // Back to UTF-8; the run ends the document's one line with CR LF.
  recodex::LineReencoder back(Conversion::kToUtf8, recodex::Iso88591(),
                              recodex::Iso88591());
  std::string utf8(back.MaxOutput(iso.size()) + 8, '\0');
  const recodex::TextProgress p =
      back.ConvertText(iso.data(), iso.size(), utf8.data());
  utf8.resize(p.written + back.EndText(utf8.data() + p.written));
  if (Read(utf8) != Read(doc + "\r\n")) std::abort();
  return 0;
}
