#include "xml/markup_lexer.h"

#include <array>

#include "encoding/simd/bytes16.h"

namespace recodex {
namespace {

// Each search below looks at `p`..`end`, and may read from `floor` (at most
// `p`) on: where fewer than 16 bytes are left, the last 16 before `end` are
// read at once and those before `p` left out, so that a short piece, as
// between two characters that the target lacks, takes no byte loop.

#if defined(RECODEX_BYTES16)
using simd::bytes16::Either;
using simd::bytes16::Equal;
using simd::bytes16::Lanes;
using simd::bytes16::Load;
using simd::bytes16::Splat;
using simd::bytes16::Vector;

// Where `p`, fewer than 16 bytes before `end`, stands among the 16 bytes
// that end at `end`.
unsigned PlaceInLast(const std::uint8_t* p, const std::uint8_t* end) {
  return static_cast<unsigned>(16 - (end - p));
}
#endif

// The first of `p`..`end` that is one of the four bytes (which may repeat),
// or `end`: markup bytes are rare in a document's text, so they are looked
// for a vector at a time. Inlined: it is the content loop's step.
[[gnu::always_inline]] inline const std::uint8_t* FindFirstOf(
    const std::uint8_t* floor, const std::uint8_t* p, const std::uint8_t* end,
    std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
#if defined(RECODEX_BYTES16)
  const Vector va = Splat(a);
  const Vector vb = Splat(b);
  const Vector vc = Splat(c);
  const Vector vd = Splat(d);
  auto hits = [&](Vector v) {
    return Lanes(Either(Either(Equal(v, va), Equal(v, vb)),
                        Either(Equal(v, vc), Equal(v, vd))));
  };
  while (end - p >= 16) {
    if (unsigned mask = hits(Load(p))) return p + __builtin_ctz(mask);
    p += 16;
  }
  if (p < end && end - floor >= 16) {
    const unsigned mask = hits(Load(end - 16)) >> PlaceInLast(p, end);
    return mask != 0 ? p + __builtin_ctz(mask) : end;
  }
#else
  static_cast<void>(floor);
#endif
  for (; p < end; ++p) {
    const std::uint8_t x = *p;
    if (x == a || x == b || x == c || x == d) return p;
  }
  return end;
}

// The first "<" that "!" or "?" follows in `p`..`end`, or `end`: where a
// comment, CDATA section, processing instruction or document type
// declaration may start. A "<" in the last byte counts, since what follows
// it is not known yet. The vectors of `skip` (null: none) go first.
const std::uint8_t* FindDeclarationStart(simd::DeclarationSkipper skip,
                                         const std::uint8_t* floor,
                                         const std::uint8_t* p,
                                         const std::uint8_t* end) {
  if (skip != nullptr) p += skip(p, 0, static_cast<std::size_t>(end - p));
#if defined(RECODEX_BYTES16)
  const Vector less = Splat('<');
  const Vector bang = Splat('!');
  const Vector question = Splat('?');
  auto opening = [&](Vector v) {
    return Either(Equal(v, bang), Equal(v, question));
  };
  auto opens = [&](Vector v) { return Lanes(opening(v)); };
  // "!" and "?" are rare in a document's text, "<" is not: 64 bytes at a
  // time are looked at for the first two, and closer only where one is.
  while (end - p >= 65) {
    const Vector any =
        Either(Either(opening(Load(p + 1)), opening(Load(p + 17))),
               Either(opening(Load(p + 33)), opening(Load(p + 49))));
    if (Lanes(any) != 0) {
      for (int k = 0; k < 64; k += 16) {
        const unsigned lt = Lanes(Equal(Load(p + k), less));
        if (unsigned mask = lt & opens(Load(p + k + 1))) {
          return p + k + __builtin_ctz(mask);
        }
      }
    }
    p += 64;
  }
  while (end - p >= 17) {
    const Vector v = Load(p);
    const Vector next = Load(p + 1);
    const unsigned lt = Lanes(Equal(v, less));
    if (unsigned mask = lt & opens(next)) return p + __builtin_ctz(mask);
    p += 16;
  }
  if (p < end && end - floor >= 16) {
    // The byte after the last one is not known: a "<" there counts.
    const Vector v = Load(end - 16);
    const unsigned lt = Lanes(Equal(v, less));
    const unsigned mask =
        (lt & ((opens(v) >> 1) | 0x8000U)) >> PlaceInLast(p, end);
    return mask != 0 ? p + __builtin_ctz(mask) : end;
  }
#else
  static_cast<void>(floor);
#endif
  for (; p < end; ++p) {
    if (*p != '<') continue;
    if (p + 1 == end || p[1] == '!' || p[1] == '?') return p;
  }
  return end;
}

// The last "<" in `p`..`end`, or `p` - 1 when there is none: what came
// before it in text can't change the state after it.
const std::uint8_t* FindLastLess(const std::uint8_t* floor,
                                 const std::uint8_t* p,
                                 const std::uint8_t* end) {
#if defined(RECODEX_BYTES16)
  const Vector less = Splat('<');
  while (end - p >= 16 || (end > p && end - floor >= 16)) {
    // The last 16 bytes, less those before `p`.
    const unsigned from = end - p >= 16 ? 0 : PlaceInLast(p, end);
    const unsigned mask =
        Lanes(Equal(Load(end - 16), less)) & (0xFFFFU << from);
    if (mask != 0) return end - 16 + (31 - __builtin_clz(mask));
    if (from != 0) return p - 1;
    end -= 16;
  }
#else
  static_cast<void>(floor);
#endif
  while (end > p && *(end - 1) != '<') --end;
  return end - 1;
}

constexpr std::uint8_t kCDataKeyword[] = {'[', 'C', 'D', 'A', 'T', 'A', '['};

}  // namespace

const std::uint8_t* MarkupLexer::Skip(const std::uint8_t* floor,
                                      const std::uint8_t* p,
                                      const std::uint8_t* end) const {
  switch (state_) {
    case State::kText:
      return FindFirstOf(floor, p, end, '<', '&', '<', '&');
    case State::kTextReference:
      return FindFirstOf(floor, p, end, ';', '<', ';', '<');
    case State::kTag:
    case State::kDeclaration:
      return FindFirstOf(floor, p, end, '"', '\'', '>', '>');
    case State::kValue:
      return FindFirstOf(floor, p, end, quote_, '&', quote_, '&');
    case State::kValueReference:
      return FindFirstOf(floor, p, end, quote_, ';', quote_, ';');
    case State::kCData:
      return FindFirstOf(floor, p, end, ']', ']', ']', ']');
    case State::kComment:
      return FindFirstOf(floor, p, end, '-', '-', '-', '-');
    case State::kPi:
      return FindFirstOf(floor, p, end, '?', '?', '?', '?');
    case State::kDoctype:
      return FindFirstOf(floor, p, end, '"', '\'', '[', '>');
    case State::kDoctypeLiteral:
    case State::kDeclarationLiteral:
      return FindFirstOf(floor, p, end, quote_, quote_, quote_, quote_);
    case State::kSubset:
      return FindFirstOf(floor, p, end, '<', ']', '<', ']');
    default:  // a state that looks at the very next byte
      return p;
  }
}

void MarkupLexer::FeedEveryByte(const char* data, std::size_t size) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(data);
  const std::uint8_t* end = p + size;
  while ((p = Skip(reinterpret_cast<const std::uint8_t*>(data), p, end)) <
         end) {
    Step(*p++);
  }
}

