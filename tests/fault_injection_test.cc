// Fails every system call of a conversion in turn, and every request for
// memory, and checks that each failure is reported and leaves the user's
// files as they were.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/program.h"
#include "tests/test_support.h"
#include "textfile/block_file.h"

namespace {

// Requests for memory are counted, and the one numbered fail_at fails as an
// exhausted heap does: the new-handler is called, else bad_alloc.
long allocations = 0;
long fail_allocation_at = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (fail_allocation_at != 0 && ++allocations == fail_allocation_at) {
    if (std::new_handler handler = std::get_new_handler()) handler();
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace recodex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

enum class Call {
  kOpen,
  kRead,
  kWrite,
  kSync,
  kClose,
  kReplace,
  kRewind,
  kEmpty,
  kWriteOut
};

// The real system, with the k-th call of one kind failing with a code. A
// file's thread calls it too, so it counts and logs under a lock.
class FaultyOs : public testing::CapturingOs {
 public:
  Call kind = Call::kOpen;
  int fail_at = 0;  // 0: nothing fails, only counted
  IoCode code;
  bool fired = false;                // the call that fails was made
  bool off_the_runs_thread = false;  // a file's thread made a call
  int counts[9] = {};
  // Every call on a file handle and the replacement, in order; the
  // temporary file's creation is logged with the handle it gave.
  std::vector<std::pair<Call, Handle>> log;
  Handle temp = kNoHandle;

  IoCode OpenRead(const std::string& p, Handle* h) override {
    return Fails(Call::kOpen) ? code : CapturingOs::OpenRead(p, h);
  }
  IoCode OpenWrite(const std::string& p, Handle* h) override {
    return Fails(Call::kOpen) ? code : CapturingOs::OpenWrite(p, h);
  }
  IoCode OpenFolder(const std::string& p, std::unique_ptr<Folder>* f) override {
    return Fails(Call::kOpen) ? code : CapturingOs::OpenFolder(p, f);
  }
  IoCode OpenReadIn(Folder& f, const std::string& n, Handle* h) override {
    return Fails(Call::kOpen) ? code : CapturingOs::OpenReadIn(f, n, h);
  }
  IoCode CreateTemp(Folder& f, const std::string& p, Handle s,
                    std::unique_ptr<TempFile>* t, Handle* h) override {
    if (Fails(Call::kOpen)) return code;
    IoCode made = CapturingOs::CreateTemp(f, p, s, t, h);
    if (!made.failed()) temp = *h;
    return made;
  }
  IoCode Read(Handle h, char* b, std::size_t n, std::size_t* got) override {
    if (Fails(Call::kRead)) {
      *got = 0;
      return code;
    }
    return CapturingOs::Read(h, b, n, got);
  }
  IoCode Write(Handle h, const char* d, std::size_t n) override {
    return Fails(Call::kWrite, h) ? code : CapturingOs::Write(h, d, n);
  }
  IoCode Sync(Handle h) override {
    return Fails(Call::kSync, h) ? code : CapturingOs::Sync(h);
  }
  IoCode StartWriteOut(Handle h, std::uint64_t offset,
                       std::uint64_t size) override {
    return Fails(Call::kWriteOut, h)
               ? code
               : CapturingOs::StartWriteOut(h, offset, size);
  }
  IoCode Rewind(Handle h) override {
    return Fails(Call::kRewind) ? code : CapturingOs::Rewind(h);
  }
  IoCode Empty(Handle h) override {
    return Fails(Call::kEmpty) ? code : CapturingOs::Empty(h);
  }
  IoCode Close(Handle h) override {
    const bool fails = Fails(Call::kClose, h);
    IoCode real = CapturingOs::Close(h);  // a failed close still closes
    return fails ? code : real;
  }
  IoCode KeepTemp(TempFile& t, const std::string& p) override {
    return Fails(Call::kReplace, kNoHandle) ? code
                                            : CapturingOs::KeepTemp(t, p);
  }

  // Where the last call of `call` on `handle` stands in the log, or -1.
  long LastIndexOf(Call call, Handle handle) const {
    for (std::size_t i = log.size(); i-- > 0;) {
      if (log[i] == std::pair(call, handle)) return static_cast<long>(i);
    }
    return -1;
  }

 private:
  // Counts the call, and logs it when it names a handle to log it with.
  bool Fails(Call c, std::optional<Handle> logged = std::nullopt) {
    std::lock_guard lock(mutex_);
    if (logged) log.emplace_back(c, *logged);
    int n = ++counts[static_cast<int>(c)];
    const bool fails = c == kind && n == fail_at;
    fired = fired || fails;
    if (std::this_thread::get_id() != runs_thread_) off_the_runs_thread = true;
    return fails;
  }
  std::mutex mutex_;
  std::thread::id runs_thread_ = std::this_thread::get_id();
};

class FaultInjectionTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    source_ = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
    // Several blocks, so that reads and writes happen more than once.
    for (int i = 0; i < 20000; ++i)
      source_ += "<l>caf\xE9 \x80 " + std::to_string(i) + "</l>\n";
    // Without a label, UTF-8 up to its last line, which is Latin1: the run
    // converts it as UTF-8, then again from the start as Latin1.
    unlabelled_ = "<?xml version=\"1.0\"?>\n";
    // Its characters (U+0260) are none that a line of UTF-8 holds beside
    // Latin1 ones, which would refuse it.
    for (int i = 0; i < 20000; ++i)
      unlabelled_ += "<l>caf\xC9\xA0 " + std::to_string(i) + "</l>\n";
    unlabelled_ += "<l>caf\xE9</l>\n";
    WriteFile(Path("in.xml"), source_);
  }

