// POSIX implementation of the platform interface. Only this folder may use
// POSIX calls; errno values leave it as Windows system codes.
#include "platform/posix/os_posix.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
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
    case EISDIR:
      return kErrorAccessDenied.Because(IoCause::kFolder);
    case EACCES:
    case EPERM:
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

std::string FolderOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

bool named_temp_files = false;    // a test's choice
void (*naming_hook)() = nullptr;  // a test's

// The signals whose handler removes the temporary files.
constexpr int kRunSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t RunSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kRunSignals) sigaddset(&set, signal_number);
  return set;
}

// Holds the run's signals back on this thread for its scope: one that
// arrives meanwhile is handled at its end.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t set = RunSignals();
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// The names of the temporary files that have one, for the signal handler,
// which may use neither memory nor locks: several runs of one process may
// each have one at a time. A slot is claimed, its name written, and only
// then marked named.
struct TempName {
  enum : int { kFree, kWriting, kNamed };
  std::atomic<int> state{kFree};
  int folder = -1;  // the descriptor of its folder
  char name[NAME_MAX + 1];
};
static_assert(std::atomic<int>::is_always_lock_free, "read by a handler");
constexpr std::size_t kTempNames = 256;
TempName temp_names[kTempNames];

// Runs on other threads name their files while the handler runs on
// this one (the signals held back on theirs): it waits until they have
// recorded what they made, and none starts once it runs.
std::atomic<int> namings{0};
std::atomic<bool> ending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read by a handler");

// The run's last words: a line the handler writes before the run ends
// (SetLastWords), from one of two buffers, the other being filled.
struct LastWords {
  char text[kLastWordsSize];
  std::size_t size = 0;
};
LastWords last_words[2];
std::atomic<LastWords*> said{nullptr};
static_assert(std::atomic<LastWords*>::is_always_lock_free,
              "read by a handler");

extern "C" void RemoveTempAndEnd(int signal_number) {
  ending.store(true);
  while (namings.load() > 0) {
  }
  for (TempName& slot : temp_names) {
    if (slot.state.load() == TempName::kNamed) {
      unlinkat(slot.folder, slot.name, 0);
    }
  }
  if (const LastWords* words = said.load(); words != nullptr) {
    static_cast<void>(write(STDERR_FILENO, words->text, words->size));
  }
  signal(signal_number, SIG_DFL);
  raise(signal_number);  // ends the process once the handler returns
}

// A temporary file being named, for the handler on another thread to wait
// for; none is named once the handler runs.
class Naming {
 public:
  Naming() { namings.fetch_add(1); }
  ~Naming() {
    if (counted_) namings.fetch_sub(1);
  }
  Naming(const Naming&) = delete;
  Naming& operator=(const Naming&) = delete;
  // Once the handler runs, it ends the process: this thread waits for
  // that, no longer counted, instead of failing its file, which would tell
  // of a failure where there is none.
  void WaitIfEnding() {
    if (!ending.load()) return;
    counted_ = false;
    namings.fetch_sub(1);
    for (;;) pause();
  }

 private:
  bool counted_ = true;
};

// The ACL that the file's permission bits leave out: a file that can't get
// it would be open to more than the source was.
bool IsAccessList(const char* name) {
  return std::strcmp(name, "system.posix_acl_access") == 0;
}

// Copies the extended attributes that may be copied. Only an ACL that
// can't be set fails the copy.
IoCode CopyAttributes(int from, int to) {
  ssize_t size = flistxattr(from, nullptr, 0);
  if (size <= 0) return kSuccess;  // none, or a file system without them
  std::vector<char> names(static_cast<std::size_t>(size));
  size = flistxattr(from, names.data(), names.size());
  if (size < 0) return kSuccess;
  std::vector<char> value;
  for (const char* name = names.data(); name < names.data() + size;
       name += std::strlen(name) + 1) {
    ssize_t length = fgetxattr(from, name, nullptr, 0);
    if (length >= 0) {
      value.resize(static_cast<std::size_t>(length));
      length = fgetxattr(from, name, value.data(), value.size());
    }
    const bool copied =
        length >= 0 && fsetxattr(to, name, value.data(),
                                 static_cast<std::size_t>(length), 0) == 0;
    if (!copied && IsAccessList(name)) {
      return kErrorAccessDenied.Because(IoCause::kAclNotKept);
    }
  }
  return kSuccess;
}