bool MarkupLexer::InContent() const {
  switch (state_) {
    case State::kText:
    case State::kTextReference:
    case State::kTag:
    case State::kValue:
    case State::kValueReference:
      return true;
    default:
      return false;
  }
}

void MarkupLexer::StepThroughContent(const std::uint8_t* floor,
                                     const std::uint8_t* p,
                                     const std::uint8_t* end) {
  // From one byte that may change the state to the next, a vector at a
  // time: in text only "<" and "&" do, in a tag only quotes and ">", ...
  State state = state_;
  std::uint8_t quote = quote_;
  while (p < end) {
    switch (state) {
      case State::kText:
        p = FindFirstOf(floor, p, end, '<', '&', '<', '&');
        if (p == end) break;
        state = *p == '<' ? State::kTag  // no "<!" or "<?" here
                          : State::kTextReference;
        break;
      case State::kTextReference:
        p = FindFirstOf(floor, p, end, ';', '<', ';', '<');
        if (p == end) break;
        state = *p == '<' ? State::kTag : State::kText;
        break;
      case State::kTag:
        p = FindFirstOf(floor, p, end, '"', '\'', '>', '>');
        if (p == end) break;
        if (*p == '>') {
          state = State::kText;
        } else {
          state = State::kValue;
          quote = *p;
        }
        break;
      case State::kValue:
        p = FindFirstOf(floor, p, end, quote, '&', quote, '&');
        if (p == end) break;
        state = *p == quote ? State::kTag : State::kValueReference;
        break;
      case State::kValueReference:
        p = FindFirstOf(floor, p, end, ';', quote, ';', quote);
        if (p == end) break;
        state = *p == quote ? State::kTag : State::kValue;
        break;
      default:
        p = end;
        break;
    }
    if (p < end) ++p;
  }
  state_ = state;
  quote_ = quote;
}

