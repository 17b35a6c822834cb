// In place on POSIX: only regular files, links followed, the file's
// metadata kept, and no temporary file left by a failure or a signal.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/conversion.h"
#include "app/program.h"
#include "failure/failure.h"
#include "platform/os.h"
#include "platform/posix/os_posix.h"
#include "tests/test_support.h"
#include "textfile/block_file.h"

namespace recodex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

const std::string kLatin =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xE9</a>\n";
const std::string kUtf8 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>\xC3\xA9</a>\r\n";

class InPlaceTest : public testing::TempDirTest {
 protected:
  int RunInPlace(const std::string& path) {
    os_.std_error.clear();
    return RunProgram({path, "--output", path}, os_);
  }

  // The output of `command`, or "" when it fails.
  static std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      if (pclose(pipe) != 0) out.clear();
    }
    return out;
  }

  // The exit code of a run as the user nobody, and what it wrote to
  // standard error; -1 when it could not be run. Needs root.
  int RunAsNobody(const std::vector<std::string>& params, std::string* err) {
    const std::string err_path = Path("err");
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
          setuid(kNobody) != 0) {
        _exit(97);
      }
      testing::CapturingOs os;
      const int code = RunProgram(params, os);
      FILE* out = std::fopen(err_path.c_str(), "wb");
      if (out == nullptr) _exit(98);
      std::fwrite(os.std_error.data(), 1, os.std_error.size(), out);
      std::fclose(out);
      _exit(code);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    *err = ReadFile(err_path);
    fs::remove(err_path);
    return WEXITSTATUS(status);
  }

  static constexpr uid_t kNobody = 65534;
  testing::CapturingOs os_;
};

TEST_F(InPlaceTest, OnlyARegularFileIsConverted) {
  std::vector<std::string> nodes;
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  nodes.push_back(Path("fifo"));
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, Path("socket").c_str(),
               sizeof address.sun_path - 1);
  if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    nodes.push_back(Path("socket"));
  }
  // A node like /dev/null's, of its own, as root can make one.
  if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    nodes.push_back(Path("null"));
  }
  fs::create_symlink(Path("fifo"), Path("link-to-fifo"));
  nodes.push_back(Path("link-to-fifo"));
  for (const std::string& node : nodes) {
    const fs::file_type type = fs::symlink_status(node).type();
    EXPECT_EQ(RunInPlace(node), 1) << node;
    EXPECT_EQ(
        testing::MaskLocation(os_.std_error),
        "Exception EInOutError in module " +
            testing::ModuleName("recodex_posix_tests") +
            " at XXXXXXXX.\r\nFile access denied.\r\n\r\nrecodex: " + node +
            ": is no regular file (a device, a FIFO or a socket), which "
            "is not replaced (File access denied)\r\n")
        << node;
    EXPECT_EQ(fs::symlink_status(node).type(), type) << node;
  }
  close(sock);
  EXPECT_TRUE(testing::TempFilesIn(dir_).empty());
}

// A link to the file, to a link to it, or to a folder on its way: the file
// at the end is converted beside itself, and each link stays.
TEST_F(InPlaceTest, ALinkIsFollowedAndStaysALink) {
  const struct {
    const char* named;                                       // as given
    std::vector<std::pair<const char*, const char*>> links;  // name, target
  } cases[] = {
      {"link.xml", {{"link.xml", "data/real.xml"}}},
      {"link.xml", {{"link.xml", "again.xml"}, {"again.xml", "data/real.xml"}}},
      {"folder/real.xml", {{"folder", "data"}}},
      {"folder/../real.xml", {{"folder", "data/sub"}}},  // data/sub/..
  };
  for (const auto& c : cases) {
    fs::remove_all(Path("data"));
    fs::create_directories(Path("data/sub"));
    WriteFile(Path("data/real.xml"), kLatin);
    for (const auto& [name, target] : c.links) {
      fs::remove(Path(name));
      fs::create_symlink(target, Path(name));
    }
    EXPECT_EQ(RunInPlace(Path(c.named)), 0) << c.named << os_.std_error;
    for (const auto& [name, target] : c.links) {
      EXPECT_TRUE(fs::is_symlink(Path(name))) << c.named;
    }
    EXPECT_EQ(ReadFile(Path("data/real.xml")), kUtf8) << c.named;
    EXPECT_TRUE(testing::TempFilesIn(dir_).empty());
    EXPECT_TRUE(testing::TempFilesIn(Path("data")).empty());
    EXPECT_TRUE(testing::TempFilesIn(Path("data/sub")).empty());
  }
}

