// The result codes of operations that can fail: Windows system error codes,
// whatever the platform, so that the failure report reads the same
// everywhere.
#pragma once

namespace recodex {

/// 0 for success, else the Windows system code of what went wrong. A caller
/// that drops one does not compile (the build turns unused results into
/// errors); the program passes each to Check (failure/failure.h).
class [[nodiscard]] IoCode {
 public:
  constexpr IoCode() = default;
  constexpr explicit IoCode(int value) : value_(value) {}

  constexpr int value() const { return value_; }
  constexpr bool failed() const { return value_ != 0; }
  friend constexpr bool operator==(IoCode, IoCode) = default;

 private:
  int value_ = 0;
};

inline constexpr IoCode kSuccess{};
inline constexpr IoCode kErrorFileNotFound{2};
inline constexpr IoCode kErrorPathNotFound{3};
inline constexpr IoCode kErrorTooManyOpenFiles{4};
inline constexpr IoCode kErrorAccessDenied{5};
inline constexpr IoCode kErrorInvalidHandle{6};
inline constexpr IoCode kErrorNotEnoughMemory{8};
inline constexpr IoCode kErrorNotSameDevice{17};
inline constexpr IoCode kErrorSharingViolation{32};
inline constexpr IoCode kErrorFileExists{80};
inline constexpr IoCode kErrorInvalidParameter{87};
inline constexpr IoCode kErrorBrokenPipe{109};
inline constexpr IoCode kErrorDiskFull{112};
inline constexpr IoCode kErrorFileTooLarge{223};
inline constexpr IoCode kErrorNoData{232};  // the pipe is being closed
inline constexpr IoCode kErrorIoDevice{1117};
inline constexpr IoCode kErrorCantResolveFilename{1921};
/// Bit 29 marks application-defined codes; it carries an errno that has no
/// Windows counterpart without colliding with a real code.
inline constexpr int kApplicationCodeBit = 1 << 29;

}  // namespace recodex