  // Where a run writes: a file that is not there yet, one that is, or the
  // source itself.
  enum class Dest { kNew, kExisting, kInPlace };
  static constexpr Dest kDests[] = {Dest::kNew, Dest::kExisting,
                                    Dest::kInPlace};
  static constexpr const char* kOldDest = "the old destination";

  std::vector<std::string> Params(Dest dest) const {
    return {Path("in.xml"), "--output",
            Path(dest == Dest::kInPlace ? "in.xml" : "out.xml")};
  }
  std::vector<std::string> Params(bool in_place) const {
    return Params(in_place ? Dest::kInPlace : Dest::kNew);
  }
  static std::string Name(Dest dest) {
    return dest == Dest::kNew        ? " to a new file"
           : dest == Dest::kExisting ? " over a file"
                                     : " in place";
  }

  // The files as a run to `dest` finds them.
  void Prepare(Dest dest) {
    WriteFile(Path("in.xml"), source_);
    std::error_code ignored;
    fs::remove(Path("out.xml"), ignored);
    if (dest == Dest::kExisting) WriteFile(Path("out.xml"), kOldDest);
  }

  // After a failed run: the source, and a destination that was there, as
  // they were; no new destination and no temporary file.
  void ExpectUntouched(Dest dest, const std::string& what) {
    EXPECT_TRUE(ReadFile(Path("in.xml")) == source_)
        << what;  // too big to print
    if (dest == Dest::kExisting) {
      EXPECT_EQ(ReadFile(Path("out.xml")), kOldDest) << what;
    } else {
      EXPECT_FALSE(fs::exists(Path("out.xml"))) << what;
    }
    EXPECT_TRUE(testing::TempFilesIn(dir_).empty()) << what;
  }

  std::string source_;
  std::string unlabelled_;
  FileOptions files_;  // how the runs' files read and write
};

// The calls of a run fail the same way whether its files read ahead and
// write behind on threads of their own or not.
class FaultInjectionBothWaysTest
    : public FaultInjectionTest,
      public ::testing::WithParamInterface<FileThreads> {
 protected:
  void SetUp() override {
    FaultInjectionTest::SetUp();
    // The file's own block, so that the thread makes as many calls, the
    // disk's writing started after each and a sync made every other.
    files_ = {.threads = GetParam(),
              .thread_block = kFileBlockSize,
              .write_out_step = kFileBlockSize,
              .sync_step = 2 * kFileBlockSize};
  }
};

std::string ThreadsName(const ::testing::TestParamInfo<FileThreads>& param) {
  return param.param == FileThreads::kNever ? "OneThread" : "FileThreads";
}

