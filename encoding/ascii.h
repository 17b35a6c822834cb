// Case folding of ASCII letters, with no locale.
#pragma once

#include <string>
#include <string_view>

namespace recodex {

/// `text` with A to Z lower-cased; every other byte, those above 127
/// included, unchanged.
std::string AsciiLower(std::string_view text);

}  // namespace recodex