// Gives the temporary file `to` what `st`, the source's, has: owner, group,
// all mode bits and the extended attributes. What can't be kept without
// opening the file to more users than before fails with 5.
IoCode KeepMetadata(int from, int to, const struct stat& st) {
  // Owner and group first, since changing them clears the set-id bits. A
  // user who may not give the file away may still give it the group.
  if (fchown(to, st.st_uid, st.st_gid) != 0 &&
      fchown(to, static_cast<uid_t>(-1), st.st_gid) != 0) {
    struct stat made;
    if (fstat(to, &made) != 0) return MapErrno(errno);
    // The group's bits would then open the file to another group.
    if (made.st_gid != st.st_gid && (st.st_mode & 070) != 0) {
      return kErrorAccessDenied.Because(IoCause::kGroupNotKept);
    }
  }
  if (fchmod(to, st.st_mode & 07777) != 0) return MapErrno(errno);
  return CopyAttributes(from, to);
}

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

// The files of a round, synced by a sync of each file system they are on:
// one wait for the disk for all of them.
class PosixSyncRound final : public SyncRound {
 public:
  PosixSyncRound() = default;
  ~PosixSyncRound() override {
    for (const Device& device : devices_) close(device.fd);
  }
  PosixSyncRound(const PosixSyncRound&) = delete;
  PosixSyncRound& operator=(const PosixSyncRound&) = delete;

  IoCode Add(TempFile& temp) override {
    const Handle handle = temp.SyncHandle();
    if (handle == kNoHandle) return kErrorInvalidHandle;
    const int file = static_cast<int>(handle);
    struct stat st;
    if (fstat(file, &st) != 0) return MapErrno(errno);
    for (const Device& device : devices_) {
      if (device.dev == st.st_dev) return kSuccess;
    }
    // Its own descriptor: the file's is closed once it is in place.
    devices_.push_back({st.st_dev, -1});  // before the descriptor: no leak
    devices_.back().fd = fcntl(file, F_DUPFD_CLOEXEC, 0);
    if (devices_.back().fd < 0) {
      devices_.pop_back();
      return MapErrno(errno);
    }
    return kSuccess;
  }

  IoCode Sync() override {
    for (const Device& device : devices_) {
      if (syncfs(device.fd) != 0) return MapErrno(errno);
    }
    return kSuccess;
  }

 private:
  struct Device {
    dev_t dev;
    int fd;
  };
  std::vector<Device> devices_;
};

