// POSIX implementation of the platform interface. Only this folder may use
// POSIX calls; errno values leave it as Windows system codes.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "encoding/code_page.h"
#include "platform/io_codes.h"
#include "platform/os.h"

namespace recodex {
namespace {

enum class OpenKind { kExisting, kCreate };

bool ParentFolderExists(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return true;  // the current folder
  std::string parent = path.substr(0, slash == 0 ? 1 : slash);
  struct stat st;
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Brings errno onto the Windows code that means the same, so that the
// message table gives the right text; an errno without one gets the
// application bit and can't be read as a table entry.
IoCode MapErrno(int err, OpenKind kind = OpenKind::kExisting,
                const std::string* path = nullptr) {
  switch (err) {
    case 0:
      return kSuccess;
    case ENOENT:
      if (kind == OpenKind::kCreate) return kErrorPathNotFound;
      return path != nullptr && !ParentFolderExists(*path) ? kErrorPathNotFound
                                                           : kErrorFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return kErrorAccessDenied;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EBUSY:
    case ETXTBSY:
      return kErrorSharingViolation;
    case EPIPE:
      return kErrorNoData;
    case EIO:
      return kErrorIoDevice;
    case EEXIST:
      return kErrorFileExists;
    case EINVAL:
      return kErrorInvalidParameter;
    case ELOOP:
      return kErrorCantResolveFilename;
    case EXDEV:
      return kErrorNotSameDevice;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EFBIG:
      return kErrorFileTooLarge;
    default:
      return IoCode(kApplicationCodeBit | err);
  }
}

// A file that nobody may write is read-only for the privileged user too,
// as a file with the read-only attribute is on Windows.
bool IsReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

class PosixOs final : public Os {
 public:
  IoCode OpenRead(const std::string& path, Handle* handle) override {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return MapErrno(errno, OpenKind::kExisting, &path);
    struct stat st;
    if (fstat(fd, &st) != 0) {
      IoCode code = MapErrno(errno);
      close(fd);
      return code;
    }
    if (S_ISDIR(st.st_mode)) {  // as a folder can't be opened as a file there
      close(fd);
      return kErrorAccessDenied;
    }
    // The whole file is read once, front to back.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    reading_.push_back({fd, {st.st_dev, st.st_ino}});
    *handle = fd;
    return kSuccess;
  }

  IoCode OpenWrite(const std::string& path, Handle* handle) override {
    // No O_TRUNC: the file is emptied only once it is known not to be the
    // open input (the POSIX form of opening with read sharing only).
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return MapErrno(errno, OpenKind::kCreate);
    struct stat st;
    if (fstat(fd, &st) != 0) {
      IoCode code = MapErrno(errno);
      close(fd);
      return code;
    }
    if (IsOpenForReading({st.st_dev, st.st_ino})) {
      close(fd);
      return kErrorSharingViolation;
    }
    if (S_ISREG(st.st_mode) && IsReadOnly(st)) {
      close(fd);
      return kErrorAccessDenied;
    }
    if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
      IoCode code = MapErrno(errno);
      close(fd);
      return code;
    }
    *handle = fd;
    return kSuccess;
  }

  IoCode CreateTemp(const std::string& path, Handle source,
                    Handle* handle) override {
    struct stat src;
    if (fstat(static_cast<int>(source), &src) != 0) return MapErrno(errno);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
      if (IsOpenForReading({st.st_dev, st.st_ino})) {
        return kErrorSharingViolation;
      }
      // A stale file, or a link someone planted: either way it goes.
      if (unlink(path.c_str()) != 0) return MapErrno(errno, OpenKind::kCreate);
    }
    int fd = open(path.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return MapErrno(errno, OpenKind::kCreate);
    // Best effort: only a privileged user may give the file to its owner.
    [[maybe_unused]] int owned = fchown(fd, src.st_uid, src.st_gid);
    struct stat made;
    if (fchmod(fd, src.st_mode & 0777) != 0 || fstat(fd, &made) != 0) {
      IoCode code = MapErrno(errno);
      close(fd);
      return code;
    }
    // A second descriptor keeps the file, and so its inode number, alive
    // until the replacement has checked it.
    if (temp_fd_ >= 0) close(temp_fd_);
    temp_fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    temp_ = {made.st_dev, made.st_ino};
    *handle = fd;
    return kSuccess;
  }

  IoCode Read(Handle handle, char* buffer, std::size_t size,
              std::size_t* got) override {
    for (;;) {
      ssize_t n = read(static_cast<int>(handle), buffer, size);
      if (n >= 0) {
        *got = static_cast<std::size_t>(n);
        return kSuccess;
      }
      if (errno != EINTR) {
        *got = 0;
        return MapErrno(errno);
      }
    }
  }

  IoCode Write(Handle handle, const char* data, std::size_t size) override {
    while (size > 0) {
      ssize_t n = write(static_cast<int>(handle), data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return MapErrno(errno);
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return kSuccess;
  }

  IoCode Sync(Handle handle) override {
    if (fsync(static_cast<int>(handle)) == 0 || errno == EINVAL)
      return kSuccess;
    return MapErrno(errno);
  }

  IoCode Close(Handle handle) override {
    int fd = static_cast<int>(handle);
    std::erase_if(reading_, [fd](const Reader& r) { return r.fd == fd; });
    // On Linux the descriptor is gone even after EINTR.
    if (close(fd) == 0 || errno == EINTR) return kSuccess;
    return MapErrno(errno);
  }

  FileType TypeOf(Handle handle) override {
    struct stat st;
    if (fstat(static_cast<int>(handle), &st) != 0) return FileType::kUnknown;
    if (S_ISCHR(st.st_mode)) return FileType::kChar;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FileType::kPipe;
    return FileType::kDisk;
  }

  Handle StdOutput() override {
    return fcntl(STDOUT_FILENO, F_GETFD) == -1 ? kNoHandle : STDOUT_FILENO;
  }

  void WriteStdError(const char* data, std::size_t size) override {
    while (size > 0) {
      ssize_t n = write(STDERR_FILENO, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  bool IsExistingFile(const std::string& path) override {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }

  IoCode CheckReplaceable(const std::string& path) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
      return MapErrno(errno, OpenKind::kExisting, &path);
    if (IsReadOnly(st) ||
        faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      return kErrorAccessDenied;
    }
    return kSuccess;
  }

  IoCode Replace(const std::string& from, const std::string& to) override {
    // Everything that may fail comes before the rename: once it has
    // happened, nothing may report the run as failed.
    std::string::size_type slash = to.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : to.substr(0, slash == 0 ? 1 : slash);
    // The temporary name is predictable: another run may have removed our
    // file and made its own under it. Only the file this run wrote may take
    // the source's place.
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) return MapErrno(errno);
    if (temp_fd_ < 0 || !(FileId{st.st_dev, st.st_ino} == temp_)) {
      return kErrorSharingViolation;
    }
    if (rename(from.c_str(), to.c_str()) != 0) return MapErrno(errno);
    close(temp_fd_);
    temp_fd_ = -1;
    // Make the new name durable too; the data was synced before.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
    return kSuccess;
  }

  IoCode Remove(const std::string& path) override {
    // Only a regular file of that name goes: a link stays, and so does
    // what it names.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return MapErrno(errno);
    if (!S_ISREG(st.st_mode)) return kSuccess;
    return unlink(path.c_str()) == 0 ? kSuccess : MapErrno(errno);
  }

 private:
  struct Reader {
    int fd;
    FileId id;
  };

  bool IsOpenForReading(const FileId& id) const {
    for (const Reader& r : reading_) {
      if (r.id == id) return true;
    }
    return false;
  }

  std::vector<Reader> reading_;
  FileId temp_{};     // the last temporary file made
  int temp_fd_ = -1;  // held open until it replaced its source
};

}  // namespace

void PreparePlatform() { signal(SIGPIPE, SIG_IGN); }

Os& SystemOs() {
  static PosixOs os;
  return os;
}

std::optional<std::string> WholeCommandLine() { return std::nullopt; }

bool IsPathSeparator(char c) { return c == '/'; }

bool PathsIgnoreCase() { return false; }

const CodePage& SystemCodePage() { return Windows1252(); }

std::uintptr_t ImageOf(const void* address, char* path, std::size_t capacity) {
  Dl_info info{};
  std::uintptr_t base = 0;
  const char* file = "";
  if (dladdr(address, &info) != 0) {
    base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    if (info.dli_fname != nullptr) file = info.dli_fname;
  }
  // The executable's current path, which a renamed binary reports too.
  char exe[4096];
  Dl_info self{};
  if (dladdr(reinterpret_cast<const void*>(&ImageOf), &self) != 0 &&
      self.dli_fbase == info.dli_fbase) {
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
      exe[n] = '\0';
      file = exe;
    }
  }
  if (capacity > 0) {
    std::size_t n = std::min(std::strlen(file), capacity - 1);
    std::memcpy(path, file, n);
    path[n] = '\0';
  }
  return base;
}

}  // namespace recodex
