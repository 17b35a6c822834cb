// Many files at once: the order of what they write, the bound on what is
// held, a failure on one of them; and the report's objects.
#include "app/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/report.h"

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
