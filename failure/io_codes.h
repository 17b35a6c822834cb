// The I/O codes that the program stores and reports: Windows system codes.
#pragma once

namespace recodex {

inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorPathNotFound = 3;
inline constexpr int kErrorTooManyOpenFiles = 4;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorInvalidHandle = 6;
inline constexpr int kErrorNotEnoughMemory = 8;
inline constexpr int kErrorNotSameDevice = 17;
inline constexpr int kErrorSharingViolation = 32;
inline constexpr int kErrorFileExists = 80;
inline constexpr int kErrorInvalidParameter = 87;
/// The text-file layer's own code for a file or channel that won't open.
inline constexpr int kErrorFileNotOpen = 105;
inline constexpr int kErrorBrokenPipe = 109;
inline constexpr int kErrorDiskFull = 112;
inline constexpr int kErrorFileTooLarge = 223;
inline constexpr int kErrorNoData = 232;  // the pipe is being closed
inline constexpr int kErrorIoDevice = 1117;
inline constexpr int kErrorCantResolveFilename = 1921;
/// Bit 29 marks application-defined codes; carries an errno with no
/// Windows counterpart without colliding with a real code.
inline constexpr int kApplicationCodeBit = 1 << 29;

}  // namespace recodex
