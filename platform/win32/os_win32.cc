// Windows implementation of the platform interface: the Win32 calls that
// the program is specified by, with their own error codes. Only this folder
// may use them.
#include <cstring>
#include <vector>

#include "encoding/code_page.h"
#include "failure/io_codes.h"
#include "platform/os.h"
#include "platform/win32/windows_api.h"

namespace recodex {
namespace {

HANDLE ToHandle(Handle h) { return reinterpret_cast<HANDLE>(h); }
Handle FromHandle(HANDLE h) { return reinterpret_cast<Handle>(h); }

int LastError() { return static_cast<int>(GetLastError()); }

class Win32Os final : public Os {
 public:
  int OpenRead(const std::string& path, Handle* handle) override {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    *handle = FromHandle(h);
    return 0;
  }

  // Read sharing only: the open input can't be opened for writing (32).
  int OpenWrite(const std::string& path, Handle* handle) override {
    // What the system does for a read-only file; said here too, since an
    // emulation running as a privileged user may not.
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return ERROR_ACCESS_DENIED;
    }
    HANDLE h =
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    *handle = FromHandle(h);
    return 0;
  }

  int CreateTemp(const std::string& path, Handle, Handle* handle) override {
    // A stale entry goes first; the open input can't be deleted (32), so a
    // temporary path that names it removes nothing.
    if (!DeleteFileA(path.c_str())) {
      int code = LastError();
      if (code != ERROR_FILE_NOT_FOUND) return code;
    }
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    *handle = FromHandle(h);
    return 0;
  }

  int Read(Handle handle, char* buffer, std::size_t size,
           std::size_t* got) override {
    DWORD n = 0;
    BOOL ok = ReadFile(ToHandle(handle), buffer, static_cast<DWORD>(size), &n,
                       nullptr);
    *got = ok ? n : 0;
    return ok ? 0 : LastError();
  }

  int Write(Handle handle, const char* data, std::size_t size) override {
    while (size > 0) {
      DWORD n = 0;
      if (!WriteFile(ToHandle(handle), data, static_cast<DWORD>(size), &n,
                     nullptr)) {
        return LastError();
      }
      data += n;
      size -= n;
    }
    return 0;
  }

  int Sync(Handle handle) override {
    return FlushFileBuffers(ToHandle(handle)) ? 0 : LastError();
  }

  int Close(Handle handle) override {
    return CloseHandle(ToHandle(handle)) ? 0 : LastError();
  }

  FileType TypeOf(Handle handle) override {
    switch (GetFileType(ToHandle(handle))) {
      case FILE_TYPE_DISK:
        return FileType::kDisk;
      case FILE_TYPE_CHAR:
        return FileType::kChar;
      case FILE_TYPE_PIPE:
        return FileType::kPipe;
      default:
        return FileType::kUnknown;
    }
  }

  Handle StdOutput() override {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    return h == INVALID_HANDLE_VALUE || h == nullptr ? kNoHandle
                                                     : FromHandle(h);
  }

  // The report is in the ANSI code page; the console shows the OEM one.
  void WriteStdError(const char* data, std::size_t size) override {
    char oem[1024];
    if (size >= sizeof oem) size = sizeof oem - 1;
    std::memcpy(oem, data, size);
    oem[size] = '\0';
    CharToOemA(oem, oem);
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), oem, static_cast<DWORD>(size), &n,
              nullptr);
  }

  bool IsExistingFile(const std::string& path) override {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  int CheckReplaceable(const std::string& path) override {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
    return (attributes & FILE_ATTRIBUTE_READONLY) ? ERROR_ACCESS_DENIED : 0;
  }

  int Replace(const std::string& from, const std::string& to) override {
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : LastError();
  }
};

Os* current_os = nullptr;

// The ANSI code page of the thread's locale; before Windows 2000 the
// thread's code page could not be named, so it is read from the locale.
UINT AnsiCodePage() {
  DWORD version = GetVersion();
  const bool old = (version & 0x80000000u) != 0 || (version & 0xFF) <= 4;
  if (!old) return CP_THREAD_ACP;
  char digits[7] = {};
  GetLocaleInfoA(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE, digits,
                 sizeof digits);
  UINT value = 0;
  for (const char* p = digits; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;  // the system's default
    value = value * 10 + static_cast<UINT>(*p - '0');
  }
  return value;
}

}  // namespace

void PreparePlatform() {
  // Failures are reported on the console, never in a message box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

Os& SystemOs() {
  static Win32Os os;
  return os;
}

Os& CurrentOs() { return current_os != nullptr ? *current_os : SystemOs(); }

void SetCurrentOs(Os* os) { current_os = os; }

std::optional<std::string> WholeCommandLine() {
  return std::string(GetCommandLineA());
}

bool IsPathSeparator(char c) { return c == '\\' || c == ':'; }

bool PathsIgnoreCase() { return true; }

// The table of a single-byte code page, from the platform's own mapping.
// Bytes it can't map by themselves (lead bytes of a double-byte code page)
// keep their own value, so no byte is lost.
const CodePage& SystemCodePage() {
  static const CodePage page([] {
    const UINT code_page = AnsiCodePage();
    std::array<char16_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
      char byte = static_cast<char>(b);
      wchar_t unit = static_cast<wchar_t>(b);
      if (MultiByteToWideChar(code_page, 0, &byte, 1, &unit, 1) != 1) {
        unit = static_cast<wchar_t>(b);
      }
      table[b] = static_cast<char16_t>(unit);
    }
    // Two bytes must not share a code unit; the later keeps its own value.
    for (int b = 0; b < 256; ++b) {
      for (int a = 0; a < b; ++a) {
        if (table[a] == table[b]) table[b] = static_cast<char16_t>(b);
      }
    }
    return table;
  }());
  return page;
}

std::uintptr_t ImageOf(const void* address, char* path, std::size_t capacity) {
  if (capacity > 0) path[0] = '\0';
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(address, &info, sizeof info) == 0) return 0;
  DWORD n = GetModuleFileNameA(static_cast<HMODULE>(info.AllocationBase), path,
                               static_cast<DWORD>(capacity));
  if (capacity > 0 && n >= capacity) path[capacity - 1] = '\0';
  return reinterpret_cast<std::uintptr_t>(info.AllocationBase);
}

}  // namespace recodex
