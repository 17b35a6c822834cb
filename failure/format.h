// Filling the placeholders of a string-table text into a fixed buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace recodex {

/// One value for a placeholder: %s takes text, %d a number in decimal, %p a
/// number as eight upper-case hexadecimal digits, %x as at least four (the
/// form of a code point: U+%x).
struct FormatArg {
  // Implicit, so that a list of values reads like printf's arguments.
  FormatArg(std::string_view value) : text(value) {}  // NOLINT
  FormatArg(const char* value) : text(value) {}       // NOLINT
  FormatArg(std::int64_t value) : number(value) {}    // NOLINT
  FormatArg(int value) : number(value) {}             // NOLINT

  std::string_view text;
  std::int64_t number = 0;
};

/// Writes `format` to `out` with its placeholders filled from `args` in
/// order, cut to `capacity` - 1 bytes and ended by a zero byte; gives the
/// length. A placeholder without a value stays empty; "%%" is one "%".
/// Asks for no memory.
std::size_t FormatText(char* out, std::size_t capacity, std::string_view format,
                       std::initializer_list<FormatArg> args);

/// `format` with its placeholders filled from `args` as FormatText fills
/// them, whole.
std::string FormatString(std::string_view format,
                         std::span<const FormatArg> args);

}  // namespace recodex
