// Windows implementation of the platform interface: each operation is one
// or two Win32 calls, and their own error codes are the program's. Only
// this folder may use the Win32 API.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/code_page.h"
#include "encoding/utf8.h"
#include "platform/io_codes.h"
#include "platform/os.h"
#include "platform/win32/windows_api.h"

namespace recodex {
namespace {

HANDLE ToHandle(Handle h) { return reinterpret_cast<HANDLE>(h); }
Handle FromHandle(HANDLE h) { return reinterpret_cast<Handle>(h); }

IoCode LastError() { return IoCode(static_cast<int>(GetLastError())); }

// Names are UTF-8 inside the program and reach the system as UTF-16
// through the wide calls, so that every name the file system holds works,
// whatever the ANSI code page.
std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
  return wide;
}

// `size` units of `wide` in `code_page`; a character it lacks becomes
// `missing` where the code page takes one (not UTF-8).
std::string Narrow(const wchar_t* wide, int size, UINT code_page,
                   const char* missing) {
  if (size <= 0) return {};
  const int n = WideCharToMultiByte(code_page, 0, wide, size, nullptr, 0,
                                    missing, nullptr);
  std::string narrow(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(code_page, 0, wide, size, narrow.data(), n, missing,
                      nullptr);
  return narrow;
}

// A folder opened as a file is access denied: said so.
IoCode WithFolderCause(IoCode code, const std::string& path) {
  if (code != kErrorAccessDenied) return code;
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
                 (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
             ? code.Because(IoCause::kFolder)
             : code;
}

// Writes every byte, over as many calls as the system takes; a call that
// writes nothing and says no error is a failure too, never a loop.
IoCode WriteAll(HANDLE handle, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD piece =
        static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(handle, data, piece, &n, nullptr)) return LastError();
    if (n == 0) return IoCode(ERROR_WRITE_FAULT);
    data += n;
    size -= n;
  }
  return kSuccess;
}

// A standard handle, or kNoHandle when the process was started without it.
Handle Standard(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h == INVALID_HANDLE_VALUE || h == nullptr ? kNoHandle : FromHandle(h);
}

// The temporary file has a name unique to this run, so that no other run
// opens, removes or renames it; delete sharing lets a failed run remove it
// while it is still open. It lives in the folder of `prefix`, the folder's
// path up to its last separator.
class Win32TempFile final : public TempFile {
 public:
  explicit Win32TempFile(std::string prefix) : prefix_(std::move(prefix)) {}
  ~Win32TempFile() override { Discard(); }

  IoCode Create(const std::string& name_pattern, Handle* handle) {
    const std::string pattern = prefix_ + name_pattern;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      const std::uint64_t unique =
          (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
          GetTickCount64() ^ (static_cast<std::uint64_t>(attempt) << 48);
      std::wstring name = Wide(UniqueTempName(pattern, unique));
      HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        name_ = std::move(name);
        *handle = FromHandle(h);
        return kSuccess;
      }
      const IoCode code = LastError();
      if (code != kErrorFileExists && code != IoCode(ERROR_ALREADY_EXISTS)) {
        return code;
      }
    }
    return kErrorFileExists;
  }

