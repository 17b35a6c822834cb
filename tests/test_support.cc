/*
 * Backs the tests with scratch folders, whole-file helpers, an Os double that can intercept file
 * operations, and checks on failure reports. Opening a folder through the double gives a wrapper
 * that holds the system's folder and sends replace checks, reads and temporary-file creation back
 * to the double's virtual hooks. Temporary files are wrapped in turn, so that keeping one passes
 * through a hook too. The wrappers refer to the double that made them, so it must outlive them.
 */
#include "tests/test_support.h"

#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "encoding/ascii.h"

namespace recodex::testing {

bool IsPosix() {
#ifdef _WIN32
  return false;
#else
  return true;
#endif
}

std::string ModuleName(const std::string& base) {
  return IsPosix() ? base : base + ".exe";
}

std::string StoredPath(const std::string& path) {
  return IsPosix() ? path : AsciiLower(path);
}

void TempDirTest::SetUp() {
  std::random_device random;
  dir_ = std::filesystem::temp_directory_path() /
         ("recodex-test-" + std::to_string(random()));
  std::filesystem::create_directories(dir_);
}

void TempDirTest::TearDown() {
  // The error_code overloads report a failure here instead of throwing, and nothing reads it.
  std::error_code ignored;
  // Tests may leave read-only files; the folder must go all the same.
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(dir_, ignored)) {
    std::filesystem::permissions(entry.path(),
                                 std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(dir_, ignored);
}

std::string TempDirTest::Path(const std::string& name) const {
  return (dir_ / name).string();
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps "\r\n" and 0x1A bytes as they are on Windows, so tests can compare exact
  // bytes.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // A missing file and an empty one both give an empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> TempFilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".~tm")) names.push_back(name);
  }
  return names;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

IoCode CapturingOs::Write(Handle handle, const char* data, std::size_t size) {
  if (handle == kStdErr) {
    std_error.append(data, size);
    return kSuccess;
  }
  if (handle != kStdOut) return SystemOs().Write(handle, data, size);
  // The size is noted before the error is returned, so a failed write counts in stdout_writes but
  // adds nothing to std_output.
  stdout_writes.push_back(size);
  if (stdout_write_error.failed()) return stdout_write_error;
  std_output.append(data, size);
  return kSuccess;
}

namespace {

// The system's temporary file, kept through the test double's KeepTemp.
class HookedTempFile final : public TempFile {
 public:
  explicit HookedTempFile(CapturingOs& os) : os_(os) {}
  IoCode Keep(const std::string& name) override {
    // Hands over the wrapped file, not this wrapper: the default KeepTemp calls Keep on what it
    // gets, and would come back here without end.
    return os_.KeepTemp(*real_, name);
  }
  void Discard() override { real_->Discard(); }
  void DeferFolderSync() override { real_->DeferFolderSync(); }
  void FreeReplacedBehind() override { real_->FreeReplacedBehind(); }
  Handle SyncHandle() const override { return real_->SyncHandle(); }

  // Public so that CapturingOs::CreateTemp can fill it in; the methods above dereference it
  // unchecked.
  std::unique_ptr<TempFile> real_;

 private:
  CapturingOs& os_;
};

// The system's folder, reached through the test double's hooks.
class HookedFolder final : public Folder {
 public:
  explicit HookedFolder(CapturingOs& os) : os_(os) {}
  PathKind KindOf(const std::string& name) override {
    return real_->KindOf(name);
  }
  IoCode CheckReplaceable(const std::string& name) override {
    return os_.CheckReplaceable(*real_, name);
  }
  IoCode OpenRead(const std::string& name, Handle* handle) override {
    return os_.OpenReadIn(*real_, name, handle);
  }
  std::optional<bool> Holds(const std::string& name, Handle handle) override {
    return real_->Holds(name, handle);
  }
  IoCode CreateTemp(const std::string& pattern, Handle like,
                    std::unique_ptr<TempFile>* temp, Handle* handle) override {
    // The hook gets the system's folder and wraps the new file itself, so its Keep is hooked as
    // well.
    return os_.CreateTemp(*real_, pattern, like, temp, handle);
  }

  std::unique_ptr<Folder> real_;

 private:
  CapturingOs& os_;
};

}  // namespace

IoCode CapturingOs::OpenFolder(const std::string& path,
                               std::unique_ptr<Folder>* folder) {
  auto hooked = std::make_unique<HookedFolder>(*this);
  IoCode code = SystemOs().OpenFolder(path, &hooked->real_);
  // On failure the caller's pointer is left as it was and the wrapper is dropped.
  if (!code.failed()) *folder = std::move(hooked);
  return code;
}

IoCode CapturingOs::CreateTemp(Folder& folder, const std::string& pattern,
                               Handle like, std::unique_ptr<TempFile>* temp,
                               Handle* handle) {
  // Made first: a request for memory that fails after the file is made
  // would leave it open, and so in the folder on Windows.
  auto hooked = std::make_unique<HookedTempFile>(*this);
  IoCode code = folder.CreateTemp(pattern, like, &hooked->real_, handle);
  if (!code.failed()) *temp = std::move(hooked);
  return code;
}

std::string MaskLocation(const std::string& report) {
  // Matches eight upper-case hex digits: " at 0040A1F3" is masked, " at 0040a1f3" is not.
  static const std::regex kLocation(" at [0-9A-F]{8}");
  return std::regex_replace(report, kLocation, " at XXXXXXXX");
}

bool IsReportInWords(const std::string& text, const std::string& module,
                     const std::string& message,
                     const std::vector<std::string>& files) {
  const std::string report = "Exception EInOutError in module " + module +
                             " at XXXXXXXX.\r\n" + message + "\r\n\r\n";
  const std::string masked = MaskLocation(text);
  if (!masked.starts_with(report)) return false;
  const std::string words = masked.substr(report.size());
  // Drops the message's final full stop: "Disk full." becomes " (Disk full)\r\n".
  const std::string end =
      " (" + message.substr(0, message.size() - 1) + ")\r\n";
  for (const std::string& file : files) {
    const std::string start = "recodex: " + StoredPath(file) + ": ";
    // The first newline must be the last character, which allows one line only. The size test
    // demands text between the two ends: with file "a.txt" and "Disk full.", they take 16 and 14
    // characters, so the line needs at least 31.
    if (words.starts_with(start) && words.ends_with(end) &&
        words.find('\n') + 1 == words.size() &&
        words.size() > start.size() + end.size()) {
      return true;
    }
  }
  return false;
}

}  // namespace recodex::testing