// Frees the files that in-place runs replaced, on threads of its own.
// Giving a file's blocks back may wait for the disk (a file system that
// discards them as they are freed, the extents of a large file); the
// rename would wait for it were the file not held open past it. A batch
// goes on meanwhile, and its jobs' files are freed side by side: a thread
// is added while files wait, up to kThreads. At most kMost files and
// kMostBytes of their blocks are held, so that the disk space a batch
// needs stays what it was; past that a file is freed by its caller.
// Whatever is left is freed when the process ends.
class FreedBehind {
 public:
  static FreedBehind& Instance() {
    static FreedBehind instance;
    return instance;
  }
  ~FreedBehind() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
    for (std::size_t k = 0; k < started_; ++k) threads_[k].join();
  }
  FreedBehind(const FreedBehind&) = delete;
  FreedBehind& operator=(const FreedBehind&) = delete;

  // Whether a thread runs, started if need be: before a rename, since
  // starting one may fail and nothing may fail after one. Where none can
  // start, each file is freed by its caller, as without them.
  bool Ready() {
    std::lock_guard lock(mutex_);
    if (started_ == 0) Start();
    return started_ > 0;
  }

  // Takes `fd`, the last hold on a file replaced, and closes it. Never
  // fails: a thread that can't be added is done without.
  void Free(int fd) {
    struct stat st;
    const std::uint64_t bytes =
        fstat(fd, &st) == 0 ? std::uint64_t(st.st_blocks) * 512 : kMostBytes;
    {
      std::lock_guard lock(mutex_);
      if (held_ < most_ && bytes <= kMostBytes - held_bytes_) {
        fds_[(first_ + held_++) % kMost] = {fd, bytes};
        held_bytes_ += bytes;
        fd = -1;
        if (held_ > started_ - freeing_ && started_ < kThreads) Start();
      }
    }
    if (fd >= 0) {
      close(fd);
      return;
    }
    wake_.notify_one();
  }

  // At most `files` held from now on (at most kMost).
  void HoldAtMost(std::size_t files) {
    std::lock_guard lock(mutex_);
    most_ = std::min(files, kMost);
  }

  // Returns once every file taken so far is freed.
  void Wait() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return held_ == 0 && freeing_ == 0; });
  }

 private:
  static constexpr std::size_t kMost = 64;
  static constexpr std::uint64_t kMostBytes = 16 << 20;
  static constexpr std::size_t kThreads = 4;

  struct Held {
    int fd;
    std::uint64_t bytes;
  };

  FreedBehind() = default;

  // Under the lock. The thread starts with the run's signals held back,
  // as they are here: one that came before it held them back itself would
  // be handled there, while the run's thread went on renaming files that
  // the handler's last words would not count.
  void Start() {
    SignalsHeld held;
    try {
      threads_[started_] = std::thread(&FreedBehind::Frees, this);
      ++started_;
    } catch (...) {
    }
  }

  void Frees() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return held_ > 0 || ending_; });
      if (held_ == 0) return;
      const Held file = fds_[first_];
      first_ = (first_ + 1) % kMost;
      --held_;
      ++freeing_;
      lock.unlock();
      close(file.fd);
      lock.lock();
      --freeing_;
      held_bytes_ -= file.bytes;
      if (held_ == 0 && freeing_ == 0) freed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable freed_;
  std::array<Held, kMost> fds_{};
  std::size_t first_ = 0;
  std::size_t held_ = 0;
  std::size_t most_ = kMost;
  std::uint64_t held_bytes_ = 0;  // those being freed too
  std::size_t freeing_ = 0;       // threads closing a file
  bool ending_ = false;
  std::array<std::thread, kThreads> threads_;
  std::size_t started_ = 0;
};

// Which standard descriptors the process was started without. Each is
// held on /dev/null from the start, so that no file the run opens takes
// its number and passes for it.
bool started_without[3] = {false, false, false};

// A standard descriptor, or kNoHandle when the process was started without
// it.
Handle Standard(int fd) {
  return started_without[fd] || fcntl(fd, F_GETFD) == -1 ? kNoHandle : fd;
}

// The temporary file: unnamed where the file system allows it, so that no
// other run can find, remove or rename it and a run that dies leaves
// nothing; named only just before the rename. Where it has a name, that
// name is unique to the run, and the signal handler removes it. It is made,
// named, renamed and removed in its folder by the folder's descriptor,
// never by a path that may lead elsewhere by then.
class PosixTempFile final : public TempFile {
 public:
  // In the folder of `folder`, a descriptor the file takes.
  explicit PosixTempFile(int folder) : folder_(folder) {}
  ~PosixTempFile() override {
    Discard();
    close(folder_);
  }
  PosixTempFile(const PosixTempFile&) = delete;
  PosixTempFile& operator=(const PosixTempFile&) = delete;