TEST_F(InPlaceTest, TheReplacementKeepsOwnerGroupModeAndAcl) {
  const bool root = geteuid() == 0;
  const unsigned modes[] = {0640, 02755, 01777, 04755, 0600};
  for (unsigned mode : modes) {
    const std::string path = Path("in.xml");
    WriteFile(path, kLatin);
    if (root) {
      ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
    }
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    EXPECT_EQ(RunInPlace(path), 0) << std::oct << mode << os_.std_error;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    if (root) {
      EXPECT_EQ(st.st_uid, 4321u);
      EXPECT_EQ(st.st_gid, 4322u);
    }
    EXPECT_EQ(ReadFile(path), kUtf8);
  }
  if (Output("command -v setfacl").empty()) {
    GTEST_SKIP() << "no setfacl to try an ACL with";
  }
  const std::string path = Path("acl.xml");
  WriteFile(path, kLatin);
  chmod(path.c_str(), 0640);
  ASSERT_EQ(std::system(("setfacl -m u:4321:rw " + path).c_str()), 0);
  const std::string acl = Output("getfacl -c " + path);
  ASSERT_NE(acl.find("user:4321:rw-"), std::string::npos);
  EXPECT_EQ(RunInPlace(path), 0) << os_.std_error;
  EXPECT_EQ(Output("getfacl -c " + path), acl);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0660));  // the mask
}

// A user who is not root converts in place a file of his whose group is
// not one of his: the temporary file can't be given that group while its
// bits grant the group access, so the run is refused and says why in words,
// and the file stays as it was.
TEST_F(InPlaceTest, AGroupThatCannotBeKeptIsSaidInWords) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a file away";
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  const std::string path = Path("g.xml");
  WriteFile(path, kLatin);
  ASSERT_EQ(chown(path.c_str(), kNobody, 0), 0);
  ASSERT_EQ(chmod(path.c_str(), 0660), 0);
  std::string err;
  EXPECT_EQ(RunAsNobody({path, "--output", path}, &err), 1);
  EXPECT_EQ(testing::MaskLocation(err),
            "Exception EInOutError in module " +
                testing::ModuleName("recodex_posix_tests") +
                " at XXXXXXXX.\r\nFile access denied.\r\n\r\nrecodex: " + path +
                ": its group cannot be kept (the temporary file could not be "
                "given it) (File access denied)\r\n");
  EXPECT_EQ(ReadFile(path), kLatin);
  EXPECT_TRUE(testing::TempFilesIn(dir_).empty());
}

// A folder its user may enter and write in but not list (mode 0333) is
// converted in, in place and to a new file, as before the run reached it
// by its descriptor.
TEST_F(InPlaceTest, AFolderThatCannotBeListedIsWrittenIn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  const std::string folder = Path("d");
  fs::create_directory(folder);
  WriteFile(Path("d/a.xml"), kLatin);
  WriteFile(Path("in.xml"), kLatin);
  for (const std::string& p : {folder, Path("d/a.xml"), Path("in.xml")}) {
    ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod(folder.c_str(), 0333), 0);
  std::string err;
  EXPECT_EQ(RunAsNobody({"-i", Path("d/a.xml")}, &err), 0) << err;
  EXPECT_EQ(RunAsNobody({Path("in.xml"), "--output", Path("d/b.xml")}, &err), 0)
      << err;
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(ReadFile(Path("d/a.xml")), kUtf8);
  EXPECT_EQ(ReadFile(Path("d/b.xml")), kUtf8);
  EXPECT_TRUE(testing::TempFilesIn(folder).empty());
}

