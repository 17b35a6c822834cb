// An in-place run killed at each of its system calls in turn, before the
// call and right after it: the source path holds the old file up to the
// rename and the complete new one from then on, never anything else.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "app/program.h"
#include "tests/test_support.h"

namespace recodex {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// The real system, counting every call; the call numbered kill_at ends
// the process with SIGKILL, before it runs or right after it returns.
class KillingOs : public testing::CapturingOs {
 public:
  int kill_at = 0;  // 0: only counted
  bool after = false;
  int calls = 0;
  int replace_call = 0;  // the number of the rename

  IoCode OpenRead(const std::string& p, Handle* h) override {
    return Step([&] { return CapturingOs::OpenRead(p, h); });
  }
  IoCode OpenFolder(const std::string& p, std::unique_ptr<Folder>* f) override {
    return Step([&] { return CapturingOs::OpenFolder(p, f); });
  }
  IoCode CreateTemp(Folder& f, const std::string& p, Handle s,
                    std::unique_ptr<TempFile>* t, Handle* h) override {
    return Step([&] { return CapturingOs::CreateTemp(f, p, s, t, h); });
  }
  IoCode Read(Handle h, char* b, std::size_t n, std::size_t* got) override {
    return Step([&] { return CapturingOs::Read(h, b, n, got); });
  }
  IoCode Write(Handle h, const char* d, std::size_t n) override {
    return Step([&] { return CapturingOs::Write(h, d, n); });
  }
  IoCode Sync(Handle h) override {
    return Step([&] { return CapturingOs::Sync(h); });
  }
  IoCode Close(Handle h) override {
    return Step([&] { return CapturingOs::Close(h); });
  }
  IoCode CheckReplaceable(Folder& f, const std::string& n) override {
    return Step([&] { return CapturingOs::CheckReplaceable(f, n); });
  }
  IoCode KeepTemp(TempFile& t, const std::string& p) override {
    replace_call = calls + 1;
    return Step([&] { return CapturingOs::KeepTemp(t, p); });
  }

 private:
  template <typename F>
  IoCode Step(F call) {
    const bool strike = ++calls == kill_at;
    if (strike && !after) raise(SIGKILL);
    IoCode code = call();
    if (strike) raise(SIGKILL);
    return code;
  }
};

class KillTest : public testing::TempDirTest {};

TEST_F(KillTest, TheSourceIsAlwaysTheOldOrTheCompleteNewFile) {
  std::string source = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
  while (source.size() < 200 * 1024) source += "<l>caf\xE9 \x93q\x94</l>\n";
  const std::vector<std::string> params = {Path("in.xml"), "--output",
                                           Path("in.xml")};
  WriteFile(Path("in.xml"), source);
  KillingOs counting;
  { ASSERT_EQ(RunProgram(params, counting), 0); }
  const std::string converted = ReadFile(Path("in.xml"));
  ASSERT_NE(converted, source);
  ASSERT_GT(counting.replace_call, 0);

  for (int k = 1; k <= counting.calls; ++k) {
    for (bool after : {false, true}) {
      WriteFile(Path("in.xml"), source);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        KillingOs os;
        os.kill_at = k;
        os.after = after;
        _exit(RunProgram(params, os));
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
          << "call " << k;
      // Once the rename has happened the new file is in place.
      const bool renamed =
          k > counting.replace_call || (k == counting.replace_call && after);
      EXPECT_TRUE(ReadFile(Path("in.xml")) == (renamed ? converted : source))
          << "killed " << (after ? "after" : "before") << " call " << k
          << " of " << counting.calls;
      // An unnamed temporary file goes with the process.
      EXPECT_TRUE(testing::TempFilesIn(dir_).empty()) << "call " << k;
    }
  }
}

}  // namespace
}  // namespace recodex
