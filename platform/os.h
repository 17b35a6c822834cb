// The one interface through which the program reaches the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "encoding/decoder.h"
#include "platform/io_codes.h"

namespace recodex {

class CodePage;

/// A system handle: a file descriptor on POSIX, a HANDLE on Windows.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

/// What the system says a handle is (the answer of GetFileType).
enum class FileType {
  kUnknown = 0,  // the type could not be told
  kDisk,
  kChar,  // a terminal or another character device: written out at once
  kPipe,
};

/// Every operation that can fail gives an IoCode: 0 or a Windows system error
/// code (ERROR_FILE_NOT_FOUND = 2, ...), whatever the platform.
/// Implementations are not thread-safe: the program has one thread.
class Os {
 public:
  virtual ~Os() = default;

  /// Opens an existing file for reading. Others may still read it.
  virtual IoCode OpenRead(const std::string& path, Handle* handle) = 0;

  /// Creates or empties a file for writing. Never empties a file that is
  /// open for reading through this object (32, the file left untouched).
  virtual IoCode OpenWrite(const std::string& path, Handle* handle) = 0;

  /// Creates the temporary file of an in-place run for `source`, the open
  /// input, which must be a regular file (else 5), in the folder of
  /// `pattern` (the source's real path with the extension ".~tm"). No
  /// other run can find, remove or rename it: it is unnamed where the
  /// system allows that, else it has a name unique to this run made from
  /// the pattern (kept within the system's limit on names). It gets the
  /// source's owner, group, mode and extended attributes where the user may
  /// give them; what can't be kept without opening the file to more users
  /// gives 5. One temporary file at a time: this discards an earlier one.
  virtual IoCode CreateTemp(const std::string& pattern, Handle source,
                            Handle* handle) = 0;

  /// Reads up to `size` bytes; `*got` is 0 at the end of the data.
  virtual IoCode Read(Handle handle, char* buffer, std::size_t size,
                      std::size_t* got) = 0;

  /// Writes all `size` bytes.
  virtual IoCode Write(Handle handle, const char* data, std::size_t size) = 0;

  /// Puts what was written to the handle on the disk.
  virtual IoCode Sync(Handle handle) = 0;

  /// Closes the handle; it is gone even when this fails.
  virtual IoCode Close(Handle handle) = 0;

  virtual FileType TypeOf(Handle handle) = 0;

  /// The standard handles, or kNoHandle when the process lacks one.
  virtual Handle StdInput() = 0;
  virtual Handle StdOutput() = 0;
  virtual Handle StdError() = 0;

  /// Whether the handle is a terminal (a console on Windows).
  virtual bool IsTerminal(Handle handle) = 0;

  /// Whether `path` names the file, pipe or device that `handle` is open
  /// on; nullopt when the system can't tell (Wine can't for a standard
  /// handle that is a Unix file).
  virtual std::optional<bool> IsSameFile(const std::string& path,
                                         Handle handle) = 0;

  /// The size of the regular file the handle is open on, or nullopt for
  /// anything else.
  virtual std::optional<std::uint64_t> SizeOf(Handle handle) = 0;

  /// Milliseconds from some fixed start, never going back.
  virtual std::uint64_t Milliseconds() = 0;

  /// Writes to standard error; failures are not looked at.
  virtual void WriteStdError(const char* data, std::size_t size) = 0;

  /// Whether the source named on the command line is there: an entry of
  /// that name exists and is not a folder.
  virtual bool IsExistingFile(const std::string& path) = 0;

  /// Success when the user may replace the file at `path` with a new one:
  /// a regular file that may be written; else 5.
  virtual IoCode CheckReplaceable(const std::string& path) = 0;

  /// Puts the temporary file this object made, written and closed, in the
  /// place of `to` in one atomic step; on failure it is discarded and `to`
  /// stays as it was.
  virtual IoCode Replace(const std::string& to) = 0;

  /// Removes the temporary file this object made, unless it has replaced
  /// its source; never a file that this object did not make.
  virtual void DiscardTemp() = 0;

  /// `path` with its symbolic links followed (itself when that fails).
  virtual std::string RealPath(const std::string& path) = 0;

  /// Removes the file at `path`, which this run made or emptied, where it
  /// is a regular file; a link or anything else there stays as it is.
  virtual IoCode Remove(const std::string& path) = 0;
};

/// Start-up work of the platform, before any other call: on POSIX a closed
/// pipe becomes an error code instead of a signal that kills the process.
void PreparePlatform();

/// The real operating system.
Os& SystemOs();

/// The interface the program uses: the system unless a test put another in
/// its place with SetCurrentOs (nullptr restores the system).
Os& CurrentOs();
void SetCurrentOs(Os* os);

/// The command line as one string where the system keeps it so, to be split
/// by the program; nullopt where the parameters arrive split (argv).
std::optional<std::string> WholeCommandLine();

/// Bytes that end the search for a file name extension.
bool IsPathSeparator(char c);

/// True where the file system ignores case, so paths are lower-cased.
bool PathsIgnoreCase();

/// The code page that "Latin1" stands for on this system.
const CodePage& SystemCodePage();

/// The system's converter from the encoding an XML declaration names
/// (`label`, any case) to UTF-8, or null when the system has none for it
/// (POSIX: iconv; Windows: MultiByteToWideChar with the code page of that
/// name).
std::unique_ptr<Decoder> OpenSystemDecoder(const std::string& label);

/// The load base of the image holding `address`, and that image's file's
/// path in `path` (zero-ended, cut to fit `capacity` bytes). Asks for no
/// memory, so that the out-of-memory report can use it.
std::uintptr_t ImageOf(const void* address, char* path, std::size_t capacity);

}  // namespace recodex