// A run interrupted by SIGINT, SIGTERM or SIGHUP removes its temporary file
// (here one with a name from the start, as on a file system without
// unnamed files) and ends as the signal ends a process, also while the
// temporary file's thread is the one that writes.
TEST_F(InPlaceTest, ASignalRemovesTheTemporaryFile) {
  // Stops the run at its first write to the temporary file, once it has
  // said so through a pipe.
  class PausingOs : public testing::CapturingOs {
   public:
    PausingOs(int ready, bool threaded) : ready_(ready), threaded_(threaded) {}
    IoCode CreateTemp(Folder& f, const std::string& p, Handle s,
                      std::unique_ptr<TempFile>* t, Handle* h) override {
      IoCode code = CapturingOs::CreateTemp(f, p, s, t, h);
      temp_ = *h;
      return code;
    }
    IoCode Write(Handle h, const char* d, std::size_t n) override {
      if (h == temp_) {
        // The threaded form writes on the temporary file's own thread.
        if ((std::this_thread::get_id() != runs_thread_) != threaded_) {
          _exit(98);
        }
        if (write(ready_, "x", 1) != 1) _exit(99);
        for (;;) pause();
      }
      return CapturingOs::Write(h, d, n);
    }

   private:
    int ready_;
    bool threaded_;
    std::thread::id runs_thread_ = std::this_thread::get_id();
    Handle temp_ = kNoHandle;
  };
  std::string big = kLatin;
  while (big.size() < 200000) big += "<b>caf\xE9</b>\n";
  for (const FileThreads use : {FileThreads::kNever, FileThreads::kAlways})
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      WriteFile(Path("in.xml"), big);
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(ready[0]);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
        PreparePlatform();
        posix::UseNamedTempFiles(true);
        PausingOs os(ready[1], use == FileThreads::kAlways);
        _exit(RunProgram({Path("in.xml"), "--output", Path("in.xml")}, os,
                         {.threads = use, .thread_block = kFileBlockSize}));
      }
      close(ready[1]);
      char byte;
      ASSERT_EQ(read(ready[0], &byte, 1), 1);
      close(ready[0]);
      EXPECT_EQ(testing::TempFilesIn(dir_).size(), 1u);  // it has one now
      kill(pid, signal_number);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
          << signal_number;
      EXPECT_TRUE(testing::TempFilesIn(dir_).empty()) << signal_number;
      EXPECT_TRUE(ReadFile(Path("in.xml")) == big);
    }
}

// Two in-place runs of one process at once, each with a named temporary
// file from the start: each puts its own file in its own place, and a
// signal handler would find both names.
TEST_F(InPlaceTest, TwoRunsAtOnceEachKeepTheirOwnTemporaryFile) {
  posix::UseNamedTempFiles(true);
  std::string a = kLatin;
  std::string b = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  while (a.size() < 1000000) a += "<a>caf\xE9</a>\n";
  while (b.size() < 1000000) b += "<b>\xE2\x82\xAC</b>\n";
  auto convert = [this](const char* name, std::string* failure) {
    Settings settings;
    settings.source_file = settings.dest_file = Path(name);
    settings.to_format = Encoding::kLatin1;
    try {
      if (ConvertFile(settings, {SystemOs(), {}}).refusal) *failure = "refused";
    } catch (const Exception& e) {
      *failure = e.Message();
    }
  };
  std::string want_a, want_b;
  for (int round = 0; round < 10; ++round) {
    WriteFile(Path("a.xml"), a);
    WriteFile(Path("b.xml"), b);
    std::string failure_a, failure_b;
    std::thread other(convert, "b.xml", &failure_b);
    convert("a.xml", &failure_a);
    other.join();
    EXPECT_EQ(failure_a, "");
    EXPECT_EQ(failure_b, "");
    if (round == 0) {
      want_a = ReadFile(Path("a.xml"));
      want_b = ReadFile(Path("b.xml"));
      ASSERT_NE(want_a.find("<a>caf\xE9</a>"), std::string::npos);
      ASSERT_NE(want_b.find("<b>&#8364;</b>"), std::string::npos);
    }
    EXPECT_TRUE(ReadFile(Path("a.xml")) == want_a) << round;
    EXPECT_TRUE(ReadFile(Path("b.xml")) == want_b) << round;
    EXPECT_TRUE(testing::TempFilesIn(dir_).empty()) << round;
  }
  posix::UseNamedTempFiles(false);
}