void MarkupLexer::Feed(const char* data, std::size_t size, std::size_t before) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(data);
  const std::uint8_t* floor = p - before;
  const std::uint8_t* end = p + size;
  while (p < end) {
    if (!InContent()) {  // in a declaration, or at a "<": byte by byte
      p = Skip(floor, p, end);
      if (p < end) Step(*p++);
      continue;
    }
    const std::uint8_t* next =
        FindDeclarationStart(skip_undeclared_, floor, p, end);
    // The last "<" before it starts a tag, in text: what came before it
    // can't change the state after it.
    const std::uint8_t* less = FindLastLess(floor, p, next);
    if (less >= p) {
      state_ = State::kText;
      p = less;
    }
    StepThroughContent(floor, p, next);
    p = next;
    if (p < end) {  // a declaration starts here, in text
      state_ = State::kText;
      Step(*p++);
    }
  }
}

void MarkupLexer::Step(std::uint8_t b) {
  const bool quote = b == '"' || b == '\'';
  switch (state_) {
    case State::kText:
      if (b == '<') state_ = State::kLess;
      if (b == '&') state_ = State::kTextReference;
      break;
    case State::kTextReference:
      if (b == ';') state_ = State::kText;
      if (b == '<') state_ = State::kLess;
      break;
    case State::kLess:
      if (b == '!') {
        state_ = State::kBang;
      } else if (b == '?') {
        state_ = State::kPi;
        resume_ = State::kText;
      } else {
        state_ = State::kTag;  // an end tag's "/" or a name
        Step(b);
      }
      break;
    case State::kTag:
      if (quote) {
        state_ = State::kValue;
        quote_ = b;
      }
      if (b == '>') state_ = State::kText;
      break;
    case State::kValue:
      if (b == quote_) state_ = State::kTag;
      if (b == '&') state_ = State::kValueReference;
      break;
    case State::kValueReference:
      if (b == ';') state_ = State::kValue;
      if (b == quote_) state_ = State::kTag;
      break;
    case State::kBang:
      if (b == '-') {
        state_ = State::kBangDash;
      } else if (b == '[') {
        state_ = State::kCDataOpen;
        matched_ = 1;
      } else {
        state_ = State::kDoctype;
      }
      break;
    case State::kBangDash:
      if (b == '-') {
        state_ = State::kComment;
        resume_ = State::kText;
      } else {
        state_ = State::kTag;
      }
      break;
    case State::kCDataOpen:
      if (b != kCDataKeyword[matched_]) {
        state_ = State::kTag;
      } else if (++matched_ == sizeof kCDataKeyword) {
        state_ = State::kCData;
      }
      break;
    case State::kCData:
      if (b == ']') state_ = State::kCDataBracket;
      break;
    case State::kCDataBracket:
      state_ = b == ']' ? State::kCDataBrackets : State::kCData;
      break;
    case State::kCDataBrackets:
      if (b == '>') state_ = State::kText;
      if (b != '>' && b != ']') state_ = State::kCData;
      break;
    case State::kComment:
      if (b == '-') state_ = State::kCommentDash;
      break;
    case State::kCommentDash:
      state_ = b == '-' ? State::kCommentDashes : State::kComment;
      break;
    case State::kCommentDashes:
      state_ = b == '>' ? resume_ : State::kComment;
      break;
    case State::kPi:
      if (b == '?') state_ = State::kPiQuestion;
      break;
    case State::kPiQuestion:
      if (b == '>') state_ = resume_;
      if (b != '>' && b != '?') state_ = State::kPi;
      break;
    case State::kDoctype:
      if (quote) {
        state_ = State::kDoctypeLiteral;
        quote_ = b;
      }
      if (b == '[') state_ = State::kSubset;
      if (b == '>') state_ = State::kText;
      break;
    case State::kDoctypeLiteral:
      if (b == quote_) state_ = State::kDoctype;
      break;
    case State::kSubset:
      if (b == '<') state_ = State::kSubsetLess;
      if (b == ']') state_ = State::kDoctype;
      break;
    case State::kSubsetLess:
      if (b == '!') {
        state_ = State::kSubsetBang;
      } else if (b == '?') {
        state_ = State::kPi;
        resume_ = State::kSubset;
      } else {
        state_ = State::kDeclaration;
      }
      break;
    case State::kSubsetBang:
      state_ = b == '-' ? State::kSubsetBangDash : State::kDeclaration;
      break;
    case State::kSubsetBangDash:
      if (b == '-') {
        state_ = State::kComment;
        resume_ = State::kSubset;
      } else {
        state_ = State::kDeclaration;
      }
      break;
    case State::kDeclaration:
      if (quote) {
        state_ = State::kDeclarationLiteral;
        quote_ = b;
      }
      if (b == '>') state_ = State::kSubset;
      break;
    case State::kDeclarationLiteral:
      if (b == quote_) state_ = State::kDeclaration;
      break;
  }
}