INSTANTIATE_TEST_SUITE_P(Threads, FaultInjectionBothWaysTest,
                         ::testing::Values(FileThreads::kNever,
                                           FileThreads::kAlways),
                         ThreadsName);

TEST_P(FaultInjectionBothWaysTest, EveryFailedCallIsReportedAndChangesNoFile) {
  struct Kind {
    Call call;
    const char* name;
    IoCode code;
    std::string message;
  };
  const Kind kinds[] = {
      {Call::kOpen, "open", kErrorAccessDenied, "File access denied."},
      {Call::kRead, "read", kErrorIoDevice, "I/O error 1117."},
      {Call::kWrite, "write", kErrorDiskFull, "I/O error 112."},
      {Call::kSync, "sync", kErrorIoDevice, "I/O error 1117."},
      {Call::kClose, "close", kErrorIoDevice, "I/O error 1117."},
      {Call::kReplace, "rename", kErrorAccessDenied, "File access denied."},
      {Call::kRewind, "rewind", kErrorIoDevice, "I/O error 1117."},
      {Call::kEmpty, "empty", kErrorIoDevice, "I/O error 1117."},
      {Call::kWriteOut, "write-out", kErrorDiskFull, "I/O error 112."},
  };
  const std::string labelled = source_;
  for (const std::string& source : {labelled, unlabelled_})
    for (Dest dest : kDests) {
      source_ = source;
      FaultyOs counting;
      Prepare(dest);
      { ASSERT_EQ(RunProgram(Params(dest), counting, files_), 0); }
      const std::string converted =
          ReadFile(Path(dest == Dest::kInPlace ? "in.xml" : "out.xml"));
      const std::string printed = counting.std_output;
      // The threaded form does take threads.
      EXPECT_EQ(counting.off_the_runs_thread,
                GetParam() == FileThreads::kAlways);
      // The unlabelled source is read twice, and its output emptied once.
      const bool twice = source == unlabelled_;
      EXPECT_EQ(counting.counts[static_cast<int>(Call::kRewind)],
                twice ? 1 : 0);
      EXPECT_EQ(counting.counts[static_cast<int>(Call::kEmpty)], twice ? 1 : 0);
      // Each block's write-out is started.
      EXPECT_GT(counting.counts[static_cast<int>(Call::kWriteOut)], 4);
      for (const Kind& kind : kinds) {
        const int calls = counting.counts[static_cast<int>(kind.call)];
        for (int k = 1; k <= calls; ++k) {
          const std::string what = std::string(kind.name) + " " +
                                   std::to_string(k) + Name(dest) +
                                   (twice ? ", unlabelled" : "");
          Prepare(dest);
          FaultyOs os;
          os.kind = kind.call;
          os.fail_at = k;
          os.code = kind.code;
          const int exit_code = RunProgram(Params(dest), os, files_);
          // Reads ahead that the run stops before needing depend on how
          // far the file's thread got: a call that is not made fails
          // nothing, and the run converts as it should.
          if (!os.fired && GetParam() == FileThreads::kAlways) {
            EXPECT_EQ(exit_code, 0) << what;
            EXPECT_TRUE(
                ReadFile(Path(dest == Dest::kInPlace ? "in.xml" : "out.xml")) ==
                converted)
                << what;
            continue;
          }
          EXPECT_TRUE(os.fired) << what;
          EXPECT_EQ(exit_code, 1) << what;
          EXPECT_TRUE(testing::IsReportInWords(
              os.std_error, testing::ModuleName("recodex_fault_tests"),
              kind.message,
              {Path("in.xml"), Path("out.xml"), "standard output"}))
              << what << ": " << os.std_error;
          // Only lines of the normal output, less a block that a failed
          // write dropped.
          EXPECT_NE(printed.find(os.std_output), std::string::npos) << what;
          ExpectUntouched(dest, what);
        }
      }
      EXPECT_GT(converted.size(), source_.size());
    }
}