// A signal that arrives inside the call that names the temporary file,
// before the name is recorded for the handler (here raised from there, by
// the POSIX layer's hook), still removes the file: the signals wait for the
// name. Named from the start and named only at the link before the rename.
TEST_F(InPlaceTest, ASignalInsideTheNamingCallRemovesTheTemporaryFile) {
  for (const bool named : {true, false}) {
    WriteFile(Path("in.xml"), kLatin);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
      PreparePlatform();
      posix::UseNamedTempFiles(named);
      posix::SetNamingHook([] { raise(SIGTERM); });
      testing::CapturingOs os;
      _exit(RunProgram({Path("in.xml"), "--output", Path("in.xml")}, os));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << named;
    EXPECT_TRUE(testing::TempFilesIn(dir_).empty()) << named;
    EXPECT_EQ(ReadFile(Path("in.xml")), kLatin) << named;
  }
}

// A batch that a signal ends, with one job and with four: each file is
// its old or its new self, no temporary file is left, the counts so far
// are the last line on standard error with the files not reached, and the
// run ends as the signal ends a process. The signal comes from inside the
// naming of a temporary file (the POSIX layer's hook), while other jobs
// may be naming theirs. With one job the files go in rounds of three, and
// an unnamed temporary file is named just before its rename: the signal
// comes at the last of a round, after two files of it were replaced,
// which are counted.
TEST_F(InPlaceTest, ASignalMidBatchLeavesEveryFileWholeAndSaysHowFarItGot) {
  constexpr int kFiles = 24;
  const std::string& utf8 = kUtf8;
  for (const auto& [jobs, named] :
       {std::pair{"1", true}, {"4", true}, {"1", false}, {"4", false}}) {
    const std::string what =
        std::string("-j ") + jobs + (named ? ", named" : ", unnamed");
    std::vector<std::string> args = {"-i", "-j", jobs};
    for (int k = 0; k < kFiles; ++k) {
      const std::string name = Path("f" + std::to_string(k) + ".xml");
      WriteFile(name, kLatin);
      args.push_back(name);
    }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
      const int err = open(Path("err").c_str(), O_WRONLY | O_CREAT, 0644);
      dup2(err, 2);
      PreparePlatform();
      posix::UseNamedTempFiles(named);
      static std::atomic<int> namings{0};
      // The naming goes on a while after the signal, so that a handler
      // on another thread that did not wait for it would miss the name.
      posix::SetNamingHook([] {
        if (++namings == 6) {
          kill(getpid(), SIGINT);
          usleep(50000);
        }
      });
      _exit(RunProgram(args, SystemOs()));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << what;
    EXPECT_TRUE(testing::TempFilesIn(dir_).empty()) << what;
    int converted = 0;
    for (int k = 0; k < kFiles; ++k) {
      const std::string text = ReadFile(Path("f" + std::to_string(k) + ".xml"));
      EXPECT_TRUE(text == kLatin || text == utf8) << what << ": " << k;
      converted += text == utf8;
    }
    const std::string err = ReadFile(Path("err"));
    int said = -1, left = -1;
    ASSERT_EQ(std::sscanf(err.c_str(),
                          "%d converted, 0 unchanged, 0 refused, %d not "
                          "reached\r\n",
                          &said, &left),
              2)
        << err;
    EXPECT_EQ(said + left, kFiles) << err;
    // A file renamed in place just before the signal may not be counted
    // yet: one a job for each of the other jobs, and the one whose count
    // was being written when the handler read the last; with one job the
    // count is exact.
    EXPECT_LE(said, converted) << what;
    const int others = jobs[0] - '0' - 1;
    EXPECT_GE(said + others + (others > 0 ? 1 : 0), converted) << what;
    EXPECT_LT(converted, kFiles) << what;
    std::remove(Path("err").c_str());
  }
}

