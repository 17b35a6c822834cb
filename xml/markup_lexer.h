// Where a byte of an XML document stands in its markup, as far as a
// character reference is concerned: a streaming lexer fed a piece at a
// time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoding/reencode.h"
#include "encoding/simd/forms.h"
#include "encoding/simd/kernels.h"

namespace recodex {

/// The kinds of place that differ in what may stand for a character.
enum class MarkupContext {
  kCharData,         // between tags: a reference stands for the character
  kAttributeValue,   // in quotes in a tag: likewise
  kCData,            // in a CDATA section: no reference, but a new section
  kName,             // a tag's element or attribute name, or other markup
  kEntityReference,  // the name of "&name;"
  kComment,
  kProcessingInstruction,
  kDoctype,  // the document type declaration, its literals and subset
};

/// Follows a document's markup: tags, attribute values in either quote,
/// references, comments, CDATA sections, processing instructions and the
/// document type declaration with its internal subset and literals. Only
/// ASCII bytes steer it, so it reads UTF-8 and every single-byte code page
/// alike. It starts in character data, after the XML declaration. A
/// document that is not well-formed leaves it in some state, never in a
/// fault.
class MarkupLexer {
 public:
  /// With the run's vector form, or `form`, to look for where a declaration
  /// may start.
  explicit MarkupLexer(Scan form = simd::ChosenForm())
      : skip_undeclared_(simd::DeclarationSkipperFor(form)) {}

  /// Reads `size` more bytes of the document. Between tags it skips ahead:
  /// in a well-formed document "<" stands only at the start of markup,
  /// never in text or an attribute value, so the place after the last "<"
  /// before a point is all it looks at, and only comments, CDATA sections,
  /// processing instructions and the document type declaration ("<!" and
  /// "<?") are followed throughout. For a well-formed document it ends in
  /// the state FeedEveryByte gives. The `before` bytes before `data` may
  /// be read too (never those past its end), so that a short piece is
  /// looked at a vector at a time.
  void Feed(const char* data, std::size_t size, std::size_t before = 0);

  /// Reads `size` more bytes, following every markup byte: the plain form
  /// that Feed is checked against.
  void FeedEveryByte(const char* data, std::size_t size);

  /// Where the next byte stands.
  MarkupContext Context() const;

 private:
  enum class State : std::uint8_t {
    kText,
    kTextReference,   // after "&" in character data, up to ";"
    kLess,            // after "<"
    kTag,             // in a start or end tag, outside quotes
    kValue,           // in an attribute value (quote_ closes it)
    kValueReference,  // after "&" in an attribute value
    kBang,            // after "<!"
    kBangDash,        // after "<!-"
    kCDataOpen,       // in "<![CDATA[", matched_ bytes of "[CDATA[" so far
    kCData,
    kCDataBracket,   // after "]" in a CDATA section
    kCDataBrackets,  // after "]]"
    kComment,
    kCommentDash,    // after "-" in a comment
    kCommentDashes,  // after "--"
    kPi,
    kPiQuestion,          // after "?" in a processing instruction
    kDoctype,             // in <!DOCTYPE, outside literals and the subset
    kDoctypeLiteral,      // quote_ closes it
    kSubset,              // in the internal subset, between declarations
    kSubsetLess,          // after "<" in the subset
    kSubsetBang,          // after "<!" in the subset
    kSubsetBangDash,      // after "<!-" in the subset
    kDeclaration,         // in <!ELEMENT, <!ATTLIST, <!ENTITY or <!NOTATION
    kDeclarationLiteral,  // quote_ closes it
  };

  // The state after `b`, the next byte, in `state_`.
  void Step(std::uint8_t b);
  // Whether the state lies between markup declarations: in text, a tag,
  // an attribute value or a reference.
  bool InContent() const;
  // Steps through content that holds no "<!" or "<?": Step's content
  // states, from one byte that may change the state to the next.
  // `floor`..`p` may be read too.
  void StepThroughContent(const std::uint8_t* floor, const std::uint8_t* p,
                          const std::uint8_t* end);
  // Skips the bytes that change nothing in the state at hand; gives the
  // first that may.
  const std::uint8_t* Skip(const std::uint8_t* floor, const std::uint8_t* p,
                           const std::uint8_t* end) const;

  simd::DeclarationSkipper skip_undeclared_;  // null: the 16-byte loop
  State state_ = State::kText;
  State resume_ = State::kText;  // where a comment or PI returns to
  std::uint8_t quote_ = 0;
  std::uint8_t matched_ = 0;
};

/// Answers the converter's question for a character the target lacks by
/// where it stands: a reference in character data and attribute values, a
/// reference between two CDATA sections in a CDATA section, and a refusal
/// anywhere else. In an XML 1.1 document NEL and LINE SEPARATOR are line
/// ends, so they become CR LF. The lexer follows the text the converter
/// reads: Begin with each piece, End with what the converter took of it.
class ReferencePlace final : public MarkupPlace {
 public:
  explicit ReferencePlace(bool xml11) : xml11_(xml11) {}

  void Begin(const char* piece) { piece_ = fed_ = piece; }
  void End(const char* taken) {
    lexer_.Feed(fed_, static_cast<std::size_t>(taken - fed_),
                static_cast<std::size_t>(fed_ - piece_));
    fed_ = taken;
  }

  Missing At(const char* where, char32_t c) override;

  /// Where the last refused character stood.
  MarkupContext refused_context() const { return refused_context_; }

 private:
  MarkupLexer lexer_;
  const char* piece_ = nullptr;  // the piece the converter reads
  const char* fed_ = nullptr;    // the lexer has read the piece up to here
  bool xml11_;
  MarkupContext refused_context_ = MarkupContext::kCharData;
};

}  // namespace recodex
