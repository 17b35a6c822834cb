#include "failure/failure.h"

#include <cstring>

#include "failure/format.h"
#include "resources/string_table.h"

namespace recodex {

Exception::Exception(std::string_view message)
    : size_(message.size() < kMaxMessage ? message.size() : kMaxMessage) {
  std::memcpy(message_, message.data(), size_);
}

std::string_view IoMessage(int code, char* out) {
  static constexpr int kTableCodes[] = {2, 3, 4, 5, 100, 101, 106};
  for (int i = 0; i < 7; ++i) {
    if (kTableCodes[i] == code) {
      if (const char* text = LoadStringEntry(kFirstIoMessageId + i)) {
        return text;
      }
    }
  }
  return {out, FormatText(out, kMaxIoMessage, LoadStringEntry(kIoErrorFormatId),
                          {code})};
}

void RaisePendingIoCode() {
  int& pending = PendingIoCode();
  const int code = pending;
  pending = 0;
  char text[kMaxIoMessage];
  EInOutError failure(IoMessage(code, text), code);
  failure.SetLocation(__builtin_return_address(0));
  throw failure;
}

}  // namespace recodex