  IoCode Create(const std::string& pattern, int like, Handle* handle) {
    struct stat src;
    if (like >= 0) {
      if (fstat(like, &src) != 0) return MapErrno(errno);
      if (!S_ISREG(src.st_mode)) {
        return kErrorAccessDenied.Because(IoCause::kNotRegular);
      }
    }
    pattern_ = pattern;
    int fd = named_temp_files
                 ? -1
                 : openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (named_temp_files || (fd < 0 && (errno == EOPNOTSUPP ||
                                        errno == EISDIR || errno == EINVAL))) {
      fd = CreateNamed();
    }
    if (fd < 0) return MapErrno(errno, OpenKind::kCreate);
    // Its own descriptor, for the link and the check that a name is ours.
    fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) {
      IoCode code = MapErrno(errno);
      close(fd);
      Discard();
      return code;
    }
    const IoCode kept = like >= 0 ? KeepMetadata(like, fd, src) : AsNew(fd);
    if (kept.failed()) {
      close(fd);
      Discard();
      return kept;
    }
    *handle = fd;
    return kSuccess;
  }

  IoCode Keep(const std::string& name) override {
    if (fd_ < 0) return kErrorInvalidHandle;
    // Everything that may fail or ask for memory comes before the rename:
    // once it has happened, nothing may report the run as failed.
    if (!HasName() && !LinkUnderUniqueName()) {
      IoCode code = MapErrno(errno, OpenKind::kCreate);
      Discard();
      return code;
    }
    // The file replaced, held past the rename to be freed behind (O_PATH
    // opens nothing: a FIFO or device put there meanwhile is not touched).
    const int replaced =
        free_behind_ && FreedBehind::Instance().Ready()
            ? openat(folder_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)
            : -1;
    if (renameat(folder_, name_.c_str(), folder_, name.c_str()) != 0) {
      IoCode code = MapErrno(errno);
      if (replaced >= 0) close(replaced);
      Discard();
      return code;
    }
    ForgetName();
    close(fd_);
    fd_ = -1;
    if (replaced >= 0) FreedBehind::Instance().Free(replaced);
    // Make the new name durable too; the data was synced before. A round
    // of files does it once for all.
    if (sync_folder_) fsync(folder_);
    return kSuccess;
  }

  void DeferFolderSync() override { sync_folder_ = false; }
  void FreeReplacedBehind() override { free_behind_ = true; }
  Handle SyncHandle() const override { return fd_ >= 0 ? fd_ : kNoHandle; }

  void Discard() override {
    if (HasName() && IsOurs(name_.c_str())) unlinkat(folder_, name_.c_str(), 0);
    ForgetName();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  // The mode that open(path, O_CREAT, 0666) would give. The mask is read
  // once: reading it sets it, which would race with the files that other
  // runs of the process create meanwhile.
  static IoCode AsNew(int fd) {
    static const mode_t mask = [] {
      const mode_t set = umask(0);
      umask(set);
      return set;
    }();
    return fchmod(fd, 0666 & ~mask) == 0 ? kSuccess : MapErrno(errno);
  }

  bool HasName() const { return !name_.empty(); }
  // Records `name` for the signal handler; false when every slot is taken
  // (or the name is longer than a slot holds).
  bool ClaimSlot(const std::string& name) {
    if (name.size() > NAME_MAX) return false;
    for (TempName& slot : temp_names) {
      int free = TempName::kFree;
      if (!slot.state.compare_exchange_strong(free, TempName::kWriting)) {
        continue;
      }
      slot.folder = folder_;
      std::memcpy(slot.name, name.c_str(), name.size() + 1);
      slot.state.store(TempName::kNamed);
      slot_ = &slot;
      return true;
    }
    return false;
  }
  void ForgetName() {
    name_.clear();
    if (slot_ != nullptr) slot_->state.store(TempName::kFree);
    slot_ = nullptr;
  }

  std::string NextName() const {
    std::uint64_t random = 0;
    if (getentropy(&random, sizeof random) != 0) {
      random =
          static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15ULL ^
          static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&random));
    }
    return UniqueTempName(pattern_, random);
  }

  // Records `name`, which the run has just made, for the signal handler;
  // where no slot is free the file is removed again (false, errno EMFILE).
  // Never before the name is the run's: it may be another run's file.
  bool Named(std::string name) {
    if (!ClaimSlot(name)) {
      unlinkat(folder_, name.c_str(), 0);
      errno = EMFILE;
      return false;
    }
    name_ = std::move(name);
    return true;
  }

  // Creates the file under a name of its own; -1 and errno on failure.
  // The signals wait from before the call that makes the name until it is
  // recorded, so that their handler never misses it.
  int CreateNamed() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = NextName();
      SignalsHeld held;
      Naming naming;
      naming.WaitIfEnding();
      int fd =
          openat(folder_, name.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        if (naming_hook != nullptr) naming_hook();
        if (Named(std::move(name))) return fd;
        close(fd);
        errno = EMFILE;
        return -1;
      }
      if (errno != EEXIST) return -1;
    }
    return -1;
  }

  // Gives the unnamed file its unique name; false and errno on failure.
  bool LinkUnderUniqueName() {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = NextName();
      SignalsHeld held;
      Naming naming;
      naming.WaitIfEnding();
      if (linkat(fd_, "", folder_, name.c_str(), AT_EMPTY_PATH) == 0 ||
          (errno != EEXIST && linkat(AT_FDCWD, proc, folder_, name.c_str(),
                                     AT_SYMLINK_FOLLOW) == 0)) {
        if (naming_hook != nullptr) naming_hook();
        return Named(std::move(name));
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  // Whether `name` is still the file this run made.
  bool IsOurs(const char* name) const {
    struct stat named, made;
    return fd_ >= 0 &&
           fstatat(folder_, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstat(fd_, &made) == 0 && named.st_dev == made.st_dev &&
           named.st_ino == made.st_ino;
  }

  const int folder_;  // the folder's descriptor, the file's own
  std::string pattern_;
  std::string name_;          // while the file has a name
  TempName* slot_ = nullptr;  // where the signal handler finds that name
  int fd_ = -1;               // held until the file is in place
  bool sync_folder_ = true;   // Keep waits for the new entry itself
  bool free_behind_ = false;  // the file replaced is freed by FreedBehind
};

// The files open for reading, of every run of the process: none may be
// emptied by another's open for writing.
class ReadingFiles {
 public:
  // Opens `name` (relative to `folder`) to be read through once; a folder
  // is refused as it can't be opened as a file there.
  IoCode Open(int folder, const std::string& name, Handle* handle) {
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return MapErrno(errno, OpenKind::kExisting, &name);
    struct stat st;
    if (fstat(fd, &st) != 0) {
      IoCode code = MapErrno(errno);
      close(fd);
      return code;
    }
    if (S_ISDIR(st.st_mode)) {
      close(fd);
      return kErrorAccessDenied.Because(IoCause::kFolder);
    }
    // The whole file is read once, front to back.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    {
      std::lock_guard lock(mutex_);
      open_.push_back({fd, {st.st_dev, st.st_ino}});
    }
    *handle = fd;
    return kSuccess;
  }

  void Closed(int fd) {
    std::lock_guard lock(mutex_);
    std::erase_if(open_, [fd](const Reader& r) { return r.fd == fd; });
  }

  bool Holds(const FileId& id) {
    std::lock_guard lock(mutex_);
    for (const Reader& r : open_) {
      if (r.id == id) return true;
    }
    return false;
  }

 private:
  struct Reader {
    int fd;
    FileId id;
  };
  std::mutex mutex_;
  std::vector<Reader> open_;
};

// A destination's folder by its descriptor, taken when it is opened.
class PosixFolder final : public Folder {
 public:
  PosixFolder(int fd, ReadingFiles& reading) : fd_(fd), reading_(reading) {}
  ~PosixFolder() override { close(fd_); }
  PosixFolder(const PosixFolder&) = delete;
  PosixFolder& operator=(const PosixFolder&) = delete;

  PathKind KindOf(const std::string& name) override {
    struct stat st;
    if (fstatat(fd_, name.c_str(), &st, 0) != 0) {
      return errno == ENOENT || errno == ENOTDIR ? PathKind::kNothing
                                                 : PathKind::kOther;
    }
    if (S_ISDIR(st.st_mode)) return PathKind::kFolder;
    return S_ISREG(st.st_mode) ? PathKind::kRegular : PathKind::kOther;
  }

  IoCode CheckReplaceable(const std::string& name) override {
    struct stat st;
    if (fstatat(fd_, name.c_str(), &st, 0) != 0) return MapErrno(errno);
    // A FIFO, device or socket is no file that a new one could replace.
    if (S_ISDIR(st.st_mode))
      return kErrorAccessDenied.Because(IoCause::kFolder);
    if (!S_ISREG(st.st_mode)) {
      return kErrorAccessDenied.Because(IoCause::kNotRegular);
    }
    if (IsReadOnly(st)) return kErrorAccessDenied.Because(IoCause::kReadOnly);
    if (faccessat(fd_, name.c_str(), W_OK, AT_EACCESS) != 0) {
      return kErrorAccessDenied;
    }
    return kSuccess;
  }

  IoCode OpenRead(const std::string& name, Handle* handle) override {
    return reading_.Open(fd_, name, handle);
  }

  std::optional<bool> Holds(const std::string& name, Handle handle) override {
    struct stat entry, open;
    if (fstat(static_cast<int>(handle), &open) != 0) return std::nullopt;
    if (fstatat(fd_, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      return false;
    }
    return entry.st_dev == open.st_dev && entry.st_ino == open.st_ino;
  }

  IoCode CreateTemp(const std::string& pattern, Handle like,
                    std::unique_ptr<TempFile>* temp, Handle* handle) override {
    // Made before the file, so that a failed request for memory leaves none;
    // with a descriptor of the folder of its own.
    const int own = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return MapErrno(errno);
    std::unique_ptr<PosixTempFile> made;
    try {
      made = std::make_unique<PosixTempFile>(own);
    } catch (...) {
      close(own);
      throw;
    }
    if (IoCode code = made->Create(pattern, static_cast<int>(like), handle);
        code.failed()) {
      return code;
    }
    *temp = std::move(made);
    return kSuccess;
  }

 private:
  const int fd_;
  ReadingFiles& reading_;
};

class PosixOs final : public Os {
 public:
  IoCode OpenRead(const std::string& path, Handle* handle) override {
    return reading_.Open(AT_FDCWD, path, handle);
  }

  IoCode OpenWrite(const std::string& path, Handle* handle) override {
    // No O_TRUNC: the file is emptied only once it is known not to be the
    // open input (the POSIX form of opening with read sharing only).
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int err = errno;
      struct stat there;
      if (err == EACCES && stat(path.c_str(), &there) == 0 &&
          S_ISREG(there.st_mode) && IsReadOnly(there)) {
        return kErrorAccessDenied.Because(IoCause::kReadOnly);
      }
      return MapErrno(err, OpenKind::kCreate);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      IoCode code = MapErrno(errno);
      close(fd);
      return code;
    }
    if (reading_.Holds({st.st_dev, st.st_ino})) {
      close(fd);
      return kErrorSharingViolation;
    }
    if (S_ISREG(st.st_mode) && IsReadOnly(st)) {
      close(fd);
      return kErrorAccessDenied.Because(IoCause::kReadOnly);
    }
    if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
      IoCode code = MapErrno(errno);
      close(fd);
      return code;
    }
    *handle = fd;
    return kSuccess;
  }

  IoCode OpenFolder(const std::string& path,
                    std::unique_ptr<Folder>* folder) override {
    const std::string name = FolderOf(path);
    int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that may be entered but not listed is reached all the same;
    // only its own sync, which such a descriptor can't make, is left out.
    if (fd < 0 && errno == EACCES) {
      fd = open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return MapErrno(errno, OpenKind::kCreate);
    try {
      *folder = std::make_unique<PosixFolder>(fd, reading_);
    } catch (...) {
      close(fd);
      throw;
    }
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

  IoCode Rewind(Handle handle) override {
    return lseek(static_cast<int>(handle), 0, SEEK_SET) == 0 ? kSuccess
                                                             : MapErrno(errno);
  }

  IoCode Empty(Handle handle) override {
    const int fd = static_cast<int>(handle);
    return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0
               ? kSuccess
               : MapErrno(errno);
  }

  IoCode StartWriteOut(Handle handle, std::uint64_t offset,
                       std::uint64_t size) override {
#ifdef __linux__
    // Without it the pages wait in memory for the sync at the end, which
    // then waits for the disk to write all of them.
    if (sync_file_range(static_cast<int>(handle), static_cast<off_t>(offset),
                        static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE) != 0 &&
        errno != EINVAL && errno != ESPIPE && errno != ENOSYS) {
      return MapErrno(errno);
    }
#else
    static_cast<void>(handle);
    static_cast<void>(offset);
    static_cast<void>(size);
#endif
    return kSuccess;
  }

  IoCode Sync(Handle handle) override {
    if (fsync(static_cast<int>(handle)) == 0 || errno == EINVAL)
      return kSuccess;
    return MapErrno(errno);
  }

  IoCode Close(Handle handle) override {
    int fd = static_cast<int>(handle);
    reading_.Closed(fd);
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

  Handle StdInput() override { return Standard(STDIN_FILENO); }
  Handle StdOutput() override { return Standard(STDOUT_FILENO); }
  Handle StdError() override { return Standard(STDERR_FILENO); }

  bool IsTerminal(Handle handle) override {
    return isatty(static_cast<int>(handle)) == 1;
  }

  std::optional<bool> IsSameFile(const std::string& path,
                                 Handle handle) override {
    struct stat open;
    if (fstat(static_cast<int>(handle), &open) != 0) return std::nullopt;
    struct stat named;
    return stat(path.c_str(), &named) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
  }

  std::optional<bool> AreSameFile(Handle a, Handle b) override {
    struct stat first, second;
    if (fstat(static_cast<int>(a), &first) != 0 ||
        fstat(static_cast<int>(b), &second) != 0) {
      return std::nullopt;
    }
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }

  std::optional<std::uint64_t> SizeOf(Handle handle) override {
    struct stat st;
    if (fstat(static_cast<int>(handle), &st) != 0 || !S_ISREG(st.st_mode)) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
  }

  std::optional<std::string> Variable(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  unsigned Processors() override {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(CPU_COUNT(&set));
  }

  std::uint64_t Milliseconds() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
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

  PathKind KindOf(const std::string& path) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      return errno == ENOENT || errno == ENOTDIR ? PathKind::kNothing
                                                 : PathKind::kOther;
    }
    if (S_ISDIR(st.st_mode)) return PathKind::kFolder;
    return S_ISREG(st.st_mode) ? PathKind::kRegular : PathKind::kOther;
  }

  std::unique_ptr<SyncRound> NewSyncRound() override {
    return std::make_unique<PosixSyncRound>();
  }

  std::optional<std::size_t> MostOpenFiles() override {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
    if (limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::size_t>(limit.rlim_cur);
  }

  IoCode ListFolder(const std::string& path,
                    std::vector<FolderEntry>* entries) override {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return MapErrno(errno, OpenKind::kExisting, &path);
    DIR* folder = fdopendir(fd);
    if (folder == nullptr) {
      const IoCode code = MapErrno(errno);
      close(fd);
      return code;
    }
    IoCode code;
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(folder);
      if (entry == nullptr) {
        if (errno != 0) code = MapErrno(errno);
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      FolderEntry::Kind kind = FolderEntry::Kind::kOther;
      if (fstatat(dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) ==
          0) {
        kind = S_ISLNK(st.st_mode)   ? FolderEntry::Kind::kLink
               : S_ISDIR(st.st_mode) ? FolderEntry::Kind::kFolder
               : S_ISREG(st.st_mode) ? FolderEntry::Kind::kFile
                                     : FolderEntry::Kind::kOther;
      }
      entries->push_back({std::string(name), kind});
    }
    closedir(folder);
    return code;
  }

  // One look at the last part spares realpath's look at every folder on
  // the way, for each file of a batch.
  std::string FileNamed(const std::string& path) override {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) return path;
    return RealPath(path);
  }

  std::string RealPath(const std::string& path) override {
    char
        real[PATH_MAX];  // not the library's memory, which a failure would lose
    if (realpath(path.c_str(), real) == nullptr) {
      return path;  // the open reports what is wrong
    }
    return real;
  }

 private:
  ReadingFiles reading_;
};

}  // namespace

namespace posix {

void UseNamedTempFiles(bool named) { named_temp_files = named; }

void SetNamingHook(void (*hook)()) { naming_hook = hook; }

void HoldReplacedAtMost(std::size_t files) {
  FreedBehind::Instance().HoldAtMost(files);
}

void WaitForFreedBehind() { FreedBehind::Instance().Wait(); }

}  // namespace posix

void PreparePlatform() {
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      started_without[fd] = true;
      // Opened in order, so the lowest free number is this one.
      static_cast<void>(open("/dev/null", O_RDWR | O_CLOEXEC));
    }
  }
  signal(SIGPIPE, SIG_IGN);
  // An interrupted run removes its temporary file and ends as the signal
  // ends it; a signal the caller had ignored stays ignored.
  for (int signal_number : kRunSignals) {
    struct sigaction old {};
    if (sigaction(signal_number, nullptr, &old) != 0 ||
        old.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction handler {};
    handler.sa_handler = &RemoveTempAndEnd;
    sigemptyset(&handler.sa_mask);
    sigaction(signal_number, &handler, nullptr);
  }
}

