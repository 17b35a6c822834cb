// The text files: a source read in blocks, a destination written in
// blocks (in steps to the disk, behind the run), and the console.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/test_support.h"
#include "textfile/console.h"
#include "textfile/destination_file.h"
#include "textfile/source_file.h"

namespace recodex {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class TextFileTest : public testing::TempDirTest {
 protected:
  Os& os_ = SystemOs();
};

std::string Unread(SourceFile& file) {
  std::string_view text;
  EXPECT_EQ(file.Unread(&text), kSuccess);
  return std::string(text);
}

std::string Peek(SourceFile& file, std::size_t size) {
  std::string_view head;
  EXPECT_EQ(file.Peek(size, &head), kSuccess);
  return std::string(head);
}

TEST_F(TextFileTest, UnreadGivesTheBlocksThenNothing) {
  WriteFile(Path("in"), "abcdef");
  SourceFile file(os_, {}, 4);
  ASSERT_EQ(file.OpenRead(Path("in")), kSuccess);
  EXPECT_EQ(Unread(file), "abcd");
  file.Skip(3);
  EXPECT_EQ(Unread(file), "d");  // what is left of the block comes first
  file.Skip(1);
  EXPECT_EQ(Unread(file), "ef");
  file.Skip(2);
  EXPECT_EQ(Unread(file), "");
  EXPECT_EQ(Peek(file, 4), "");
}

TEST_F(TextFileTest, PeekSeesBlocksAheadButNotPastSub) {
  WriteFile(Path("in"), "abcdefgh\x1Aij");
  SourceFile file(os_, {}, 4);
  ASSERT_EQ(file.OpenRead(Path("in")), kSuccess);
  EXPECT_EQ(Peek(file, 4), "abcd");
  file.Skip(2);
  EXPECT_EQ(Peek(file, 4), "cdef");
  EXPECT_EQ(Peek(file, 100), "cdef");  // no more than a block
  file.Skip(4);
  EXPECT_EQ(Peek(file, 4), "gh");
  file.Skip(2);
  EXPECT_EQ(Peek(file, 4), "");  // the SUB ends the input
}

TEST_F(TextFileTest, OpeningForWritingEmptiesTheFile) {
  WriteFile(Path("out"), "old content");
  DestinationFile file(os_);
  EXPECT_EQ(file.OpenWrite(Path("out")), kSuccess);
  EXPECT_EQ(file.Close(), kSuccess);
  EXPECT_EQ(ReadFile(Path("out")), "");
}

TEST_F(TextFileTest, BlockModeHandsOverWholeBlocksOnly) {
  DestinationFile file(os_, {}, 128);
  EXPECT_EQ(file.OpenWrite(Path("out")), kSuccess);
  EXPECT_EQ(file.Write(std::string(300, 'x')), kSuccess);
  // A file left unclosed keeps what the system received.
  EXPECT_EQ(ReadFile(Path("out")).size(), 256u);
  EXPECT_EQ(file.Close(), kSuccess);
  EXPECT_EQ(ReadFile(Path("out")).size(), 300u);
}

TEST_F(TextFileTest, CommittedBytesGoOutInWholeBlocks) {
  DestinationFile file(os_, {}, 128);
  EXPECT_EQ(file.OpenWrite(Path("out")), kSuccess);
  std::string expected;
  for (char c = 'a'; c < 'h'; ++c) {  // 50-byte pieces cross block edges
    std::size_t room;
    char* out = file.Room(&room);
    ASSERT_GE(room, kMinRoom);
    std::string piece(50, c);
    piece.copy(out, piece.size());
    EXPECT_EQ(file.Commit(piece.size()), kSuccess);
    expected += piece;
  }
  EXPECT_EQ(ReadFile(Path("out")), expected.substr(0, 256));
  EXPECT_EQ(file.Close(), kSuccess);
  EXPECT_EQ(ReadFile(Path("out")), expected);
}

// A piece whose output spans blocks (the room is many blocks deep) sends
// every whole block out at once, so that the next piece has the room of
// the first: else the pieces would shrink to a few bytes of input.
TEST_F(TextFileTest, ACommitOfSeveralBlocksSendsThemAllAndGivesTheRoomBack) {
  DestinationFile file(os_, {}, 128);
  EXPECT_EQ(file.OpenWrite(Path("out")), kSuccess);
  std::size_t first;
  std::memset(file.Room(&first), 'x', 300);
  EXPECT_EQ(file.Commit(300), kSuccess);
  EXPECT_EQ(ReadFile(Path("out")).size(), 256u);
  std::size_t room;
  file.Room(&room);
  EXPECT_EQ(room, first - 300 + 256);
  EXPECT_EQ(file.Close(), kSuccess);
  EXPECT_EQ(ReadFile(Path("out")), std::string(300, 'x'));
}

// A device that is no terminal shows nothing as it comes: it is written a
// block at a time, as a disk file is, not a system call a piece.
TEST_F(TextFileTest, ADeviceThatIsNoTerminalIsWrittenInBlocks) {
  if (!testing::IsPosix()) GTEST_SKIP() << "uses /dev/null";
  struct CountingOs : testing::CapturingOs {
    IoCode Write(Handle handle, const char* data, std::size_t size) override {
      ++writes;
      return CapturingOs::Write(handle, data, size);
    }
    int writes = 0;
  } os;
  DestinationFile file(os);
  EXPECT_EQ(file.OpenWrite("/dev/null"), kSuccess);
  std::size_t room;
  std::memcpy(file.Room(&room), "a\r\nb", 4);
  EXPECT_EQ(file.Commit(4), kSuccess);
  EXPECT_EQ(os.writes, 0);
  EXPECT_EQ(file.Close(), kSuccess);
  EXPECT_EQ(os.writes, 1);
}

// The disk is told to write each step of a temporary file (which the run
// syncs at the end) once it is written, whether the file writes on the
// run's thread, takes a thread at once, or takes one partway through (its
// pace goes with it), and from the start again once the file is emptied;
// another file is left to the system.
TEST_F(TextFileTest, EachWrittenStepIsStartedOnItsWayToTheDisk) {
  struct RecordingOs : testing::CapturingOs {
    IoCode Write(Handle handle, const char* data, std::size_t size) override {
      IoCode code = CapturingOs::Write(handle, data, size);
      std::lock_guard lock(mutex);
      written += size;
      return code;
    }
    IoCode Empty(Handle handle) override {
      std::lock_guard lock(mutex);
      written = 0;
      started.clear();
      return CapturingOs::Empty(handle);
    }
    IoCode StartWriteOut(Handle handle, std::uint64_t offset,
                         std::uint64_t size) override {
      std::lock_guard lock(mutex);
      // Only bytes the system has been given.
      EXPECT_LE(offset + size, written);
      started.emplace_back(offset, size);
      return CapturingOs::StartWriteOut(handle, offset, size);
    }
    unsigned Processors() override { return 2; }
    std::mutex mutex;
    std::uint64_t written = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> started;
  };
  static constexpr std::uint64_t kStep = 1024 * 1024;
  // The steps started: each follows the last, none short, and all but less
  // than a step of the file's `size` bytes started.
  auto expect_steps = [](const RecordingOs& os, std::uint64_t size,
                         const std::string& what) {
    std::uint64_t end = 0;
    for (const auto& [offset, length] : os.started) {
      EXPECT_EQ(offset, end) << what;
      EXPECT_GE(length, kStep) << what;
      end = offset + length;
    }
    EXPECT_LT(size - end, kStep) << what;
  };
  const std::string piece(kFileBlockSize / 4 + 3, 'x');
  auto write = [&](DestinationFile& file, std::uint64_t size) {
    for (std::uint64_t n = 0; n < size; n += piece.size()) {
      ASSERT_EQ(file.Write(piece), kSuccess);
    }
  };
  const std::uint64_t size = kThreadAfter + 3 * kStep + kStep / 2;
  const std::uint64_t written =
      (size + piece.size() - 1) / piece.size() * piece.size();
  for (FileThreads use :
       {FileThreads::kNever, FileThreads::kAlways, FileThreads::kAuto}) {
    const std::string what = use == FileThreads::kNever    ? "one thread"
                             : use == FileThreads::kAlways ? "a thread"
                                                           : "a thread later";
    const FileOptions options{.threads = use, .write_out_step = kStep};
    RecordingOs os;
    DestinationFile file(os, options);
    std::unique_ptr<Folder> folder;
    ASSERT_EQ(os.OpenFolder(Path("out"), &folder), kSuccess);
    std::unique_ptr<TempFile> temp;
    ASSERT_EQ(file.OpenTemp(*folder, "out.~tm", kNoHandle, &temp), kSuccess);
    write(file, size);
    ASSERT_EQ(file.Flush(), kSuccess);
    expect_steps(os, written, what);
    ASSERT_EQ(file.Empty(), kSuccess);
    write(file, 2 * kStep + kStep / 2);
    ASSERT_EQ(file.Close(), kSuccess);
    expect_steps(os, os.written, what + ", emptied");
    EXPECT_EQ(os.started.size(), 2u) << what << ", emptied";
    // A file that the run does not sync is left to the system.
    DestinationFile other(os, options);
    ASSERT_EQ(other.OpenWrite(Path("other")), kSuccess);
    write(other, size);
    ASSERT_EQ(other.Close(), kSuccess);
    EXPECT_EQ(os.started.size(), 2u) << what << ", not a temporary file";
  }
}

// A temporary file written on a thread is synced at each sync step by a
// second thread while its writes go on (here the writes wait for the sync that
// is due, which only a second thread can make), never once Flush has returned;
// a sync that fails is the file's failure.
TEST_F(TextFileTest, AFileWrittenBehindIsSyncedAsItGoes) {
  if (!SyncsBesideWrites()) {
    GTEST_SKIP() << "a sync here holds up the writes: no syncs in steps";
  }
  static constexpr std::uint64_t kSync = 2 * 1024 * 1024;
  struct SyncWaitingOs : testing::CapturingOs {
    IoCode Write(Handle handle, const char* data, std::size_t size) override {
      std::unique_lock lock(mutex);
      if (written >= kSync + size && !waited) {  // past the first sync step
        waited = true;
        synced.wait_for(lock, std::chrono::seconds(10),
                        [this] { return syncs > 0; });
      }
      written += size;
      lock.unlock();
      return CapturingOs::Write(handle, data, size);
    }
    IoCode Sync(Handle handle) override {
      {
        std::lock_guard lock(mutex);
        EXPECT_NE(std::this_thread::get_id(), runs_thread);
        EXPECT_GE(written, kSync);
        in_sync = true;
      }
      // A slow disk: a sync is likely under way when Flush is called.
      if (!fails) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const IoCode code = fails ? kErrorIoDevice : CapturingOs::Sync(handle);
      std::lock_guard lock(mutex);
      in_sync = false;
      ++syncs;
      synced.notify_all();
      return code;
    }
    std::mutex mutex;
    std::condition_variable synced;
    std::thread::id runs_thread = std::this_thread::get_id();
    std::uint64_t written = 0;
    int syncs = 0;
    bool in_sync = false;
    bool fails = false;
    bool waited = false;
  };
  const FileOptions options{.threads = FileThreads::kAlways,
                            .write_out_step = kSync / 2,
                            .sync_step = kSync};
  const std::string piece(kThreadBlock, 'x');
  for (bool fails : {false, true}) {
    SyncWaitingOs os;
    os.fails = fails;
    DestinationFile file(os, options);
    std::unique_ptr<Folder> folder;
    ASSERT_EQ(os.OpenFolder(Path("out"), &folder), kSuccess);
    std::unique_ptr<TempFile> temp;
    ASSERT_EQ(file.OpenTemp(*folder, "out.~tm", kNoHandle, &temp), kSuccess);
    IoCode code;
    for (int n = 0; n < 40 && !code.failed(); ++n) code = file.Write(piece);
    if (!code.failed()) code = file.Flush();
    EXPECT_EQ(code, fails ? kErrorIoDevice : kSuccess) << fails;
    std::lock_guard lock(os.mutex);
    EXPECT_GE(os.syncs, 1) << fails;
    EXPECT_FALSE(os.in_sync) << fails;
    if (fails) {
      EXPECT_EQ(os.syncs, 1);  // nothing is synced after it
    }
  }
}

TEST_F(TextFileTest, OpenFailuresStoreWindowsCodes) {
  struct Case {
    const char* name;
    bool for_reading;
    std::string path;
    IoCode code;
  };
  std::filesystem::create_directory(Path("folder"));
  WriteFile(Path("file"), "x");
  const Case cases[] = {
      {"missing file", true, Path("missing"), kErrorFileNotFound},
      {"missing folder", true, Path("nope/missing"), kErrorPathNotFound},
      {"folder as input", true, Path("folder"), kErrorAccessDenied},
      {"file as a folder", true, Path("file/x"), kErrorPathNotFound},
      {"create in missing folder", false, Path("nope/out"), kErrorPathNotFound},
      {"folder as output", false, Path("folder"), kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SourceFile source(os_);
    DestinationFile destination(os_);
    EXPECT_EQ(
        c.for_reading ? source.OpenRead(c.path) : destination.OpenWrite(c.path),
        c.code)
        << c.name;
    // It stays closed: a write finds nothing open.
    EXPECT_FALSE(source.is_open()) << c.name;
    EXPECT_EQ(destination.Write("x"), kErrorFileNotOpen) << c.name;
  }
  if (testing::IsPosix()) {  // Windows has a code of its own, 206
    DestinationFile file(os_);
    EXPECT_EQ(file.OpenWrite(Path(std::string(300, 'n'))), kErrorPathNotFound)
        << "name too long";
  }
}

TEST_F(TextFileTest, NeverEmptiesTheOpenInput) {
  WriteFile(Path("in"), "keep");
  std::filesystem::create_hard_link(Path("in"), Path("link"));
  std::vector<std::string> others = {Path("in"), dir_.string() + "/./in",
                                     Path("link")};
  if (testing::IsPosix()) {
    std::filesystem::create_symlink(Path("in"), Path("symlink"));
    others.push_back(Path("symlink"));
  }
  SourceFile in(os_);
  EXPECT_EQ(in.OpenRead(Path("in")), kSuccess);
  for (const std::string& other : others) {
    DestinationFile out(os_);
    EXPECT_EQ(out.OpenWrite(other), kErrorSharingViolation) << other;
  }
  EXPECT_EQ(ReadFile(Path("in")), "keep");
}

// The temporary file is the run's own: entries of the shared name, a
// stale file or a planted link, are neither removed nor followed, and what
// another run writes there never takes the source's place.
TEST_F(TextFileTest, TheTempFileIsTheRunsOwn) {
  if (!testing::IsPosix()) GTEST_SKIP() << "needs symbolic links";
  WriteFile(Path("in"), "source");
  std::filesystem::permissions(Path("in"), std::filesystem::perms(0640));
  WriteFile(Path("victim"), "victim");
  std::filesystem::create_symlink(Path("victim"), Path("in.~tm"));
  SourceFile in(os_);
  ASSERT_EQ(in.OpenRead(Path("in")), kSuccess);
  DestinationFile out(os_);
  std::unique_ptr<Folder> folder;
  ASSERT_EQ(os_.OpenFolder(Path("in"), &folder), kSuccess);
  std::unique_ptr<TempFile> temp;
  ASSERT_EQ(out.OpenTemp(*folder, "in.~tm", in.handle(), &temp), kSuccess);
  EXPECT_EQ(out.Write("ours"), kSuccess);
  // Another run takes the shared name meanwhile.
  std::filesystem::remove(Path("in.~tm"));
  WriteFile(Path("in.~tm"), "theirs, half written");
  EXPECT_EQ(out.Close(), kSuccess);
  EXPECT_EQ(in.Close(), kSuccess);
  EXPECT_EQ(temp->Keep("in"), kSuccess);
  EXPECT_EQ(ReadFile(Path("in")), "ours");
  EXPECT_EQ(std::filesystem::status(Path("in")).permissions(),
            std::filesystem::perms(0640));
  EXPECT_EQ(ReadFile(Path("victim")), "victim");
  EXPECT_EQ(ReadFile(Path("in.~tm")), "theirs, half written");
}

// A terminal is written a line at a time; a disk file, and a device that
// is no terminal (/dev/null), a block at a time.
TEST(ConsoleTest, LineFlushedOnATerminalBlocksOtherwise) {
  struct Case {
    FileType type;
    bool terminal;
  };
  for (const Case c :
       {Case{FileType::kChar, true}, Case{FileType::kChar, false},
        Case{FileType::kDisk, false}}) {
    testing::CapturingOs os;
    os.stdout_type = c.type;
    os.stdout_is_terminal = c.terminal;
    Console console(os);
    EXPECT_EQ(console.WriteLine("a", "b"), kSuccess);
    if (c.terminal) {
      EXPECT_EQ(os.std_output, "ab\r\n");
    } else {
      EXPECT_EQ(os.std_output, "");
      EXPECT_EQ(console.WriteLine(std::string(200, 'x')), kSuccess);
      EXPECT_EQ(os.std_output.size(), kConsoleBlockSize);
    }
    EXPECT_EQ(console.Close(), kSuccess);
    EXPECT_EQ(os.std_output.size(), c.terminal ? 4u : 206u);
  }
}

TEST(ConsoleTest, UnknownTypeFailsWith105AndTriesAgain) {
  testing::CapturingOs os;
  os.stdout_type = FileType::kUnknown;
  Console console(os);
  EXPECT_EQ(console.WriteLine("lost"), kErrorFileNotOpen);
  os.stdout_type = FileType::kChar;
  EXPECT_EQ(console.WriteLine("seen"), kSuccess);
  EXPECT_EQ(os.std_output, "seen\r\n");
}

// Each console writes to the stream it was made for, whatever another in
// the same process does.
TEST(ConsoleTest, WritesToTheStreamItIsMadeFor) {
  testing::CapturingOs os;
  Console out(os);
  Console err(os, Console::Stream::kStdError);
  EXPECT_EQ(err.WriteLine("to standard error"), kSuccess);
  EXPECT_EQ(out.WriteLine("to standard output"), kSuccess);
  EXPECT_EQ(out.Close(), kSuccess);
  EXPECT_EQ(err.Close(), kSuccess);
  EXPECT_EQ(os.std_output, "to standard output\r\n");
  EXPECT_EQ(os.std_error, "to standard error\r\n");
}

}  // namespace
}  // namespace recodex
