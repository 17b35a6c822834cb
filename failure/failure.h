// Failure objects, and Check, which raises one for a failed operation.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/io_codes.h"

namespace recodex {

/// Base of every failure the program raises. Holds its message in place, so
/// that making, copying and reporting a failure asks for no memory.
class Exception {
 public:
  static constexpr std::size_t kMaxMessage = 255;

  /// A longer message is cut to kMaxMessage bytes.
  explicit Exception(std::string_view message);
  virtual ~Exception() = default;

  /// The name the report shows.
  virtual const char* ClassName() const { return "Exception"; }

  std::string_view Message() const { return {message_, size_}; }

  /// Where the failure was detected: an address in the program's image.
  const void* Location() const { return location_; }
  void SetLocation(const void* location) { location_ = location; }

 private:
  char message_[kMaxMessage];
  std::size_t size_;
  const void* location_ = nullptr;
};

/// Which file of a run an operation was on, for the words after a
/// failure's report that name it.
enum class FileRole : unsigned char {
  kNone,
  kSource,       // the source, or standard input
  kDestination,  // the destination, its temporary file, or standard output
  kConsole,      // the console lines' channel
  kStdError,     // the lines a batch writes on standard error
  kList,         // the list of files that --files0-from names
};

/// A failed file or console operation.
class EInOutError : public Exception {
 public:
  EInOutError(std::string_view message, int code,
              IoCause cause = IoCause::kNone, FileRole role = FileRole::kNone)
      : Exception(message), code_(code), cause_(cause), role_(role) {}
  const char* ClassName() const override { return "EInOutError"; }
  int Code() const { return code_; }
  IoCause Cause() const { return cause_; }
  FileRole Role() const { return role_; }

 private:
  int code_;
  IoCause cause_;
  FileRole role_;
};

/// A character that the target encoding has no byte for, where the markup
/// takes no character reference either.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EConvertError"; }
};

/// Raises an EConvertError with `message`, located right after this call.
[[gnu::noinline, gnu::cold]] void RaiseConvertError(std::string_view message);

class EHeapException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EHeapException"; }
};

/// Memory that could not be had.
class EOutOfMemory : public EHeapException {
 public:
  EOutOfMemory() : EHeapException("Out of memory") {}
  const char* ClassName() const override { return "EOutOfMemory"; }
};

/// The message of an I/O code: the string table's text for 2, 3, 4 and 5,
/// else "I/O error N" written to `out`, which has room for kMaxIoMessage
/// bytes.
inline constexpr std::size_t kMaxIoMessage = 64;
std::string_view IoMessage(int code, char* out);

/// Raises the EInOutError of `code` on the file of `role`, located at the
/// return address of this call: right after the Check that called it. Not
/// inlined and not marked noreturn, so that every check site keeps a call
/// of its own that the compiler won't merge with another.
[[gnu::noinline, gnu::cold]] void RaiseIoCode(IoCode code, FileRole role);

/// Returns when `code` is success; otherwise raises its EInOutError on the
/// file of `role`, located at this check. It follows every file and console
/// operation, so it is inline and costs a test when nothing failed.
[[gnu::always_inline]] inline void Check(IoCode code,
                                         FileRole role = FileRole::kNone) {
  if (code.failed()) [[unlikely]]
    RaiseIoCode(code, role);
}

}  // namespace recodex
