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
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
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
  IoCode Keep(const std::string& path) override {
    return os_.KeepTemp(*real_, path);
  }
  void Discard() override { real_->Discard(); }

  std::unique_ptr<TempFile> real_;

 private:
  CapturingOs& os_;
};

}  // namespace

IoCode CapturingOs::CreateTemp(const std::string& pattern, Handle like,
                               std::unique_ptr<TempFile>* temp,
                               Handle* handle) {
  // Made first: a request for memory that fails after the file is made
  // would leave it open, and so in the folder on Windows.
  auto hooked = std::make_unique<HookedTempFile>(*this);
  IoCode code = SystemOs().CreateTemp(pattern, like, &hooked->real_, handle);
  if (!code.failed()) *temp = std::move(hooked);
  return code;
}

std::string MaskLocation(const std::string& report) {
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
  const std::string end =
      " (" + message.substr(0, message.size() - 1) + ")\r\n";
  for (const std::string& file : files) {
    const std::string start = "recodex: " + StoredPath(file) + ": ";
    if (words.starts_with(start) && words.ends_with(end) &&
        words.find('\n') + 1 == words.size() &&
        words.size() > start.size() + end.size()) {
      return true;
    }
  }
  return false;
}

}  // namespace recodex::testing