Os& SystemOs() {
  static PosixOs os;
  return os;
}

void SetLastWords(std::string_view line) {
  static std::mutex setting;
  const std::lock_guard lock(setting);
  if (ending.load()) return;  // the handler may be reading either buffer
  if (line.empty()) {
    said.store(nullptr);
    return;
  }
  LastWords* words =
      said.load() == &last_words[0] ? &last_words[1] : &last_words[0];
  words->size = std::min(line.size(), sizeof words->text);
  std::memcpy(words->text, line.data(), words->size);
  said.store(words);
}

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

void KeepRunSignalsAway() {
  const sigset_t set = RunSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::optional<std::string> WholeCommandLine() { return std::nullopt; }

bool ParamsComeFromTheShell() { return true; }

bool IsPathSeparator(char c) { return c == '/'; }

// File names are shown as the system holds them.
std::string ShownName(std::string_view name) { return std::string(name); }

bool PathsIgnoreCase() { return false; }

bool SyncsBesideWrites() { return true; }

const CodePage& SystemCodePage() { return Windows1252(); }

namespace {

class IconvDecoder final : public Decoder {
 public:
  explicit IconvDecoder(iconv_t cd) : cd_(cd) {}
  ~IconvDecoder() override { iconv_close(cd_); }

  Result Decode(const char* in, std::size_t size, char* out) override {
    char* to = out;
    std::size_t room = MaxOutput(size);
    std::size_t used = 0;
    // A character the last piece ended inside comes first, finished with
    // this piece's bytes.
    while (carry_size_ > 0 && used < size) {
      carry_[carry_size_++] = in[used++];
      char* from = carry_;
      std::size_t left = carry_size_;
      if (iconv(cd_, &from, &left, &to, &room) !=
          static_cast<std::size_t>(-1)) {
        carry_size_ = 0;
      } else if (errno == EILSEQ || carry_size_ == sizeof carry_) {
        return {used, static_cast<std::size_t>(to - out), true};
      }
    }
    char* from = const_cast<char*>(in + used);
    std::size_t left = size - used;
    if (iconv(cd_, &from, &left, &to, &room) == static_cast<std::size_t>(-1)) {
      if (errno == EILSEQ) {
        return {size - left, static_cast<std::size_t>(to - out), true};
      }
      if (errno == EINVAL && left < sizeof carry_) {  // ends inside one
        std::memcpy(carry_, from, left);
        carry_size_ = left;
        left = 0;
      }
    }
    return {size - left, static_cast<std::size_t>(to - out), false};
  }

  bool Finished() const override { return carry_size_ == 0; }

 private:
  iconv_t cd_;
  char carry_[16];
  std::size_t carry_size_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> OpenSystemDecoder(const std::string& label) {
  iconv_t cd = iconv_open("UTF-8", label.c_str());
  if (reinterpret_cast<std::intptr_t>(cd) == -1) return nullptr;  // (iconv_t)-1
  return std::make_unique<IconvDecoder>(cd);
}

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
