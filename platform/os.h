// The one interface through which the program reaches the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/decoder.h"
#include "platform/io_codes.h"

namespace recodex {

class CodePage;

/// A system handle: a file descriptor on POSIX, a HANDLE on Windows.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

/// A file that a run writes in a Folder, beside the one it is to replace.
/// No other run can find, remove or rename it, and an interrupted run
/// (SIGINT, SIGTERM, SIGHUP on POSIX) leaves nothing of it. Destroyed
/// without Keep, it is discarded.
class TempFile {
 public:
  virtual ~TempFile() = default;

  /// Puts the file, written, on the disk and with its writing handle
  /// closed, in the place of the entry `name` of its folder in one atomic
  /// step, keeping what the system keeps of the replaced file. On failure
  /// the file is discarded and the entry stays as it was.
  virtual IoCode Keep(const std::string& name) = 0;

  /// Removes the file unless Keep has put it in place; never a file that
  /// another run made.
  virtual void Discard() = 0;

  /// Where its data was put on the disk by a SyncRound, Keep leaves the
  /// new entry to be made durable by the round's next Sync instead of
  /// waiting for the disk itself.
  virtual void DeferFolderSync() {}
  /// Keep leaves the file it replaces to be freed on a thread of the
  /// process, where the system frees a file with waits for the disk (POSIX:
  /// its blocks given back), so that a batch goes on meanwhile.
  virtual void FreeReplacedBehind() {}
  /// A handle on the file that a SyncRound syncs by (kNoHandle: none).
  virtual Handle SyncHandle() const { return kNoHandle; }
};

/// Temporary files whose data goes to the disk together, with one wait for
/// the disk for all of them instead of one each (POSIX: a sync of each file
/// system they are on); then, after their Keep, their new entries.
class SyncRound {
 public:
  virtual ~SyncRound() = default;
  /// Adds `temp`, written and closed, whose data the next Sync puts on the
  /// disk.
  virtual IoCode Add(TempFile& temp) = 0;
  /// Waits until all that was written to the files added, and the entries
  /// made since, is on the disk.
  virtual IoCode Sync() = 0;
};

/// What a path names, its links followed.
enum class PathKind {
  kNothing,  // no entry of that name (or no folder on the way)
  kRegular,  // a regular file
  kFolder,
  kOther,  // a device, FIFO or anything else, or what can't be told
};

/// An entry of a folder as a walk meets it: a symbolic link (on Windows a
/// reparse point) is told as such, never followed.
struct FolderEntry {
  enum class Kind { kFile, kFolder, kLink, kOther };
  std::string name;
  Kind kind = Kind::kOther;
};

/// The folder of a destination, opened once: the checks of the file in it
/// and the temporary file that replaces it are all made in the folder it
/// reaches, whatever becomes of its path meanwhile (POSIX: the *at calls on
/// its descriptor). Names are entries of the folder: no separator.
class Folder {
 public:
  virtual ~Folder() = default;

  /// What the entry `name` is, its links followed.
  virtual PathKind KindOf(const std::string& name) = 0;

  /// Success when the user may replace the entry with a new file: a
  /// regular file that may be written; else 5.
  virtual IoCode CheckReplaceable(const std::string& name) = 0;

  /// Opens the entry for reading, as Os::OpenRead opens a path: an in-place
  /// run's source, or a file replaced, for its metadata.
  virtual IoCode OpenRead(const std::string& name, Handle* handle) = 0;

  /// Whether the entry, not followed if a link, is the file `handle` is
  /// open on; nullopt when the system can't tell.
  virtual std::optional<bool> Holds(const std::string& name, Handle handle) = 0;

  /// Creates a temporary file in the folder, named after `pattern` (an
  /// entry's name whose extension is the temporary one) where it gets a
  /// name, to take an entry's place later: `*temp` owns it, `*handle` is
  /// open on it for writing and belongs to the caller. Once in place it has
  /// the owner, group, permissions, ACL and extended attributes of `like`,
  /// which must be open on a regular file (else 5), as far as the user may
  /// give them; where keeping less would open the file to more users, 5 and
  /// nothing is left. With `like` kNoHandle it gets what a new file would
  /// get.
  virtual IoCode CreateTemp(const std::string& pattern, Handle like,
                            std::unique_ptr<TempFile>* temp,
                            Handle* handle) = 0;
};

/// What the system says a handle is (the answer of GetFileType).
enum class FileType {
  kUnknown = 0,  // the type could not be told
  kDisk,
  kChar,  // a terminal or another character device: written out at once
  kPipe,
};

/// Every operation that can fail gives an IoCode: 0 or a Windows system error
/// code (ERROR_FILE_NOT_FOUND = 2, ...), whatever the platform.
/// It is passed to whatever reaches the system (the files, the run, the
/// report), so that a test can put a failing or counting one in its place.
/// Several runs may use one Os at once, each on its own thread with its own
/// handles. Read, Write, StartWriteOut and Sync may also be called on a
/// file's own threads, for a handle that the run's thread does not use
/// meanwhile (a text file's reads ahead or writes behind, and the syncs of
/// a file written behind, which a second thread makes while its writes go
/// on).
class Os {
 public:
  virtual ~Os() = default;

  /// Opens an existing file for reading. Others may still read it.
  virtual IoCode OpenRead(const std::string& path, Handle* handle) = 0;

  /// Creates or empties a file for writing. Never empties a file that is
  /// open for reading through this object (32, the file left untouched).
  virtual IoCode OpenWrite(const std::string& path, Handle* handle) = 0;

  /// Opens the folder that holds the last name of `path` (the current one
  /// where it has no folder).
  virtual IoCode OpenFolder(const std::string& path,
                            std::unique_ptr<Folder>* folder) = 0;

