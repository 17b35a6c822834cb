#include "encoding/code_page.h"

#include <algorithm>

namespace recodex {

CodePage::CodePage(const std::array<char16_t, 256>& to_unicode)
    : to_unicode_(to_unicode) {
  low_.fill(-1);
  for (int b = 0; b < 256; ++b) {
    char16_t u = to_unicode_[b];
    if (u < 0x100) {
      low_[u] = static_cast<std::int16_t>(b);
    } else {
      high_.emplace_back(u, static_cast<std::uint8_t>(b));
    }
  }
  std::sort(high_.begin(), high_.end());
}

int CodePage::FromUnicodeHigh(char32_t c) const {
  auto it = std::lower_bound(high_.begin(), high_.end(), c,
                             [](const std::pair<char32_t, std::uint8_t>& e,
                                char32_t v) { return e.first < v; });
  return it != high_.end() && it->first == c ? it->second : -1;
}

const CodePage& Windows1252() {
  static const CodePage page([] {
    std::array<char16_t, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = static_cast<char16_t>(b);
    // Where Windows-1252 differs from ISO-8859-1: the 0x80 to 0x9F row.
    static constexpr char16_t kRow80[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    for (int i = 0; i < 32; ++i) t[0x80 + i] = kRow80[i];
    return t;
  }());
  return page;
}

}  // namespace recodex