// What makes a destination durable and atomic, in place or not: the
// temporary file's data reaches the disk after its last write and before
// it is closed, and the rename comes last, after everything that may fail.
// Two failures: the one earlier in the run's order is the one reported,
// also when the output's thread takes long to fail its write and the run
// has meanwhile met a failed read further on.
TEST_P(FaultInjectionBothWaysTest, TheFirstOfTwoFailuresIsReported) {
  class SlowlyFailingOs : public FaultyOs {
   public:
    int read_fails_at = 0;
    // The source's thread reads, and so does the run's, which compares
    // what it writes with the file it replaces.
    std::atomic<int> reads = 0;
    IoCode Read(Handle h, char* b, std::size_t n, std::size_t* got) override {
      if (++reads == read_fails_at) {
        *got = 0;
        return kErrorIoDevice;
      }
      return FaultyOs::Read(h, b, n, got);
    }
    IoCode Write(Handle h, const char* d, std::size_t n) override {
      IoCode result = FaultyOs::Write(h, d, n);
      if (result.failed()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      return result;
    }
  };
  for (Dest dest : kDests) {
    FaultyOs counting;
    Prepare(dest);
    { ASSERT_EQ(RunProgram(Params(dest), counting, files_), 0); }
    // The first write to the output, after the console lines.
    int first_output_write = 0;
    for (const auto& [call, handle] : counting.log) {
      if (call != Call::kWrite) continue;
      ++first_output_write;
      if (handle != testing::CapturingOs::kStdOut) break;
    }
    Prepare(dest);
    SlowlyFailingOs os;
    os.kind = Call::kWrite;
    os.fail_at = first_output_write;
    os.code = kErrorDiskFull;
    // The third read: after the first block written, before the ring of
    // blocks to write behind is full.
    ASSERT_GT(counting.counts[static_cast<int>(Call::kRead)], 3);
    os.read_fails_at = 3;
    { EXPECT_EQ(RunProgram(Params(dest), os, files_), 1) << Name(dest); }
    EXPECT_TRUE(testing::IsReportInWords(
        os.std_error, testing::ModuleName("recodex_fault_tests"),
        "I/O error 112.", {Path("in.xml"), Path("out.xml")}))
        << Name(dest) << ": " << os.std_error;
    ExpectUntouched(dest, Name(dest));
  }
}

TEST_P(FaultInjectionBothWaysTest, TheTemporaryFileIsSyncedAndRenamedLast) {
  for (Dest dest : kDests) {
    Prepare(dest);
    FaultyOs os;
    { ASSERT_EQ(RunProgram(Params(dest), os, files_), 0) << Name(dest); }
    ASSERT_NE(os.temp, kNoHandle) << Name(dest);
    const long last_write = os.LastIndexOf(Call::kWrite, os.temp);
    const long sync = os.LastIndexOf(Call::kSync, os.temp);
    const long close = os.LastIndexOf(Call::kClose, os.temp);
    EXPECT_GE(last_write, 0) << Name(dest);
    EXPECT_GT(sync, last_write) << Name(dest);
    EXPECT_GT(close, sync) << Name(dest);
    ASSERT_FALSE(os.log.empty());
    EXPECT_EQ(os.log.back().first, Call::kReplace) << Name(dest);
  }
}

TEST_F(FaultInjectionTest, EveryFailedRequestForMemoryIsReported) {
  for (Dest dest : kDests) {
    const std::vector<std::string> params = Params(dest);
    // Twice, so that the tables are built and every buffer that outlives a
    // run has grown; then counted as the runs below make them, each with an
    // Os of its own, whose captured output asks for memory too.
    for (int warm = 0; warm < 2; ++warm) {
      Prepare(dest);
      testing::CapturingOs warming;
      ASSERT_EQ(RunProgram(params, warming, files_), 0);
    }
    long requests;
    {
      Prepare(dest);
      testing::CapturingOs counting;
      allocations = 0;
      fail_allocation_at = -1;  // count only
      ASSERT_EQ(RunProgram(params, counting, files_), 0);
      requests = allocations;
      fail_allocation_at = 0;
    }
    ASSERT_GT(requests, 3);
    for (long k = 1; k <= requests; ++k) {
      const std::string what = "request " + std::to_string(k) + Name(dest);
      Prepare(dest);
      testing::CapturingOs os;
      allocations = 0;
      fail_allocation_at = k;
      const int exit_code = RunProgram(params, os, files_);
      fail_allocation_at = 0;
      if (k == 1) {  // memory ran out before failures could be raised
        EXPECT_EQ(exit_code, 203) << what;
        EXPECT_EQ(testing::MaskLocation(os.std_output),
                  "Runtime error 203 at XXXXXXXX\r\n")
            << what;
      } else {
        EXPECT_EQ(exit_code, 1) << what;
        EXPECT_EQ(testing::MaskLocation(os.std_error),
                  "Exception EOutOfMemory in module " +
                      testing::ModuleName("recodex_fault_tests") +
                      " at XXXXXXXX.\r\nOut of memory.\r\n\r\n")
            << what;
      }
      ExpectUntouched(dest, what);
    }
  }
}

// Another run that uses the temporary name an older version shared (in.~tm)
// creates, removes and renames it at every step of this in-place run, and
// leaves a file of its own with a name like this run's: what ends up at
// the source path is always this run's complete converted text, and no
// file of the other run is touched.
TEST_F(FaultInjectionTest, AnotherRunsFilesNeverTakeTheSourcesPlace) {
  enum class Act { kCreate, kRemove, kRename };
  // Does the other run's act before each call of this run.
  class InterferingOs : public testing::CapturingOs {
   public:
    InterferingOs(const fs::path& dir, Act act, int at)
        : dir_(dir), act_(act), at_(at) {}
    int calls = 0;

    IoCode OpenRead(const std::string& p, Handle* h) override {
      Step();
      return CapturingOs::OpenRead(p, h);
    }
    IoCode CreateTemp(Folder& f, const std::string& p, Handle s,
                      std::unique_ptr<TempFile>* t, Handle* h) override {
      Step();
      return CapturingOs::CreateTemp(f, p, s, t, h);
    }
    IoCode Read(Handle h, char* b, std::size_t n, std::size_t* got) override {
      Step();
      return CapturingOs::Read(h, b, n, got);
    }
    IoCode Write(Handle h, const char* d, std::size_t n) override {
      Step();
      return CapturingOs::Write(h, d, n);
    }
    IoCode Sync(Handle h) override {
      Step();
      return CapturingOs::Sync(h);
    }
    IoCode Close(Handle h) override {
      Step();
      return CapturingOs::Close(h);
    }
    IoCode KeepTemp(TempFile& t, const std::string& p) override {
      Step();
      return CapturingOs::KeepTemp(t, p);
    }

   private:
    void Step() {
      if (++calls != at_) return;
      const fs::path shared = dir_ / "in.~tm";
      std::error_code ignored;
      switch (act_) {
        case Act::kCreate:
          WriteFile(shared.string(), "theirs");
          break;
        case Act::kRemove:
          fs::remove(shared, ignored);
          break;
        case Act::kRename:
          WriteFile((dir_ / "other.~tm").string(), "theirs, renamed");
          fs::rename(dir_ / "other.~tm", shared, ignored);
          break;
      }
    }

    fs::path dir_;
    Act act_;
    int at_;
  };
  std::string converted;
  int calls = 0;
  {
    WriteFile(Path("in.xml"), source_);
    InterferingOs counting(dir_, Act::kCreate, 0);
    ASSERT_EQ(RunProgram(Params(true), counting, files_), 0);
    converted = ReadFile(Path("in.xml"));
    calls = counting.calls;
  }
  for (Act act : {Act::kCreate, Act::kRemove, Act::kRename}) {
    for (int k = 1; k <= calls; ++k) {
      WriteFile(Path("in.xml"), source_);
      WriteFile(Path("in.~tm"), "theirs, from before");
      WriteFile(Path("in.0123456789ab.~tm"), "theirs, named like ours");
      InterferingOs os(dir_, act, k);
      EXPECT_EQ(RunProgram(Params(true), os, files_), 0) << k;
      EXPECT_TRUE(ReadFile(Path("in.xml")) == converted) << k;
      EXPECT_EQ(ReadFile(Path("in.0123456789ab.~tm")),
                "theirs, named like ours")
          << k;
      fs::remove(Path("in.~tm"));
      fs::remove(Path("in.0123456789ab.~tm"));
      EXPECT_TRUE(testing::TempFilesIn(dir_).empty()) << k;
    }
  }
}

}  // namespace
}  // namespace recodex
