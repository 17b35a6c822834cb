// ASCII: case folding of its letters with no locale, and the control byte
// that ends a text.
#pragma once

#include <string>
#include <string_view>

namespace recodex {

/// SUB (Ctrl-Z), the byte that ends the input of a text file, as it ended
/// files on DOS.
inline constexpr char kSub = '\x1A';

/// The first byte beyond ASCII (0x80 and above) in [p, end), or `end`.
const char* SkipAscii(const char* p, const char* end);

/// `text` with A to Z lower-cased; every other byte, those above 127
/// included, unchanged.
std::string AsciiLower(std::string_view text);

/// `text` with each control byte (0x00 to 0x1F, 0x7F) written as "\xNN",
/// and a backslash as "\\", so that a message shows what it holds; every
/// other byte unchanged.
std::string EscapeControls(std::string_view text);

}  // namespace recodex
