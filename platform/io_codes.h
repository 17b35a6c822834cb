// The result codes of operations that can fail: Windows system error codes,
// whatever the platform, so that the failure report reads the same
// everywhere.
#pragma once

namespace recodex {

/// Why an operation failed where its code alone does not say it, for the
/// words that follow a failure's report.
enum class IoCause : unsigned char {
  kNone,
  kFolder,        // a folder where a file was meant
  kReadOnly,      // a file that no one may write
  kNotRegular,    // a device, FIFO or socket where a regular file was meant
  kGroupNotKept,  // the temporary file could not be given the file's group
  kAclNotKept,    // nor its access list
  kIsTheInput,    // the file that standard input reads
  kIsTheSource,   // the source under another name
};

/// 0 for success, else the Windows system code of what went wrong, with
/// the cause where the system told more. A caller that drops one does not
/// compile (the build turns unused results into errors); the program passes
/// each to Check (failure/failure.h).
class [[nodiscard]] IoCode {
 public:
  constexpr IoCode() = default;
  constexpr explicit IoCode(int value, IoCause cause = IoCause::kNone)
      : value_(value), cause_(cause) {}

  constexpr int value() const { return value_; }
  constexpr IoCause cause() const { return cause_; }
  constexpr bool failed() const { return value_ != 0; }
  /// The same code, with what made it.
  constexpr IoCode Because(IoCause cause) const {
    return IoCode(value_, cause);
  }
  /// Codes are equal by their numbers: a cause only says more.
  friend constexpr bool operator==(IoCode a, IoCode b) {
    return a.value_ == b.value_;
  }

 private:
  int value_ = 0;
  IoCause cause_ = IoCause::kNone;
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
