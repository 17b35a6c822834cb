/*
 * Turns an I/O code or a ready message into a failure object, stamps it with the caller's address
 * and throws it.
 */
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
  static constexpr struct {
    IoCode code;
    StringId text;
  } kMessages[] = {
      {kErrorFileNotFound, kFileNotFoundId},
      {kErrorPathNotFound, kInvalidFilenameId},
      {kErrorTooManyOpenFiles, kTooManyOpenFilesId},
      {kErrorAccessDenied, kAccessDeniedId},
  };
  for (const auto& m : kMessages) {
    if (m.code.value() == code) {
      // An entry that can't be loaded falls through to the numbered form, so code 5 would read
      // "I/O error 5".
      if (const char* text = LoadStringEntry(m.text)) return text;
    }
  }
  return {out, FormatText(out, kMaxIoMessage, LoadStringEntry(kIoErrorFormatId),
                          {code})};
}

void RaiseIoCode(IoCode code, FileRole role) {
  // The message may be a view of this buffer, which dies with the throw; the failure's constructor
  // copies the bytes first.
  char text[kMaxIoMessage];
  EInOutError failure(IoMessage(code.value(), text), code.value(), code.cause(),
                      role);
  failure.SetLocation(__builtin_return_address(0));
  throw failure;
}

void RaiseConvertError(std::string_view message) {
  EConvertError failure(message);
  failure.SetLocation(__builtin_return_address(0));
  throw failure;
}

}  // namespace recodex
