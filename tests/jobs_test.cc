// Many files at once: the order of what they write, the bound on what is
// held, a failure on one of them; and the report's objects.
#include "app/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/program.h"
#include "app/report.h"
#include "tests/test_support.h"

#ifdef RECODEX_JSON_REPORT
#include <nlohmann/json.hpp>
#endif

namespace recodex {
namespace {

// What a batch's writer was given, in the order it was given.
struct Written {
  std::string lines;
  std::string report;
};

// Each file writes two lines and a report line, the files taking longer
// or shorter as their number says: whatever the jobs, everything comes out
// as one job writes it, and a file that would hold more than the bound
// waits for its turn.
TEST(InTurnTest, WhatFilesWriteComesOutInTheirOrderWhateverTheJobs) {
  constexpr std::size_t kFiles = 60;
  std::string want_lines, want_report;
  for (std::size_t k = 0; k < kFiles; ++k) {
    want_lines += "file " + std::to_string(k) + " starts\n";
    want_lines += std::string(k % 7 == 0 ? 300 : 10, 'x') + "\n";
    want_report += "{" + std::to_string(k) + "}\n";
  }
  for (unsigned jobs : {1u, 2u, 4u, 16u}) {
    Written written;
    InTurn turns(256, [&](Channel channel, std::string_view text) {
      (channel == Channel::kLines ? written.lines : written.report)
          .append(text);
    });
    RunJobs(kFiles, jobs, [&](std::size_t k) {
      turns.Write(k, Channel::kLines,
                  "file " + std::to_string(k) + " starts\n");
      // Early files slow, so that later ones finish first and are held.
      std::this_thread::sleep_for(std::chrono::microseconds((kFiles - k) * 20));
      turns.Write(k, Channel::kLines,
                  std::string(k % 7 == 0 ? 300 : 10, 'x') + "\n");
      turns.Write(k, Channel::kReport, "{" + std::to_string(k) + "}\n");
      turns.Done(k);
    });
    EXPECT_EQ(written.lines, want_lines) << jobs;
    EXPECT_EQ(written.report, want_report) << jobs;
  }
}

// A later file whose text would hold more than the bound does not go on
// until the file before it is done: what is held stays bounded.
TEST(InTurnTest, AFileThatWouldHoldTooMuchWaitsForItsTurn) {
  std::string lines;
  InTurn turns(16, [&](Channel, std::string_view text) { lines.append(text); });
  std::atomic<bool> second_wrote{false};
  bool wrote_before_first_was_done = true;
  RunJobs(2, 2, [&](std::size_t k) {
    if (k == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      wrote_before_first_was_done = second_wrote.load();
      turns.Write(0, Channel::kLines, "first;");
    } else {
      turns.Write(1, Channel::kLines, std::string(100, 'x'));
      second_wrote = true;
    }
    turns.Done(k);
  });
  EXPECT_FALSE(wrote_before_first_was_done);
  EXPECT_EQ(lines, "first;" + std::string(100, 'x'));
}

// A failure on one file: the files after it are not taken, those under
// way finish, what they wrote comes out in order, and the failure is
// raised once every job has returned.
TEST(InTurnTest, AFailureStopsTheTakingAndIsRaisedAtTheEnd) {
  for (unsigned jobs : {1u, 3u}) {
    std::string lines;
    InTurn turns(1 << 16,
                 [&](Channel, std::string_view text) { lines.append(text); });
    std::atomic<int> ran{0};
    auto run = [&] {
      RunJobs(100, jobs, [&](std::size_t k) {
        ++ran;
        turns.Write(k, Channel::kLines, std::to_string(k) + ";");
        turns.Done(k);
        if (k == 10) throw std::runtime_error("file 10");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
    };
    EXPECT_THROW(run(), std::runtime_error) << jobs;
    EXPECT_GE(ran.load(), 11) << jobs;
    EXPECT_LT(ran.load(), 50) << jobs;  // far from all 100
    EXPECT_EQ(lines.substr(0, 3), "0;1") << jobs;
    // Written in order, however many were taken.
    std::string want;
    for (int k = 0; k < ran.load(); ++k) want += std::to_string(k) + ";";
    EXPECT_EQ(lines, want) << jobs;
  }
  // Asked to stop, no more are taken.
  std::atomic<int> ran{0};
  RunJobs(
      100, 2, [&](std::size_t) { ++ran; }, [&] { return ran.load() >= 5; });
  EXPECT_LE(ran.load(), 6);
}

// A clock that moves half a second at each look, so that a batch's
// progress line shows on the terminal that standard error is.
class TickingOs : public testing::CapturingOs {
 public:
  std::uint64_t Milliseconds() override { return ticks_ += 500; }

 private:
  std::atomic<std::uint64_t> ticks_{0};
};

class BatchTest : public testing::TempDirTest {};

// A batch run in this process (where the thread checker sees it), in
// place and checked, with the report: four jobs write what one writes;
// on a terminal the progress line ("N of M files, ...") comes between the
// lines and is cleared before each, so that the lines are whole.
TEST_F(BatchTest, ManyJobsWriteWhatOneWritesWithTheProgressBetween) {
  const std::string latin =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xE9</a>\n";
  const std::string koi8_q =
      "<?xml version=\"1.0\" encoding=\"KOI8-Q\"?>\n<a/>\n";
  std::vector<std::string> names;
  for (int k = 0; k < 40; ++k) names.push_back(Path("f" + std::to_string(k)));
  const bool report = WritesJsonReport();
  for (const char* mode : {"-i", "--check"}) {
    std::optional<testing::CapturingOs> first;
    for (const char* jobs : {"1", "4"}) {
      for (std::size_t k = 0; k < names.size(); ++k) {
        testing::WriteFile(names[k], k % 9 == 4 ? koi8_q : latin);
      }
      std::vector<std::string> args = {mode, "-j", jobs};
      if (report) args.emplace_back("--report=json");
      args.insert(args.end(), names.begin(), names.end());
      TickingOs os;
      os.stderr_type = FileType::kChar;  // a terminal
      EXPECT_EQ(RunProgram(args, os), 1) << mode << jobs;
      // The progress line, each time cleared with spaces before a line.
      EXPECT_NE(os.std_error.find(" of 40 files, "), std::string::npos)
          << mode << jobs;
      const std::string err = std::regex_replace(
          os.std_error, std::regex("(\r[^\r\n]+)+\r +\r"), "");
      EXPECT_EQ(std::regex_replace(err, std::regex("\r\n"), "").find('\r'),
                std::string::npos)
          << "a progress line left: " << err;
      os.std_error = err;
      if (first) {
        EXPECT_EQ(os.std_output, first->std_output) << mode;
        EXPECT_EQ(os.std_error, first->std_error) << mode;
      } else {
        first = os;
      }
    }
    // The refusal: in the report, else in the check's findings, else in
    // the batch's messages.
    const bool check = std::string(mode) == "--check";
    const std::string& said =
        report || check ? first->std_output : first->std_error;
    EXPECT_NE(said.find(report  ? "\"refused\""
                        : check ? "f4:1: error"
                                : "f4: The source's encoding KOI8-Q"),
              std::string::npos)
        << mode << said;
  }
}

// Notes the steps of each round of files synced together, and of each
// file kept; the round's first sync fails where the test says.
class RoundWatchingOs : public testing::CapturingOs {
 public:
  std::string steps;  // "a" added, "S" synced, "k" kept, "|" round made
  IoCode first_sync = kSuccess;
  std::optional<std::size_t> most_open;  // files the process may open

  std::optional<std::size_t> MostOpenFiles() override { return most_open; }

  std::unique_ptr<SyncRound> NewSyncRound() override {
    const std::lock_guard lock(lock_);
    steps += '|';
    return std::make_unique<Round>(*this, CapturingOs::NewSyncRound());
  }
  IoCode KeepTemp(TempFile& temp, const std::string& name) override {
    Note('k');
    return CapturingOs::KeepTemp(temp, name);
  }
  IoCode Sync(Handle handle) override {
    Note('s');  // a file synced alone
    return CapturingOs::Sync(handle);
  }

 private:
  class Round final : public SyncRound {
   public:
    Round(RoundWatchingOs& os, std::unique_ptr<SyncRound> real)
        : os_(os), real_(std::move(real)) {}
    IoCode Add(TempFile& temp) override {
      os_.Note('a');
      return real_->Add(temp);
    }
    IoCode Sync() override {
      os_.Note('S');
      // The first round's first sync: its data never reached the disk.
      if (synced_++ == 0 && os_.first_sync.failed()) {
        return std::exchange(os_.first_sync, kSuccess);
      }
      return real_->Sync();
    }

   private:
    RoundWatchingOs& os_;
    std::unique_ptr<SyncRound> real_;
    int synced_ = 0;
  };
  void Note(char step) {
    const std::lock_guard lock(lock_);
    steps += step;
  }
  std::mutex lock_;
};

// In place, a batch's files go to the disk in rounds: each round's data
// synced with one wait before any of them takes its file's place, their
// new entries with one more after, no file synced by itself. A round
// whose sync fails fails each of its files, which stay as they were; the
// other rounds convert.
TEST_F(BatchTest, FilesAreSyncedInRoundsBeforeAnyTakesItsPlace) {
  const std::string latin =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xE9</a>\n";
  const std::string utf8 =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>\xC3\xA9</a>\r\n";
  std::vector<std::string> names;
  for (int k = 0; k < 48; ++k) names.push_back(Path("f" + std::to_string(k)));
  for (const bool fail : {false, true}) {
    for (const std::string& name : names) testing::WriteFile(name, latin);
    std::vector<std::string> args = {"-i", "-j", "1"};
    args.insert(args.end(), names.begin(), names.end());
    RoundWatchingOs os;
    if (fail) os.first_sync = kErrorDiskFull;
    EXPECT_EQ(RunProgram(args, os), fail ? 1 : 0) << os.std_error;
    // 48 files, one job: rounds of 6.
    std::string round = "|aaaaaaSkkkkkkS";
    std::string want;
    for (int k = 0; k < 8; ++k) want += round;
    if (fail) want.replace(0, round.size(), "|aaaaaaSS");
    EXPECT_EQ(os.steps, want);
    for (std::size_t k = 0; k < names.size(); ++k) {
      EXPECT_EQ(testing::ReadFile(names[k]), fail && k < 6 ? latin : utf8) << k;
    }
    if (fail) {
      EXPECT_NE(os.std_error.find(names[5] + ": no space left on the disk"),
                std::string::npos)
          << os.std_error;
      EXPECT_NE(os.std_error.find("42 converted, 0 unchanged, 6 refused"),
                std::string::npos)
          << os.std_error;
    }
    EXPECT_TRUE(testing::TempFilesIn(dir_).empty());
  }
}

// A round's files wait for its sync with their temporary files open, so
// the rounds stay within what the system lets the process open, beside
// what the jobs hold; with too little room each file is synced alone.
TEST_F(BatchTest, RoundsHoldNoMoreFilesThanTheSystemLetsOpen) {
  const std::string latin =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xE9</a>\n";
  std::vector<std::string> names;
  for (int k = 0; k < 48; ++k) names.push_back(Path("f" + std::to_string(k)));
  const struct {
    std::optional<std::size_t> most_open;
    std::size_t round;  // files
    std::string steps;  // of each round
  } cases[] = {
      {std::nullopt, 6, "|aaaaaaSkkkkkkS"},  // 48 files, 1 job: rounds of 6
      {1000, 6, "|aaaaaaSkkkkkkS"},
      {104 + 3 * 4, 4, "|aaaaSkkkkS"},  // room for 4 beside the job's own
      {104 + 3, 1, "sk"},               // for one: each synced alone
      {100, 1, "sk"},
  };
  for (const auto& c : cases) {
    for (const std::string& name : names) testing::WriteFile(name, latin);
    std::vector<std::string> args = {"-i", "-j", "1"};
    args.insert(args.end(), names.begin(), names.end());
    RoundWatchingOs os;
    os.most_open = c.most_open;
    EXPECT_EQ(RunProgram(args, os), 0) << os.std_error;
    std::string want;
    for (std::size_t k = 0; k < names.size(); k += c.round) want += c.steps;
    EXPECT_EQ(os.steps, want) << c.most_open.value_or(0);
    EXPECT_TRUE(testing::TempFilesIn(dir_).empty());
  }
}

TEST(JsonReportTest, Base64IsTheStandardOne) {
  const struct {
    std::string_view bytes;
    std::string_view text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {std::string_view("\xFF\xFE\x00", 3), "//4A"},
               {"n\xE9.xml", "bukueG1s"}};
  for (const auto& c : cases) EXPECT_EQ(Base64(c.bytes), c.text) << c.bytes;
}

// Each object is one line that a JSON parser reads back as written: a
// name that is not UTF-8 as its bytes, a finding without a line as null,
// the findings past the most kept counted.
TEST(JsonReportTest, EachFileIsOneLineThatAParserReadsBack) {
#ifndef RECODEX_JSON_REPORT
  GTEST_SKIP() << "built without the JSON library";
#else
  FileRecord record;
  record.file = "d/n\xE9.xml";
  Reading reading;
  reading.text = Encoding::kUtf8;
  reading.why = ReadBecause::kFrom;
  record.reading = reading;
  record.verdict = FileVerdict::kRefused;
  for (std::size_t k = 0; k < FileRecord::kMostFindings + 3; ++k) {
    record.Add({Severity::kError, k, MessageId::kMissingSource, {}});
  }
  record.bytes_in = 12;
  const std::string line = ReportLine(record);
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const nlohmann::json object = nlohmann::json::parse(line);
  EXPECT_FALSE(object.contains("file"));
  EXPECT_EQ(object["file_base64"], Base64(record.file));
  EXPECT_EQ(object["read_as"], "utf-8");
  EXPECT_EQ(object["why"], "--from");
  EXPECT_EQ(object["verdict"], "refused");
  ASSERT_EQ(object["findings"].size(), FileRecord::kMostFindings);
  EXPECT_TRUE(object["findings"][0]["line"].is_null());
  EXPECT_EQ(object["findings"][1]["line"], 1);
  EXPECT_EQ(object["findings"][1]["severity"], "error");
  EXPECT_EQ(object["findings_left_out"], 3);
  EXPECT_EQ(object["bytes_in"], 12);
  EXPECT_EQ(object["bytes_out"], 0);

  Counts counts;
  counts[FileVerdict::kConverted] = 2;
  counts[FileVerdict::kFailed] = 1;
  counts.links_skipped = 4;
  const nlohmann::json summary =
      nlohmann::json::parse(SummaryLine(counts, true))["summary"];
  EXPECT_EQ(summary["converted"], 2);
  EXPECT_EQ(summary["failed"], 1);
  EXPECT_EQ(summary["files"], 3);
  EXPECT_EQ(summary["links_skipped"], 4);
  EXPECT_FALSE(summary.contains("clean"));
#endif
}

TEST(JsonReportTest, NamesHowASourceWasReadAndWhy) {
  const struct {
    Decoding decoding;
    Encoding text;
    ReadBecause why;
    std::string_view read_as;
    std::string_view why_name;
  } cases[] = {
      {Decoding::kNone, Encoding::kUtf8, ReadBecause::kByteOrderMark, "utf-8",
       "mark"},
      {Decoding::kNone, Encoding::kWindows1252, ReadBecause::kLabel,
       "windows-1252", "label"},
      {Decoding::kNone, Encoding::kWindows1252, ReadBecause::kNoLabel,
       "windows-1252", "bytes"},
      {Decoding::kUtf16Le, Encoding::kUtf8, ReadBecause::kFirstBytes,
       "utf-16le", "bytes"},
      {Decoding::kUtf32Be, Encoding::kUtf8, ReadBecause::kFromBytes, "utf-32be",
       "bytes"},
      {Decoding::kSystem, Encoding::kUtf8, ReadBecause::kFrom, "koi8-r",
       "--from"},
  };
  for (const auto& c : cases) {
    Reading reading;
    reading.decoding = c.decoding;
    reading.text = c.text;
    reading.why = c.why;
    reading.label = "koi8-r";
    EXPECT_EQ(ReadAsName(reading), c.read_as);
    EXPECT_EQ(WhyName(c.why), c.why_name);
  }
}

}  // namespace
}  // namespace recodex