// A batch leaves the files it replaced to be freed on threads of its own,
// as many as it may hold, or none: each is freed in the end, none held
// open, with one job or several, named temporary files too.
TEST_F(InPlaceTest, TheFilesABatchReplacedAreAllFreed) {
  const auto open_descriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"),
                         fs::directory_iterator{});
  };
  constexpr int kFiles = 150;
  constexpr std::size_t kAsMany = SIZE_MAX;  // as many as it may hold
  for (const auto& [named, most] : {std::pair{false, kAsMany},
                                    {true, kAsMany},
                                    {false, std::size_t{1}},
                                    {false, std::size_t{0}}}) {
    posix::UseNamedTempFiles(named);
    posix::HoldReplacedAtMost(most);
    for (const char* jobs : {"1", "2"}) {
      const std::string what = std::string("-j ") + jobs +
                               (named ? ", named" : "") + ", holding " +
                               (most == kAsMany ? "all" : std::to_string(most));
      const std::string folder = Path("tree");
      fs::create_directory(folder);
      for (int k = 0; k < kFiles; ++k) {
        WriteFile(folder + "/f" + std::to_string(k) + ".xml", kLatin);
      }
      posix::WaitForFreedBehind();
      const auto before = open_descriptors();
      testing::CapturingOs os;
      ASSERT_EQ(RunProgram({"-q", "-i", "-r", "-j", jobs, folder}, os), 0)
          << what << ": " << os.std_error;
      posix::WaitForFreedBehind();
      EXPECT_EQ(open_descriptors(), before) << what;
      for (int k = 0; k < kFiles; ++k) {
        EXPECT_EQ(ReadFile(folder + "/f" + std::to_string(k) + ".xml"), kUtf8)
            << what << ": " << k;
      }
      EXPECT_TRUE(testing::TempFilesIn(folder).empty()) << what;
      fs::remove_all(folder);
    }
  }
  posix::UseNamedTempFiles(false);
  posix::HoldReplacedAtMost(kAsMany);
}

// The destination's folder, renamed and replaced by a link to another
// folder while the run works (as its owner may do to a run of another
// user), never takes the write: the run reads and replaces the file in the
// folder it checked. The other folder's file stays as it was, in place and
// to a file named by --output, there or not yet, with named temporary
// files too.
TEST_F(InPlaceTest, AFolderSwappedDuringTheRunNeverTakesTheWrite) {
  enum class When { kAfterCheck, kBeforeCreate, kBeforeKeep };
  // Swaps the folder "d" for a link to "other" at one step.
  class SwappingOs : public testing::CapturingOs {
   public:
    SwappingOs(const fs::path& dir, When when) : dir_(dir), when_(when) {}
    IoCode CheckReplaceable(Folder& f, const std::string& n) override {
      IoCode code = CapturingOs::CheckReplaceable(f, n);
      Swap(When::kAfterCheck);
      return code;
    }
    IoCode CreateTemp(Folder& f, const std::string& p, Handle s,
                      std::unique_ptr<TempFile>* t, Handle* h) override {
      Swap(When::kBeforeCreate);
      return CapturingOs::CreateTemp(f, p, s, t, h);
    }
    IoCode KeepTemp(TempFile& t, const std::string& n) override {
      Swap(When::kBeforeKeep);
      return CapturingOs::KeepTemp(t, n);
    }

   private:
    void Swap(When when) {
      if (when != when_ || swapped_) return;
      swapped_ = true;
      fs::rename(dir_ / "d", dir_ / "d.old");
      fs::create_directory_symlink(dir_ / "other", dir_ / "d");
    }
    fs::path dir_;
    When when_;
    bool swapped_ = false;
  };
  const std::string theirs = "root's own\n";
  struct Case {
    const char* what;
    bool in_place;
    bool dest_there;
    When when;
  };
  const Case cases[] = {
      {"in place, after the check", true, true, When::kAfterCheck},
      {"in place, before the create", true, true, When::kBeforeCreate},
      {"in place, before the rename", true, true, When::kBeforeKeep},
      {"to a file, after the check", false, true, When::kAfterCheck},
      {"to a file, before the create", false, true, When::kBeforeCreate},
      {"to a file, before the rename", false, true, When::kBeforeKeep},
      {"to a new file, before the create", false, false, When::kBeforeCreate},
      {"to a new file, before the rename", false, false, When::kBeforeKeep},
  };
  for (bool named : {false, true}) {
    posix::UseNamedTempFiles(named);
    for (const Case& c : cases) {
      const std::string what =
          std::string(c.what) + (named ? ", named" : ", unnamed");
      fs::remove_all(Path("d"));
      fs::remove_all(Path("d.old"));
      fs::remove_all(Path("other"));
      fs::create_directory(Path("d"));
      fs::create_directory(Path("other"));
      WriteFile(Path("other/a.xml"), theirs);
      fs::permissions(Path("other/a.xml"), fs::perms(0600));
      if (c.in_place || c.dest_there) WriteFile(Path("d/a.xml"), "old");
      const std::string source = c.in_place ? Path("d/a.xml") : Path("in.xml");
      WriteFile(source, kLatin);
      SwappingOs os(dir_, c.when);
      const int code =
          RunProgram({"-q", source, "--output", Path("d/a.xml")}, os);
      ASSERT_TRUE(fs::is_symlink(Path("d"))) << what << ": never swapped";
      EXPECT_EQ(ReadFile(Path("other/a.xml")), theirs) << what;
      EXPECT_EQ(fs::status(Path("other/a.xml")).permissions(), fs::perms(0600))
          << what;
      EXPECT_TRUE(testing::TempFilesIn(Path("other")).empty()) << what;
      EXPECT_TRUE(testing::TempFilesIn(Path("d.old")).empty()) << what;
      EXPECT_EQ(code, 0) << what << ": " << os.std_error;
      EXPECT_EQ(ReadFile(Path("d.old/a.xml")), kUtf8) << what;
    }
  }
  posix::UseNamedTempFiles(false);
  fs::remove(Path("d"));
}

