// Fails every system call of a conversion in turn, and every request for
// memory, and checks that each failure is reported and leaves the user's
// files as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "app/program.h"
#include "tests/test_support.h"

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

enum class Call { kOpen, kRead, kWrite, kSync, kClose, kReplace };

// The real system, with the k-th call of one kind failing with a code.
class FaultyOs : public testing::CapturingOs {
 public:
  Call kind = Call::kOpen;
  int fail_at = 0;  // 0: nothing fails, only counted
  int code = 0;
  int counts[6] = {};

  int OpenRead(const std::string& p, Handle* h) override {
    return Fails(Call::kOpen) ? code : CapturingOs::OpenRead(p, h);
  }
  int OpenWrite(const std::string& p, Handle* h) override {
    return Fails(Call::kOpen) ? code : CapturingOs::OpenWrite(p, h);
  }
  int CreateTemp(const std::string& p, Handle s, Handle* h) override {
    return Fails(Call::kOpen) ? code : CapturingOs::CreateTemp(p, s, h);
  }
  int Read(Handle h, char* b, std::size_t n, std::size_t* got) override {
    if (Fails(Call::kRead)) {
      *got = 0;
      return code;
    }
    return CapturingOs::Read(h, b, n, got);
  }
  int Write(Handle h, const char* d, std::size_t n) override {
    return Fails(Call::kWrite) ? code : CapturingOs::Write(h, d, n);
  }
  int Sync(Handle h) override {
    return Fails(Call::kSync) ? code : CapturingOs::Sync(h);
  }
  int Close(Handle h) override {
    int real = CapturingOs::Close(h);  // a failed close still closes
    return Fails(Call::kClose) ? code : real;
  }
  int Replace(const std::string& f, const std::string& t) override {
    return Fails(Call::kReplace) ? code : CapturingOs::Replace(f, t);
  }

 private:
  bool Fails(Call c) {
    int n = ++counts[static_cast<int>(c)];
    return c == kind && n == fail_at;
  }
};

class FaultInjectionTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    source_ = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
    // Several blocks, so that reads and writes happen more than once.
    for (int i = 0; i < 20000; ++i)
      source_ += "<l>caf\xE9 \x80 " + std::to_string(i) + "</l>\n";
    WriteFile(Path("in.xml"), source_);
  }

  std::vector<std::string> Params(bool in_place) const {
    return {Path("in.xml"), "--output", Path(in_place ? "in.xml" : "out.xml")};
  }

  void ExpectSourceIntact(const std::string& what) {
    EXPECT_TRUE(ReadFile(Path("in.xml")) == source_)
        << what;  // too big to print
  }

  std::string source_;
};

TEST_F(FaultInjectionTest, EveryFailedCallIsReportedAndChangesNoSource) {
  struct Kind {
    Call call;
    const char* name;
    int code;
    std::string message;
  };
  const Kind kinds[] = {
      {Call::kOpen, "open", 5, "File access denied."},
      {Call::kRead, "read", 1117, "I/O error 1117."},
      {Call::kWrite, "write", 112, "I/O error 112."},
      {Call::kSync, "sync", 1117, "I/O error 1117."},
      {Call::kClose, "close", 1117, "I/O error 1117."},
      {Call::kReplace, "rename", 5, "File access denied."},
  };
  for (bool in_place : {false, true}) {
    FaultyOs counting;
    {
      testing::ScopedOs scoped(&counting);
      ASSERT_EQ(RunProgram(Params(in_place)), 0);
    }
    const std::string converted =
        ReadFile(Path(in_place ? "in.xml" : "out.xml"));
    const std::string printed = counting.std_output;
    for (const Kind& kind : kinds) {
      const int calls = counting.counts[static_cast<int>(kind.call)];
      for (int k = 1; k <= calls; ++k) {
        const std::string what = std::string(kind.name) + " " +
                                 std::to_string(k) +
                                 (in_place ? " in place" : "");
        WriteFile(Path("in.xml"), source_);
        fs::remove(Path("out.xml"));
        FaultyOs os;
        os.kind = kind.call;
        os.fail_at = k;
        os.code = kind.code;
        testing::ScopedOs scoped(&os);
        EXPECT_EQ(RunProgram(Params(in_place)), 1) << what;
        EXPECT_EQ(testing::MaskLocation(os.std_error),
                  "Exception EInOutError in module " +
                      testing::ModuleName("recodex_fault_tests") +
                      " at XXXXXXXX.\r\n" + kind.message + "\r\n\r\n")
            << what;
        // Only lines of the normal output, less a block that a failed
        // write dropped.
        EXPECT_NE(printed.find(os.std_output), std::string::npos) << what;
        ExpectSourceIntact(what);
      }
    }
    WriteFile(Path("in.xml"), source_);
    EXPECT_GT(converted.size(), source_.size());
  }
}

TEST_F(FaultInjectionTest, EveryFailedRequestForMemoryIsReported) {
  for (bool in_place : {false, true}) {
    const std::vector<std::string> params = Params(in_place);
    testing::CapturingOs counting;
    testing::ScopedOs counted(&counting);
    ASSERT_EQ(RunProgram(params), 0);  // makes the tables built once
    WriteFile(Path("in.xml"), source_);
    allocations = 0;
    fail_allocation_at = -1;  // count only
    ASSERT_EQ(RunProgram(params), 0);
    const long requests = allocations;
    fail_allocation_at = 0;
    ASSERT_GT(requests, 3);
    for (long k = 1; k <= requests; ++k) {
      const std::string what =
          "request " + std::to_string(k) + (in_place ? " in place" : "");
      WriteFile(Path("in.xml"), source_);
      testing::CapturingOs os;
      testing::ScopedOs scoped(&os);
      allocations = 0;
      fail_allocation_at = k;
      const int exit_code = RunProgram(params);
      fail_allocation_at = 0;
      if (k == 1) {  // the failure support itself could not start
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
      ExpectSourceIntact(what);
    }
  }
}

}  // namespace
}  // namespace recodex
