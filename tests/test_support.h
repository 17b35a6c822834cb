// Helpers shared by the tests: a scratch folder, whole-file access, and an
// Os that captures standard output and standard error.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"

namespace recodex {

/// Shows a code as its number in test failures.
inline void PrintTo(IoCode code, std::ostream* os) { *os << code.value(); }

}  // namespace recodex

namespace recodex::testing {

/// True on a POSIX system: symbolic links, permission bits and /dev/full
/// are there to test with.
bool IsPosix();

/// The name a failure report gives the test program `base`.
std::string ModuleName(const std::string& base);

/// `path` as the program stores it: lower-cased where paths ignore case.
std::string StoredPath(const std::string& path);

/// Makes a fresh folder in SetUp and removes it in TearDown.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// A path inside the folder.
  std::string Path(const std::string& name) const;

  std::filesystem::path dir_;
};

std::string ReadFile(const std::string& path);
/// The names in `folder` that end with ".~tm": temporary files left behind.
std::vector<std::string> TempFilesIn(const std::filesystem::path& folder);
void WriteFile(const std::string& path, const std::string& bytes);

/// The real system, except that standard output and standard error are
/// strings, and have the types a test gives them.
class CapturingOs : public Os {
 public:
  static constexpr Handle kStdOut = 1 << 20;
  static constexpr Handle kStdErr = kStdOut + 2;

  IoCode OpenRead(const std::string& path, Handle* handle) override {
    return SystemOs().OpenRead(path, handle);
  }
  IoCode OpenWrite(const std::string& path, Handle* handle) override {
    return SystemOs().OpenWrite(path, handle);
  }
  /// The system's folder, whose checks, reads and temporary files go
  /// through the hooks below.
  IoCode OpenFolder(const std::string& path,
                    std::unique_ptr<Folder>* folder) override;
  /// Where a test double steps in on a call to a destination's folder.
  virtual IoCode CheckReplaceable(Folder& folder, const std::string& name) {
    return folder.CheckReplaceable(name);
  }
  virtual IoCode OpenReadIn(Folder& folder, const std::string& name,
                            Handle* handle) {
    return folder.OpenRead(name, handle);
  }
  /// The system's temporary file, whose Keep goes through KeepTemp.
  virtual IoCode CreateTemp(Folder& folder, const std::string& pattern,
                            Handle like, std::unique_ptr<TempFile>* temp,
                            Handle* handle);
  /// Where a test double steps in before the temporary file is kept.
  virtual IoCode KeepTemp(TempFile& temp, const std::string& name) {
    return temp.Keep(name);
  }
  IoCode Read(Handle handle, char* buffer, std::size_t size,
              std::size_t* got) override {
    return SystemOs().Read(handle, buffer, size, got);
  }
  IoCode Write(Handle handle, const char* data, std::size_t size) override;
  IoCode StartWriteOut(Handle handle, std::uint64_t offset,
                       std::uint64_t size) override {
    return SystemOs().StartWriteOut(handle, offset, size);
  }
  IoCode Sync(Handle handle) override { return SystemOs().Sync(handle); }
  IoCode Close(Handle handle) override { return SystemOs().Close(handle); }
  FileType TypeOf(Handle handle) override {
    if (handle == kStdOut) return stdout_type;
    if (handle == kStdErr) return stderr_type;
    return SystemOs().TypeOf(handle);
  }
  IoCode Rewind(Handle handle) override { return SystemOs().Rewind(handle); }
  IoCode Empty(Handle handle) override { return SystemOs().Empty(handle); }
  Handle StdInput() override { return SystemOs().StdInput(); }
  Handle StdOutput() override { return kStdOut; }
  Handle StdError() override { return kStdErr; }
  bool IsTerminal(Handle handle) override {
    if (handle == kStdOut) {
      return stdout_type == FileType::kChar && stdout_is_terminal;
    }
    if (handle == kStdErr) return stderr_type == FileType::kChar;
    return SystemOs().IsTerminal(handle);
  }
  std::optional<bool> IsSameFile(const std::string& path,
                                 Handle handle) override {
    if (handle == kStdOut || handle == kStdErr) return false;
    return SystemOs().IsSameFile(path, handle);
  }
  std::optional<bool> AreSameFile(Handle a, Handle b) override {
    if (a == kStdOut || b == kStdOut || a == kStdErr || b == kStdErr) {
      return a == b;
    }
    return SystemOs().AreSameFile(a, b);
  }
  std::optional<std::uint64_t> SizeOf(Handle handle) override {
    return SystemOs().SizeOf(handle);
  }
  std::uint64_t Milliseconds() override { return milliseconds; }
  unsigned Processors() override { return SystemOs().Processors(); }
  // The environment of the run: only what a test sets.
  std::optional<std::string> Variable(const std::string& name) override {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  }
  void WriteStdError(const char* data, std::size_t size) override {
    std_error.append(data, size);
  }
  PathKind KindOf(const std::string& path) override {
    return SystemOs().KindOf(path);
  }
  IoCode ListFolder(const std::string& path,
                    std::vector<FolderEntry>* entries) override {
    return SystemOs().ListFolder(path, entries);
  }
  std::string RealPath(const std::string& path) override {
    return SystemOs().RealPath(path);
  }
  std::string FileNamed(const std::string& path) override {
    return SystemOs().FileNamed(path);
  }
  std::unique_ptr<SyncRound> NewSyncRound() override {
    return SystemOs().NewSyncRound();
  }
  std::optional<std::size_t> MostOpenFiles() override {
    return SystemOs().MostOpenFiles();
  }

  FileType stdout_type = FileType::kDisk;
  bool stdout_is_terminal = true;  // when a character device
  FileType stderr_type = FileType::kDisk;
  IoCode stdout_write_error;  // returned by every write to standard output
  std::string std_output;
  std::vector<std::size_t> stdout_writes;  // the size of each write
  std::string std_error;  // its handle's writes and WriteStdError's
  std::map<std::string, std::string> variables;  // what Variable gives
  std::uint64_t milliseconds = 0;                // the clock, set by the test
};

/// A CapturingOs that notes a read or a write made on another thread than
/// the run's (a file's own), and has `processors` processors.
class ThreadWatchingOs : public CapturingOs {
 public:
  IoCode Read(Handle handle, char* buffer, std::size_t size,
              std::size_t* got) override {
    if (std::this_thread::get_id() != runs_thread)
      read_off_the_runs_thread = true;
    Note();
    return CapturingOs::Read(handle, buffer, size, got);
  }
  IoCode Write(Handle handle, const char* data, std::size_t size) override {
    Note();
    return CapturingOs::Write(handle, data, size);
  }
  unsigned Processors() override { return processors; }

  unsigned processors = 2;
  /// The run's thread: the one that made the Os, unless a test says.
  std::atomic<std::thread::id> runs_thread = std::this_thread::get_id();
  std::atomic<bool> off_the_runs_thread = false;
  std::atomic<bool> read_off_the_runs_thread = false;

 private:
  void Note() {
    if (std::this_thread::get_id() != runs_thread) off_the_runs_thread = true;
  }
};

/// The failure report, with its location replaced by "XXXXXXXX", so that
/// tests don't depend on the build.
std::string MaskLocation(const std::string& report);

/// Whether `text` is the report of an EInOutError with `message` (which
/// ends with "."), of the module `module`, and then the one line in words
/// that names one of `files` with that message.
bool IsReportInWords(const std::string& text, const std::string& module,
                     const std::string& message,
                     const std::vector<std::string>& files);

}  // namespace recodex::testing