  // ReplaceFileW keeps the replaced file's attributes and security; a
  // file that is not there yet is a move.
  IoCode Keep(const std::string& entry) override {
    if (name_.empty()) return kErrorInvalidHandle;
    const std::wstring path = Wide(prefix_ + entry);
    const bool replaced =
        GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES
            ? MoveFileExW(name_.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)
            : ReplaceFileW(path.c_str(), name_.c_str(), nullptr,
                           REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    if (!replaced) {
      const IoCode code = LastError();
      Discard();
      return code;
    }
    name_.clear();
    return kSuccess;
  }

  // Asks for no memory: it runs as the file is destroyed.
  void Discard() override {
    if (!name_.empty()) DeleteFileW(name_.c_str());
    name_.clear();
  }

 private:
  std::string prefix_;
  std::wstring name_;
};

IoCode OpenForReading(const std::string& path, Handle* handle) {
  HANDLE h =
      CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return WithFolderCause(LastError(), path);
  *handle = FromHandle(h);
  return kSuccess;
}

PathKind KindOfPath(const std::string& path) {
  HANDLE h =
      CreateFileW(Wide(path).c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? PathKind::kNothing
               : PathKind::kOther;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool disk = GetFileType(h) == FILE_TYPE_DISK &&
                    GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!disk) return PathKind::kOther;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
             ? PathKind::kFolder
             : PathKind::kRegular;
}

// Whether two handles are on one file: by the volume and the file's index;
// where Wine answers only the file's identifier (for a handle inherited on
// a Unix file, with the volume as 0), by that; nullopt where neither tells.
std::optional<bool> HandlesAreOneFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  if (GetFileInformationByHandle(a, &first) == 0 ||
      GetFileInformationByHandle(b, &second) == 0) {
    FILE_ID_INFO first_id{}, second_id{};
    if (GetFileInformationByHandleEx(a, FileIdInfo, &first_id,
                                     sizeof first_id) == 0 ||
        GetFileInformationByHandleEx(b, FileIdInfo, &second_id,
                                     sizeof second_id) == 0) {
      return std::nullopt;
    }
    const bool same_id = std::memcmp(&first_id.FileId, &second_id.FileId,
                                     sizeof first_id.FileId) == 0;
    if (!same_id) return false;
    if (first_id.VolumeSerialNumber != second_id.VolumeSerialNumber) {
      return std::nullopt;
    }
    return true;
  }
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

std::optional<bool> PathIsHandlesFile(const std::string& path, Handle handle) {
  BY_HANDLE_FILE_INFORMATION open{};
  // A pipe or a console is no file that a path opens for writing.
  if (GetFileInformationByHandle(ToHandle(handle), &open) == 0 &&
      GetFileType(ToHandle(handle)) != FILE_TYPE_DISK) {
    return false;
  }
  HANDLE named =
      CreateFileW(Wide(path).c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  const std::optional<bool> same = HandlesAreOneFile(named, ToHandle(handle));
  CloseHandle(named);
  return same;
}

// Windows has no calls relative to a folder's handle for all that a run
// needs (ReplaceFile, which keeps the replaced file's attributes and
// security, takes paths only): the folder is held open without delete
// sharing instead, so that it can't be renamed or removed while the run
// writes in it, and its entries are reached by its path.
class Win32Folder final : public Folder {
 public:
  Win32Folder(std::string prefix, HANDLE held)
      : prefix_(std::move(prefix)), held_(held) {}
  ~Win32Folder() override {
    if (held_ != nullptr) CloseHandle(held_);
  }
  Win32Folder(const Win32Folder&) = delete;
  Win32Folder& operator=(const Win32Folder&) = delete;

  PathKind KindOf(const std::string& name) override {
    return KindOfPath(prefix_ + name);
  }

  IoCode CheckReplaceable(const std::string& name) override {
    const std::string path = prefix_ + name;
    DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return kErrorAccessDenied.Because(IoCause::kFolder);
    }
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
      return kErrorAccessDenied.Because(IoCause::kNotRegular);
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return kErrorAccessDenied.Because(IoCause::kReadOnly);
    }
    return kSuccess;
  }

  IoCode OpenRead(const std::string& name, Handle* handle) override {
    return OpenForReading(prefix_ + name, handle);
  }

  std::optional<bool> Holds(const std::string& name, Handle handle) override {
    return PathIsHandlesFile(prefix_ + name, handle);
  }

  IoCode CreateTemp(const std::string& pattern, Handle like,
                    std::unique_ptr<TempFile>* temp, Handle* handle) override {
    if (like != kNoHandle && GetFileType(ToHandle(like)) != FILE_TYPE_DISK) {
      return kErrorAccessDenied.Because(IoCause::kNotRegular);
    }
    // Made before the file, so that a failed request for memory leaves none.
    auto made = std::make_unique<Win32TempFile>(prefix_);
    if (IoCode code = made->Create(pattern, handle); code.failed()) {
      return code;
    }
    *temp = std::move(made);
    return kSuccess;
  }

 private:
  std::string prefix_;
  HANDLE held_;  // null where the folder could not be held
};

class Win32Os final : public Os {
 public:
  IoCode OpenRead(const std::string& path, Handle* handle) override {
    return OpenForReading(path, handle);
  }

