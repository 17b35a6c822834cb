#include "encoding/code_page.h"

namespace recodex {

CodePage::CodePage(const std::array<char16_t, 256>& to_unicode)
    : to_unicode_(to_unicode) {
  // Every page is made before any is pointed at: the storage must not move.
  std::array<int, 256> page_index;
  page_index.fill(-1);
  for (char16_t u : to_unicode_) {
    int& index = page_index[u >> 8];
    if (index < 0) {
      index = static_cast<int>(page_storage_.size());
      page_storage_.emplace_back().fill(-1);
    }
  }
  for (int b = 0; b < 256; ++b) {
    const char16_t u = to_unicode_[b];
    page_storage_[page_index[u >> 8]][u & 0xFF] = static_cast<std::int16_t>(b);
  }
  for (int high = 0; high < 256; ++high) {
    if (page_index[high] >= 0)
      pages_[high] = page_storage_[page_index[high]].data();
  }
}

namespace {

std::array<char16_t, 256> IdentityTable() {
  std::array<char16_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = static_cast<char16_t>(b);
  return t;
}

}  // namespace

const CodePage& Iso88591() {
  static const CodePage page(IdentityTable());
  return page;
}

namespace {

// `table` with each byte that `drop` names standing for a lone surrogate:
// a byte for no character that a text can hold.
std::array<char16_t, 256> WithoutBytes(std::array<char16_t, 256> table,
                                       bool (*drop)(int byte)) {
  for (int b = 0; b < 256; ++b) {
    if (drop(b)) table[b] = static_cast<char16_t>(0xDC00 + b);
  }
  return table;
}

}  // namespace

const CodePage& Iso88591Target() {
  static const CodePage page(WithoutBytes(
      IdentityTable(), [](int b) { return b >= 0x80 && b <= 0x9F; }));
  return page;
}

const CodePage& Windows1252Target() {
  static const CodePage page(
      WithoutBytes(Windows1252().ToUnicodeTable(), [](int b) {
        return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
      }));
  return page;
}

const CodePage& Ascii() {
  static const CodePage page(
      WithoutBytes(IdentityTable(), [](int b) { return b >= 0x80; }));
  return page;
}

const CodePage& Windows1252() {
  static const CodePage page([] {
    std::array<char16_t, 256> t = IdentityTable();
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
