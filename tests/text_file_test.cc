#include "textfile/text_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "failure/failure.h"
#include "tests/test_support.h"

namespace recodex {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class TextFileTest : public testing::TempDirTest {};

TEST_F(TextFileTest, UnreadGivesTheBlocksThenNothing) {
  WriteFile(Path("in"), "abcdef");
  TextFile file(4);
  file.OpenRead(Path("in"));
  EXPECT_FALSE(file.AtEnd());
  EXPECT_EQ(file.Unread(), "abcd");
  file.Skip(3);
  EXPECT_EQ(file.Unread(), "d");  // what is left of the block comes first
  file.Skip(1);
  EXPECT_EQ(file.Unread(), "ef");
  file.Skip(2);
  EXPECT_EQ(file.Unread(), "");
  EXPECT_TRUE(file.AtEnd());
  EXPECT_EQ(PendingIoCode(), 0);
}

TEST_F(TextFileTest, PeekSeesBlocksAheadButNotPastSub) {
  WriteFile(Path("in"), "abcdefgh\x1Aij");
  TextFile file(4);
  file.OpenRead(Path("in"));
  EXPECT_EQ(file.Peek(4), "abcd");
  file.Skip(2);
  EXPECT_EQ(file.Peek(4), "cdef");
  EXPECT_EQ(file.Peek(100), "cdef");  // no more than a block
  file.Skip(4);
  EXPECT_EQ(file.Peek(4), "gh");
  file.Skip(2);
  EXPECT_TRUE(file.AtEnd());
}

TEST_F(TextFileTest, WritesLinesWithCrLf) {
  TextFile file;
  file.OpenWrite(Path("out"));
  file.Write("a");
  file.WriteLineBreak();
  file.Write("");
  file.WriteLineBreak();
  file.Close();
  EXPECT_EQ(PendingIoCode(), 0);
  EXPECT_EQ(ReadFile(Path("out")), "a\r\n\r\n");
}

TEST_F(TextFileTest, OpeningForWritingEmptiesTheFile) {
  WriteFile(Path("out"), "old content");
  TextFile file;
  file.OpenWrite(Path("out"));
  file.Close();
  EXPECT_EQ(ReadFile(Path("out")), "");
}

TEST_F(TextFileTest, BlockModeHandsOverWholeBlocksOnly) {
  TextFile file(128);
  file.OpenWrite(Path("out"));
  file.Write(std::string(300, 'x'));
  // A file left unclosed keeps what the system received.
  EXPECT_EQ(ReadFile(Path("out")).size(), 256u);
  file.Close();
  EXPECT_EQ(ReadFile(Path("out")).size(), 300u);
}

TEST_F(TextFileTest, CommittedBytesGoOutInWholeBlocks) {
  TextFile file(128);
  file.OpenWrite(Path("out"));
  std::string expected;
  for (char c = 'a'; c < 'h'; ++c) {  // 50-byte pieces cross block edges
    std::size_t room;
    char* out = file.Room(&room);
    ASSERT_GE(room, kMinRoom);
    std::string piece(50, c);
    piece.copy(out, piece.size());
    file.Commit(piece.size());
    expected += piece;
  }
  EXPECT_EQ(ReadFile(Path("out")), expected.substr(0, 256));
  file.Close();
  EXPECT_EQ(PendingIoCode(), 0);
  EXPECT_EQ(ReadFile(Path("out")), expected);
}

TEST_F(TextFileTest, ACharacterDeviceGetsCommittedTextAtOnce) {
  if (!testing::IsPosix()) GTEST_SKIP() << "uses /dev/null";
  struct CountingOs : testing::CapturingOs {
    int Write(Handle handle, const char* data, std::size_t size) override {
      ++writes;
      return CapturingOs::Write(handle, data, size);
    }
    int writes = 0;
  } os;
  testing::ScopedOs scoped(&os);
  TextFile file;
  file.OpenWrite("/dev/null");
  std::size_t room;
  std::memcpy(file.Room(&room), "a\r\nb", 4);
  file.Commit(4);
  EXPECT_EQ(os.writes, 1);
  file.Close();
  EXPECT_EQ(PendingIoCode(), 0);
}

TEST_F(TextFileTest, OpenFailuresStoreWindowsCodes) {
  struct Case {
    const char* name;
    bool for_reading;
    std::string path;
    int code;
  };
  std::filesystem::create_directory(Path("folder"));
  WriteFile(Path("file"), "x");
  const Case cases[] = {
      {"missing file", true, Path("missing"), 2},
      {"missing folder", true, Path("nope/missing"), 3},
      {"folder as input", true, Path("folder"), 5},
      {"file as a folder", true, Path("file/x"), 3},
      {"create in missing folder", false, Path("nope/out"), 3},
      {"folder as output", false, Path("folder"), 5},
  };
  for (const Case& c : cases) {
    TextFile file;
    if (c.for_reading) {
      file.OpenRead(c.path);
    } else {
      file.OpenWrite(c.path);
    }
    EXPECT_EQ(PendingIoCode(), c.code) << c.name;
    EXPECT_EQ(file.state(), TextFile::State::kClosed) << c.name;
    PendingIoCode() = 0;
  }
  if (testing::IsPosix()) {  // Windows has a code of its own, 206
    TextFile file;
    file.OpenWrite(Path(std::string(300, 'n')));
    EXPECT_EQ(PendingIoCode(), 3) << "name too long";
    PendingIoCode() = 0;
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
  TextFile in;
  in.OpenRead(Path("in"));
  for (const std::string& other : others) {
    TextFile out;
    out.OpenWrite(other);
    EXPECT_EQ(PendingIoCode(), 32) << other;
    PendingIoCode() = 0;
  }
  EXPECT_EQ(ReadFile(Path("in")), "keep");
}

TEST_F(TextFileTest, TempFileReplacesStaleEntriesWithoutFollowingLinks) {
  if (!testing::IsPosix()) GTEST_SKIP() << "needs symbolic links";
  WriteFile(Path("in"), "source");
  std::filesystem::permissions(Path("in"), std::filesystem::perms(0640));
  WriteFile(Path("victim"), "victim");
  std::filesystem::create_symlink(Path("victim"), Path("in.~tm"));
  TextFile in;
  in.OpenRead(Path("in"));
  TextFile out;
  out.OpenTemp(Path("in.~tm"), in);
  ASSERT_EQ(PendingIoCode(), 0);
  out.Write("new");
  out.Close();
  EXPECT_EQ(ReadFile(Path("victim")), "victim");
  EXPECT_FALSE(std::filesystem::is_symlink(Path("in.~tm")));
  EXPECT_EQ(ReadFile(Path("in.~tm")), "new");
  EXPECT_EQ(std::filesystem::status(Path("in.~tm")).permissions(),
            std::filesystem::perms(0640));

  TextFile same;  // a temporary path that is the input itself
  same.OpenTemp(Path("in"), in);
  EXPECT_EQ(PendingIoCode(), 32);
  PendingIoCode() = 0;
  EXPECT_EQ(ReadFile(Path("in")), "source");
}

TEST_F(TextFileTest, OnlyTheTempFileThisRunMadeReplacesTheSource) {
  if (!testing::IsPosix()) GTEST_SKIP() << "the POSIX layer's guard";
  WriteFile(Path("in"), "source");
  TextFile in;
  in.OpenRead(Path("in"));
  TextFile out;
  out.OpenTemp(Path("in.~tm"), in);
  out.Write("ours");
  out.Close();
  in.Close();
  // Another run on a file of the same stem takes the name meanwhile.
  std::filesystem::remove(Path("in.~tm"));
  WriteFile(Path("in.~tm"), "theirs, half written");
  EXPECT_EQ(CurrentOs().Replace(Path("in.~tm"), Path("in")), 32);
  EXPECT_EQ(ReadFile(Path("in")), "source");
}

TEST(StdOutputChannelTest, LineFlushedOnACharacterDeviceBlocksOtherwise) {
  for (FileType type : {FileType::kChar, FileType::kDisk}) {
    testing::CapturingOs os;
    os.stdout_type = type;
    testing::ScopedOs scoped(&os);
    TextFile& real = TextFile::StdOutput();
    real.Write("ab");
    real.WriteLineBreak();
    if (type == FileType::kChar) {
      EXPECT_EQ(os.std_output, "ab\r\n");
    } else {
      EXPECT_EQ(os.std_output, "");
      real.Write(std::string(200, 'x'));
      EXPECT_EQ(os.std_output.size(), 128u);
    }
    real.Close();
    EXPECT_EQ(PendingIoCode(), 0);
    EXPECT_EQ(os.std_output.size(), type == FileType::kChar ? 4u : 204u);
  }
}

TEST(StdOutputChannelTest, UnknownTypeFailsWith105AndTriesAgain) {
  testing::CapturingOs os;
  os.stdout_type = FileType::kUnknown;
  testing::ScopedOs scoped(&os);
  TextFile& channel = TextFile::StdOutput();
  channel.Close();  // forget what an earlier test opened
  channel.Write("lost");
  EXPECT_EQ(PendingIoCode(), 105);
  PendingIoCode() = 0;
  os.stdout_type = FileType::kChar;
  channel.Write("seen");
  channel.WriteLineBreak();
  EXPECT_EQ(PendingIoCode(), 0);
  EXPECT_EQ(os.std_output, "seen\r\n");
}

}  // namespace
}  // namespace recodex
