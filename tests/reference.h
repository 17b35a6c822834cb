// Plain reference versions of the program's rules, the oracle that the
// tests, the fuzz targets and the benchmarks compare the fast ones against:
// a byte or a character at a time, no vectors, no tables of forms.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "encoding/code_page.h"
#include "encoding/reencode.h"
#include "encoding/utf8.h"

namespace recodex::reference {

// A line of an input and the line end that ends it there: "\r\n", "\n",
// "\r", or none for a last line without one.
struct Line {
  std::string text;
  std::string end;
};

// The lines of an input with their ends: LF, CR LF and a lone CR end a
// line; SUB ends the input; a last line without a break counts when it is
// not empty.
inline std::vector<Line> LinesWithEnds(const std::string& input) {
  std::vector<Line> lines;
  std::string line;
  const std::size_t end = std::min(input.find('\x1A'), input.size());
  for (std::size_t i = 0; i < end;) {
    char c = input[i++];
    if (c == '\n' || c == '\r') {
      std::string line_end(1, c);
      if (c == '\r' && i < end && input[i] == '\n') line_end += input[i++];
      lines.push_back({line, line_end});
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back({line, ""});
  return lines;
}

// The lines of an input, without their ends.
inline std::vector<std::string> Lines(const std::string& input) {
  std::vector<std::string> lines;
  for (Line& line : LinesWithEnds(input)) lines.push_back(line.text);
  return lines;
}

// Whether more text follows the first SUB: anything but SUBs, blanks and
// line ends, which the run refuses to drop.
inline bool TextAfterSub(const std::string& input) {
  const std::size_t sub = input.find('\x1A');
  if (sub == std::string::npos) return false;
  return input.find_first_not_of(std::string("\x1A \t\r\n"), sub) !=
         std::string::npos;
}

// The size of the next piece of a text cut by the fuzzer's bytes `cuts`
// (each 1 to 256; the whole rest without them), at most `left`.
inline std::size_t PieceSize(const std::string& cuts, std::size_t& k,
                             std::size_t left) {
  const std::size_t size =
      cuts.empty() ? left
                   : 1 + static_cast<unsigned char>(cuts[k++ % cuts.size()]);
  return std::min(size, left);
}

// Well-formed UTF-8 by the plain rule: every sequence decodes whole.
inline bool IsUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence s = DecodeUtf8(p + i, text.size() - i);
    if (s.length <= 0) return false;
    i += static_cast<std::size_t>(s.length);
  }
  return true;
}

// A line from the code page to UTF-8: each byte's character.
inline std::string ToUtf8(const std::string& line, const CodePage& cp) {
  std::string out;
  for (char c : line) {
    std::uint8_t form[kMaxUtf8Length];
    const std::size_t n =
        EncodeUtf8(cp.ToUnicode(static_cast<std::uint8_t>(c)), form);
    out.append(reinterpret_cast<const char*>(form), n);
  }
  return out;
}

// A line from UTF-8 to the code page: a well-formed sequence becomes its
// byte or "&#N;"; any other byte stays as it is.
inline std::string FromUtf8(const std::string& line, const CodePage& cp) {
  std::string out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(line.data());
  for (std::size_t i = 0; i < line.size();) {
    const Utf8Sequence s = DecodeUtf8(p + i, line.size() - i);
    if (s.length <= 0) {
      out += line[i++];
      continue;
    }
    const int byte = cp.FromUnicode(s.code_point);
    if (byte >= 0) {
      out += static_cast<char>(byte);
    } else {
      out +=
          "&#" + std::to_string(static_cast<std::uint32_t>(s.code_point)) + ";";
    }
    i += static_cast<std::size_t>(s.length);
  }
  return out;
}

// A file's text as the run writes it: each of its lines converted alone,
// ended with CR LF, with LF, or with its own end (none for a last line
// without one).
inline std::string ConvertLines(Conversion conversion, const std::string& text,
                                const CodePage& cp,
                                LineEnds ends = LineEnds::kCrLf) {
  std::string out;
  for (const auto& [line, line_end] : LinesWithEnds(text)) {
    switch (conversion) {
      case Conversion::kToUtf8:
        out += ToUtf8(line, cp);
        break;
      case Conversion::kFromUtf8:
        out += FromUtf8(line, cp);
        break;
      case Conversion::kRecode:  // Windows-1252 to ISO-8859-1
        out += FromUtf8(ToUtf8(line, cp), Iso88591());
        break;
      case Conversion::kCopy:
        out += line;
        break;
    }
    switch (ends) {
      case LineEnds::kCrLf:
        out += "\r\n";
        break;
      case LineEnds::kLf:
        out += "\n";
        break;
      case LineEnds::kKeep:
        out += line_end;
        break;
    }
  }
  return out;
}

}  // namespace recodex::reference