MarkupContext MarkupLexer::Context() const {
  switch (state_) {
    case State::kText:
      return MarkupContext::kCharData;
    case State::kValue:
      return MarkupContext::kAttributeValue;
    case State::kTextReference:
    case State::kValueReference:
      return MarkupContext::kEntityReference;
    case State::kCData:
    case State::kCDataBracket:
    case State::kCDataBrackets:
      return MarkupContext::kCData;
    case State::kComment:
    case State::kCommentDash:
    case State::kCommentDashes:
      return MarkupContext::kComment;
    case State::kPi:
    case State::kPiQuestion:
      return MarkupContext::kProcessingInstruction;
    case State::kDoctype:
    case State::kDoctypeLiteral:
    case State::kSubset:
    case State::kSubsetLess:
    case State::kSubsetBang:
    case State::kSubsetBangDash:
    case State::kDeclaration:
    case State::kDeclarationLiteral:
      return MarkupContext::kDoctype;
    case State::kLess:
    case State::kTag:
    case State::kBang:
    case State::kBangDash:
    case State::kCDataOpen:
      break;
  }
  return MarkupContext::kName;
}

Missing ReferencePlace::At(const char* where, char32_t c) {
  if (where > fed_) End(where);
  if (xml11_ && (c == 0x85 || c == 0x2028)) return Missing::kLineBreak;
  const MarkupContext context = lexer_.Context();
  switch (context) {
    case MarkupContext::kCharData:
    case MarkupContext::kAttributeValue:
      return Missing::kReference;
    case MarkupContext::kCData:
      return Missing::kSplitCData;
    default:
      refused_context_ = context;
      return Missing::kRefuse;
  }
}

}  // namespace recodex