// Another run that replaces the same file while this one opens it is no
// swap: both convert what they read, and neither is refused (scripts run
// one file twice at once).
TEST_F(InPlaceTest, AnotherRunsReplacementOfTheFileIsNoSwap) {
  class ReplacingOs : public testing::CapturingOs {
   public:
    explicit ReplacingOs(const fs::path& dir) : dir_(dir) {}
    IoCode OpenReadIn(Folder& f, const std::string& n, Handle* h) override {
      IoCode code = CapturingOs::OpenReadIn(f, n, h);
      if (!replaced_) {  // as the other run's rename does, at its end
        replaced_ = true;
        WriteFile((dir_ / "other.xml").string(), kUtf8);
        fs::rename(dir_ / "other.xml", dir_ / "a.xml");
      }
      return code;
    }

   private:
    fs::path dir_;
    bool replaced_ = false;
  };
  WriteFile(Path("a.xml"), kLatin);
  ReplacingOs os(dir_);
  EXPECT_EQ(RunProgram({"-q", "-i", Path("a.xml")}, os), 0) << os.std_error;
  EXPECT_EQ(ReadFile(Path("a.xml")), kUtf8);
  EXPECT_TRUE(testing::TempFilesIn(dir_).empty());
}

// A file whose conversion is its own bytes is left as it is (its inode,
// times and links; no temporary file made, nothing written), however long
// and whatever the file's threads; one that differs anywhere, even after
// many blocks that agree or only by a last byte, is replaced by its whole
// conversion, through one temporary file.
TEST_F(InPlaceTest, AFileThatIsItsOwnConversionIsLeftAlone) {
  class CountingOs : public testing::CapturingOs {
   public:
    IoCode CreateTemp(Folder& f, const std::string& p, Handle s,
                      std::unique_ptr<TempFile>* t, Handle* h) override {
      IoCode code = CapturingOs::CreateTemp(f, p, s, t, h);
      temp = *h;
      ++made;
      return code;
    }
    IoCode Write(Handle h, const char* d, std::size_t n) override {
      if (h == temp) written += n;
      return CapturingOs::Write(h, d, n);
    }
    Handle temp = kNoHandle;
    std::uint64_t written = 0;
    int made = 0;  // temporary files
  };
  std::string lines;  // many blocks, already UTF-8 with CR LF
  while (lines.size() < 300000) lines += "<b>caf\xC3\xA9 \xE2\x82\xAC</b>\r\n";
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  const std::string big = head + "<a>\r\n" + lines + "</a>\r\n";
  struct Case {
    const char* what;
    std::string text;
    std::string converted;  // the same text: left alone
  };
  const Case cases[] = {
      {"small, converted already", kUtf8, kUtf8},
      {"many blocks, converted already", big, big},
      {"differs at its first byte", kLatin, kUtf8},
      {"differs by its last byte", big + "\n", big + "\r\n"},
      {"ends at an end-of-file byte", kUtf8 + "\x1A", kUtf8},
  };
  for (bool named : {false, true}) {
    posix::UseNamedTempFiles(named);
    for (FileThreads threads : {FileThreads::kNever, FileThreads::kAlways}) {
      for (const Case& c : cases) {
        const std::string what =
            std::string(c.what) + (named ? ", named" : "") +
            (threads == FileThreads::kAlways ? ", threads" : "");
        const std::string path = Path("a.xml");
        fs::remove(Path("link.xml"));
        WriteFile(path, c.text);
        fs::create_hard_link(path, Path("link.xml"));
        const auto old =
            fs::file_time_type::clock::now() - std::chrono::hours(48);
        fs::last_write_time(path, old);
        struct stat before;
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        CountingOs os;
        FileOptions files;
        files.threads = threads;
        ASSERT_EQ(RunProgram({"-q", "-i", path}, os, files), 0)
            << what << ": " << os.std_error;
        EXPECT_EQ(ReadFile(path), c.converted) << what;
        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        const bool unchanged = c.text == c.converted;
        EXPECT_EQ(after.st_ino == before.st_ino, unchanged) << what;
        // A temporary file only for a file that changes.
        EXPECT_EQ(os.made, unchanged ? 0 : 1) << what;
        if (unchanged) {
          EXPECT_EQ(os.written, 0u) << what;
          EXPECT_EQ(after.st_nlink, 2u) << what;
          EXPECT_EQ(fs::last_write_time(path), old) << what;
        } else {
          EXPECT_EQ(os.written, c.converted.size()) << what;
        }
        EXPECT_TRUE(testing::TempFilesIn(dir_).empty()) << what;
      }
    }
  }
  posix::UseNamedTempFiles(false);
}

