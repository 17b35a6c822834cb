#include "app/progress.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace recodex {
namespace {

TEST(ProgressLineTest, TextGivesBytesRateAndTimeLeft) {
  struct Case {
    std::uint64_t done;
    std::optional<std::uint64_t> total;
    std::uint64_t elapsed_ms;
    const char* text;
  };
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const Case cases[] = {
      {512, std::nullopt, 1000, "512 B, 512 B/s"},
      {300 * kMiB, std::nullopt, 2000, "300.0 MiB, 150.0 MiB/s"},
      {1 * kMiB, 4 * kMiB, 1000,
       "1.00 MiB of 4.00 MiB (25%), 1.00 MiB/s, 0:03 left"},
      {3 * kMiB, 5400 * kMiB, 1500,
       "3.00 MiB of 5.27 GiB (0%), 2.00 MiB/s, 44:58 left"},
      {4 * kMiB, 4 * kMiB, 2000,
       "4.00 MiB of 4.00 MiB (100%), 2.00 MiB/s, 0:00 left"},
      // A file that grew while it was read.
      {5 * kMiB, 4 * kMiB, 1000, "5.00 MiB of 4.00 MiB (100%), 5.00 MiB/s"},
      {0, 0, 1000, "0 B of 0 B (0%), 0 B/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressLine::Text(c.done, c.total, c.elapsed_ms), c.text);
  }
}

// Nothing in the first second, then a line at most every half second,
// each over the last; Finish blanks it out, and a run that ended early
// shows nothing at all.
TEST(ProgressLineTest, ShowsAfterASecondAndClearsAtTheEnd) {
  testing::CapturingOs os;
  os.milliseconds = 5000;
  {
    ProgressLine quick(os, 100);
    os.milliseconds = 5999;
    quick.Update(50);
  }
  EXPECT_EQ(os.std_error, "");
  os.milliseconds = 5000;
  ProgressLine line(os, std::nullopt);
  os.milliseconds = 6000;
  line.Update(2 * 1024 * 1024);
  EXPECT_EQ(os.std_error, "\r2.00 MiB, 2.00 MiB/s");
  os.milliseconds = 6499;
  line.Update(3 * 1024 * 1024);
  EXPECT_EQ(os.std_error, "\r2.00 MiB, 2.00 MiB/s");
  os.milliseconds = 7000;
  line.Update(1024);
  EXPECT_EQ(os.std_error,
            "\r2.00 MiB, 2.00 MiB/s"
            "\r1.00 KiB, 512 B/s   ");  // spaces over the longer line
  os.std_error.clear();
  line.Finish();
  EXPECT_EQ(os.std_error, "\r" + std::string(17, ' ') + "\r");
  line.Finish();  // nothing left to clear
  EXPECT_EQ(os.std_error, "\r" + std::string(17, ' ') + "\r");
}

}  // namespace
}  // namespace recodex