  // Read sharing only: the open input can't be opened for writing (32).
  IoCode OpenWrite(const std::string& path, Handle* handle) override {
    // What the system does for a read-only file; said here too, since an
    // emulation running as a privileged user may not.
    DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return kErrorAccessDenied.Because(IoCause::kReadOnly);
    }
    HANDLE h =
        CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return WithFolderCause(LastError(), path);
    *handle = FromHandle(h);
    return kSuccess;
  }

  IoCode OpenFolder(const std::string& path,
                    std::unique_ptr<Folder>* folder) override {
    const std::string prefix(path.substr(0, path.size() - NameOf(path).size()));
    const std::string self = prefix + ".";
    HANDLE held = CreateFileW(
        Wide(self).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
      const IoCode code = LastError();
      // A folder that may be written in but not listed is reached by its
      // path alone, as it can't be held.
      if (code == kErrorAccessDenied && KindOfPath(self) == PathKind::kFolder) {
        held = nullptr;
      } else {
        // A folder on the way that is missing, as an open for writing says.
        return code == kErrorFileNotFound ? kErrorPathNotFound : code;
      }
    }
    try {
      *folder = std::make_unique<Win32Folder>(prefix, held);
    } catch (...) {
      if (held != nullptr) CloseHandle(held);
      throw;
    }
    return kSuccess;
  }

  IoCode Read(Handle handle, char* buffer, std::size_t size,
              std::size_t* got) override {
    DWORD n = 0;
    BOOL ok = ReadFile(ToHandle(handle), buffer, static_cast<DWORD>(size), &n,
                       nullptr);
    *got = ok ? n : 0;
    // A broken pipe is how a pipe's writer says it is done.
    if (!ok && GetLastError() == ERROR_BROKEN_PIPE) return kSuccess;
    return ok ? kSuccess : LastError();
  }

  IoCode Write(Handle handle, const char* data, std::size_t size) override {
    return WriteAll(ToHandle(handle), data, size);
  }

  IoCode Rewind(Handle handle) override {
    LARGE_INTEGER start{};
    return SetFilePointerEx(ToHandle(handle), start, nullptr, FILE_BEGIN)
               ? kSuccess
               : LastError();
  }

  IoCode Empty(Handle handle) override {
    LARGE_INTEGER start{};
    return SetFilePointerEx(ToHandle(handle), start, nullptr, FILE_BEGIN) &&
                   SetEndOfFile(ToHandle(handle))
               ? kSuccess
               : LastError();
  }

  // Windows has no call that starts a file's write-out without waiting for
  // it: the system's lazy writer does it.
  IoCode StartWriteOut(Handle, std::uint64_t, std::uint64_t) override {
    return kSuccess;
  }

  IoCode Sync(Handle handle) override {
    return FlushFileBuffers(ToHandle(handle)) ? kSuccess : LastError();
  }

  IoCode Close(Handle handle) override {
    return CloseHandle(ToHandle(handle)) ? kSuccess : LastError();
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

  Handle StdInput() override { return Standard(STD_INPUT_HANDLE); }
  Handle StdOutput() override { return Standard(STD_OUTPUT_HANDLE); }
  Handle StdError() override { return Standard(STD_ERROR_HANDLE); }

  bool IsTerminal(Handle handle) override {
    DWORD mode = 0;
    return GetConsoleMode(ToHandle(handle), &mode) != 0;
  }

  std::optional<bool> IsSameFile(const std::string& path,
                                 Handle handle) override {
    return PathIsHandlesFile(path, handle);
  }

  std::optional<bool> AreSameFile(Handle a, Handle b) override {
    return HandlesAreOneFile(ToHandle(a), ToHandle(b));
  }

  std::optional<std::uint64_t> SizeOf(Handle handle) override {
    LARGE_INTEGER size{};
    if (GetFileType(ToHandle(handle)) != FILE_TYPE_DISK ||
        GetFileSizeEx(ToHandle(handle), &size) == 0) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  std::uint64_t Milliseconds() override { return GetTickCount64(); }

  std::optional<std::string> Variable(const std::string& name) override {
    const std::wstring wide_name = Wide(name);
    std::wstring value(64, L'\0');
    for (;;) {
      SetLastError(ERROR_SUCCESS);
      const DWORD size = GetEnvironmentVariableW(
          wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
      if (size == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
      }
      if (size < value.size()) {  // the length written, without its NUL
        return Narrow(value.data(), static_cast<int>(size), CP_UTF8, nullptr);
      }
      value.resize(size);  // the room it needs, its NUL included
    }
  }

  unsigned Processors() override {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
      return 1;
    }
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }

  // The report is in the ANSI code page; the console shows the OEM one.
  // Every byte is converted and written, a piece at a time: a report is
  // never cut short, not at its 1024th byte nor at a NUL.
  void WriteStdError(const char* data, std::size_t size) override {
    const HANDLE std_error = GetStdHandle(STD_ERROR_HANDLE);
    char oem[1024];
    while (size > 0) {
      const DWORD piece = static_cast<DWORD>(std::min(size, sizeof oem));
      CharToOemBuffA(data, oem, piece);
      if (WriteAll(std_error, oem, piece).failed()) return;
      data += piece;
      size -= piece;
    }
  }

  PathKind KindOf(const std::string& path) override { return KindOfPath(path); }

  IoCode ListFolder(const std::string& path,
                    std::vector<FolderEntry>* entries) override {
    std::string pattern = path;
    if (pattern.empty() || !IsPathSeparator(pattern.back())) pattern += '\\';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Wide(pattern + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
      return WithFolderCause(LastError(), path);
    IoCode code;
    do {
      const std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const DWORD attributes = found.dwFileAttributes;
      const FolderEntry::Kind kind =
          (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
              ? FolderEntry::Kind::kLink
          : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
              ? FolderEntry::Kind::kFolder
          : (attributes & FILE_ATTRIBUTE_DEVICE) != 0
              ? FolderEntry::Kind::kOther
              : FolderEntry::Kind::kFile;
      entries->push_back(
          {Narrow(name.data(), static_cast<int>(name.size()), CP_UTF8, nullptr),
           kind});
    } while (FindNextFileW(search, &found));
    if (GetLastError() != ERROR_NO_MORE_FILES) code = LastError();
    FindClose(search);
    return code;
  }

  // The full path: ReplaceFileW wants one (Wine fails a relative one).
  std::string RealPath(const std::string& path) override {
    wchar_t full[MAX_PATH];
    const DWORD n =
        GetFullPathNameW(Wide(path).c_str(), MAX_PATH, full, nullptr);
    return n == 0 || n >= MAX_PATH
               ? path
               : Narrow(full, static_cast<int>(n), CP_UTF8, nullptr);
  }
};

}  // namespace

void PreparePlatform() {
  // Failures are reported on the console, never in a message box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

Os& SystemOs() {
  static Win32Os os;
  return os;
}

// Windows ends a console program through its console's control handler,
// on a thread of its own: nothing to keep away.
void KeepRunSignalsAway() {}

void SetLastWords(std::string_view) {}

unsigned UsableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) &&
      process != 0) {
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

// In UTF-8, as every name is held.
std::optional<std::string> WholeCommandLine() {
  const wchar_t* line = GetCommandLineW();
  return Narrow(line, static_cast<int>(std::wcslen(line)), CP_UTF8, nullptr);
}

// The console lines are in the ANSI code page.
std::string ShownName(std::string_view name) {
  const std::wstring wide = Wide(name);
  return Narrow(wide.data(), static_cast<int>(wide.size()), CP_THREAD_ACP, "?");
}

bool ParamsComeFromTheShell() { return false; }

// Windows takes "/" for a separator as well as "\\"; ":" ends a drive.
bool IsPathSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

bool PathsIgnoreCase() { return true; }

// A handle opened for synchronous I/O takes one call at a time.
bool SyncsBesideWrites() { return false; }

// The table of a single-byte code page, from the platform's own mapping.
// Bytes it can't map by themselves (lead bytes of a double-byte code page)
// keep their own value, so no byte is lost.
const CodePage& SystemCodePage() {
  static const CodePage page([] {
    // The ANSI code page of the thread's locale.
    const UINT code_page = CP_THREAD_ACP;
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

namespace {

// The common IANA names of the code pages MultiByteToWideChar knows.
struct NamedCodePage {
  const char* name;
  UINT code_page;
};
constexpr NamedCodePage kCodePages[] = {
    {"iso-8859-2", 28592},  {"iso-8859-3", 28593},  {"iso-8859-4", 28594},
    {"iso-8859-5", 28595},  {"iso-8859-6", 28596},  {"iso-8859-7", 28597},
    {"iso-8859-8", 28598},  {"iso-8859-9", 28599},  {"iso-8859-13", 28603},
    {"iso-8859-15", 28605}, {"windows-1250", 1250}, {"windows-1251", 1251},
    {"windows-1253", 1253}, {"windows-1254", 1254}, {"windows-1255", 1255},
    {"windows-1256", 1256}, {"windows-1257", 1257}, {"windows-1258", 1258},
    {"koi8-r", 20866},      {"koi8-u", 21866},      {"ibm866", 866},
    {"cp866", 866},         {"ibm850", 850},        {"ibm437", 437},
    {"shift_jis", 932},     {"sjis", 932},          {"windows-31j", 932},
    {"euc-jp", 20932},      {"gb2312", 936},        {"gbk", 936},
    {"big5", 950},          {"euc-kr", 949},        {"ks_c_5601-1987", 949},
    {"tis-620", 874},       {"windows-874", 874},
};

// Decodes a code page through MultiByteToWideChar, a piece at a time; a
// piece never ends between a lead byte and its trail byte. For an EUC
// label, a single shift (0x8E, 0x8F) given back as the control it is
// alone (U+008E, U+008F) means that the system could not read the
// character it begins (code page 20932 has no three-byte characters): the
// bytes are invalid, never a control and a wrong character.
class CodePageDecoder final : public Decoder {
 public:
  CodePageDecoder(UINT code_page, bool euc)
      : code_page_(code_page), euc_(euc) {}

  Result Decode(const char* in, std::size_t size, char* out) override {
    std::size_t written = 0;
    std::size_t used = 0;
    if (has_lead_ && size > 0) {  // the character the last piece began
      const char pair[2] = {lead_, in[0]};
      has_lead_ = false;
      used = 1;
      if (!Put(pair, 2, out, &written)) return {0, written, true};
    }
    // Whole characters only: a lead byte at the end waits for its trail.
    std::size_t end = size;
    for (std::size_t i = used; i < size; ++i) {
      if (IsDBCSLeadByteEx(code_page_, static_cast<BYTE>(in[i]))) {
        if (i + 1 == size) {
          end = i;
          lead_ = in[i];
          has_lead_ = true;
        }
        ++i;
      }
    }
    while (used < end) {
      const std::size_t n = std::min<std::size_t>(end - used, 4096);
      std::size_t cut = n;
      // Not between a lead byte and its trail.
      for (std::size_t i = 0; i < n; ++i) {
        if (IsDBCSLeadByteEx(code_page_, static_cast<BYTE>(in[used + i]))) {
          if (i + 1 == n) cut = i;
          ++i;
        }
      }
      if (cut == 0) cut = n;
      if (!Put(in + used, cut, out, &written)) {
        // Decode what comes before the invalid bytes, found by halving.
        std::size_t good = 0, bad = cut;
        while (bad - good > 1) {
          std::size_t mid = good + (bad - good) / 2;
          std::size_t ignored = 0;
          if (Put(in + used, mid, scratch_, &ignored)) {
            good = mid;
          } else {
            bad = mid;
          }
        }
        if (good > 0) Put(in + used, good, out, &written);
        return {used + good, written, true};
      }
      used += cut;
    }
    return {has_lead_ ? size : used, written, false};
  }

  bool Finished() const override { return !has_lead_; }

 private:
  bool Put(const char* in, std::size_t size, char* out, std::size_t* written) {
    wchar_t units[4096];
    const int n = MultiByteToWideChar(code_page_, MB_ERR_INVALID_CHARS, in,
                                      static_cast<int>(size), units, 4096);
    if (n <= 0) return false;
    if (euc_ && std::any_of(units, units + n, [](wchar_t unit) {
          return unit == 0x8E || unit == 0x8F;
        })) {
      return false;
    }
    auto* o = reinterpret_cast<std::uint8_t*>(out) + *written;
    for (int k = 0; k < n; ++k) {
      char32_t c = static_cast<char16_t>(units[k]);
      if (c >= 0xD800 && c <= 0xDBFF && k + 1 < n) {
        c = 0x10000 + ((c - 0xD800) << 10) +
            (static_cast<char16_t>(units[++k]) - 0xDC00);
      }
      o += EncodeUtf8(c, o);
    }
    *written =
        static_cast<std::size_t>(o - reinterpret_cast<std::uint8_t*>(out));
    return true;
  }

  UINT code_page_;
  bool euc_;
  bool has_lead_ = false;
  char lead_ = 0;
  char scratch_[4 * 4096 + 16];  // the decoder's own: runs may decode at once
};

}  // namespace

std::unique_ptr<Decoder> OpenSystemDecoder(const std::string& label) {
  std::string lower = label;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  for (const NamedCodePage& page : kCodePages) {
    if (lower == page.name && IsValidCodePage(page.code_page)) {
      return std::make_unique<CodePageDecoder>(page.code_page,
                                               lower.starts_with("euc-"));
    }
  }
  return nullptr;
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