// Every failed call of an in-place run, with named temporary files too,
// leaves no temporary file behind.
TEST_F(InPlaceTest, NoFailureLeavesATemporaryFile) {
  class FailingOs : public testing::CapturingOs {
   public:
    int fail_at = 0;
    int calls = 0;
    IoCode Write(Handle h, const char* d, std::size_t n) override {
      return Fails() ? kErrorDiskFull : CapturingOs::Write(h, d, n);
    }
    IoCode Sync(Handle h) override {
      return Fails() ? kErrorIoDevice : CapturingOs::Sync(h);
    }
    IoCode Close(Handle h) override {
      IoCode real = CapturingOs::Close(h);
      return Fails() ? kErrorIoDevice : real;
    }
    IoCode KeepTemp(TempFile& t, const std::string& to) override {
      if (Fails()) {
        t.Discard();  // as a failed replacement does
        return kErrorAccessDenied;
      }
      return CapturingOs::KeepTemp(t, to);
    }

   private:
    bool Fails() { return ++calls == fail_at; }
  };
  std::string big = kLatin;
  while (big.size() < 200000) big += "<b>caf\xE9</b>\n";
  for (bool named : {false, true}) {
    posix::UseNamedTempFiles(named);
    for (int k = 1; k < 1000; ++k) {
      WriteFile(Path("in.xml"), big);
      FailingOs os;
      os.fail_at = k;
      int code;
      { code = RunProgram({Path("in.xml"), "--output", Path("in.xml")}, os); }
      EXPECT_TRUE(testing::TempFilesIn(dir_).empty()) << k;
      if (code == 0) break;  // past the last call
      ASSERT_EQ(code, 1) << k;
      EXPECT_TRUE(ReadFile(Path("in.xml")) == big) << k;
    }
  }
  posix::UseNamedTempFiles(false);
}

}  // namespace
}  // namespace recodex