  /// Reads up to `size` bytes; `*got` is 0 at the end of the data, which a
  /// pipe whose writer has gone also is.
  virtual IoCode Read(Handle handle, char* buffer, std::size_t size,
                      std::size_t* got) = 0;

  /// Writes all `size` bytes.
  virtual IoCode Write(Handle handle, const char* data, std::size_t size) = 0;

  /// Moves the reading position of a disk file back to its start.
  virtual IoCode Rewind(Handle handle) = 0;

  /// Empties a disk file open for writing and puts its position at its
  /// start.
  virtual IoCode Empty(Handle handle) = 0;

  /// Starts putting `size` bytes written from `offset` on the disk and
  /// returns without waiting for it, so that the disk works while the run
  /// goes on; Sync still waits for all of it. Where the system has no such
  /// call, or the file can't take it, it does nothing.
  virtual IoCode StartWriteOut(Handle handle, std::uint64_t offset,
                               std::uint64_t size) = 0;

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

  /// Whether two handles are open on the same file; nullopt when the system
  /// can't tell.
  virtual std::optional<bool> AreSameFile(Handle a, Handle b) = 0;

  /// The size of the regular file the handle is open on, or nullopt for
  /// anything else.
  virtual std::optional<std::uint64_t> SizeOf(Handle handle) = 0;

  /// Milliseconds from some fixed start, never going back.
  virtual std::uint64_t Milliseconds() = 0;

  /// The processors the process may run on.
  virtual unsigned Processors() = 0;

  /// The value of the environment variable `name`, if it is set.
  virtual std::optional<std::string> Variable(const std::string& name) = 0;

  /// Writes to standard error; failures are not looked at.
  virtual void WriteStdError(const char* data, std::size_t size) = 0;

  /// What `path` names.
  virtual PathKind KindOf(const std::string& path) = 0;

  /// `path` with its symbolic links followed (itself when that fails).
  virtual std::string RealPath(const std::string& path) = 0;

  /// The file `path` names, for the folder that holds it: where its last
  /// part is a symbolic link, the file at the link's end (RealPath); else
  /// `path` itself, whose folders the system follows as it opens them.
  virtual std::string FileNamed(const std::string& path) {
    return RealPath(path);
  }

  /// The entries of the folder `path` ("." and ".." left out), in the
  /// order the system gives them.
  virtual IoCode ListFolder(const std::string& path,
                            std::vector<FolderEntry>* entries) = 0;

  /// A round of temporary files synced together; none where the system
  /// syncs a file only by itself (Windows), and each file is synced alone.
  virtual std::unique_ptr<SyncRound> NewSyncRound() { return nullptr; }

  /// How many files the process may have open at once, where the system
  /// sets a limit that a batch may meet (POSIX: the soft limit on file
  /// descriptors); nullopt where it sets none.
  virtual std::optional<std::size_t> MostOpenFiles() { return std::nullopt; }
};

/// Start-up work of the platform, before any other call: on POSIX a closed
/// pipe becomes an error code instead of a signal that kills the process.
void PreparePlatform();

/// Keeps the signals that end a run (POSIX: SIGINT, SIGTERM, SIGHUP) off
/// the calling thread for good, so that they reach the run's thread, which
/// holds them back while it makes a temporary file's name and records it
/// for their handler: a file's own threads call it first. Nothing on
/// Windows.
void KeepRunSignalsAway();

/// The most bytes of the run's last words (SetLastWords).
inline constexpr std::size_t kLastWordsSize = 160;

/// Sets the line (at most kLastWordsSize bytes, ended as it should be)
/// that the run writes to standard error when a signal ends it, after its
/// temporary files are removed: a batch's counts so far; empty for none.
/// Any thread may call it. Nothing on Windows.
void SetLastWords(std::string_view line);

/// How many processors the process may run on (at least 1).
unsigned UsableProcessors();

/// The real operating system.
Os& SystemOs();

/// The command line as one string where the system keeps it so, to be split
/// by the program; nullopt where the parameters arrive split (argv).
std::optional<std::string> WholeCommandLine();

/// True where the parameters arrive as the shell split them, with the quotes
/// the user typed already removed (POSIX): a name or value is then taken
/// exactly as it comes. False where the program splits the whole command
/// line itself (Windows), and takes one apostrophe off each end of a value,
/// as a user of its command prompt quotes one.
bool ParamsComeFromTheShell();

/// The last name of `path`: what follows its last separator.
std::string_view NameOf(std::string_view path);

/// Bytes that end the search for a file name extension, and a path's
/// folder: "/" on POSIX; "\\", "/" and ":" on Windows.
bool IsPathSeparator(char c);

/// The longest start of `name`, at most `size` bytes, that ends between
/// two characters of UTF-8, which file names are held in (on Windows
/// converted to and from the system's UTF-16).
std::size_t CutBetweenCharacters(std::string_view name, std::size_t size);

/// A name for a temporary file unique to a run: `pattern`'s folder and
/// stem, ".", 12 hexadecimal digits of `unique` and `pattern`'s
/// extension, so that a leftover is recognisable. The stem is cut, between
/// characters, where the name would be longer than a file name may be.
std::string UniqueTempName(const std::string& pattern, std::uint64_t unique);

/// A file name as the console lines show it: on Windows in the ANSI code
/// page, a character it lacks as "?"; on POSIX as it is.
std::string ShownName(std::string_view name);

/// True where the file system ignores case, so paths are lower-cased.
bool PathsIgnoreCase();

/// True where a sync of a file on one thread lets writes to it on another
/// go on meanwhile (POSIX), so that a file written behind is synced in
/// steps as it goes; on Windows a sync holds up the handle's writes, and
/// the system's lazy writer writes the file out as it goes by itself.
bool SyncsBesideWrites();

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
