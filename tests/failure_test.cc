/*
 * Checks the path from an I/O code to what the user sees: the code's message text, the exception a
 * failed Check raises with its location, and the lines the reporting functions write. The report
 * tests share a fixture whose console writes to a capturing system, so both output streams can be
 * compared as strings. Addresses are masked before comparing, since they differ between builds and
 * runs.
 */
#include "failure/failure.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "failure/format.h"
#include "failure/report.h"
#include "tests/test_support.h"
#include "textfile/console.h"

namespace recodex {
namespace {

TEST(IoMessageTest, MessageTable) {
  // The smallest int is spelled as a subtraction because 2147483648 doesn't fit an int, and its
  // negation would be of a wider type.
  const std::pair<int, std::string> cases[] = {
      {2, "File not found"},
      {3, "Invalid filename"},
      {4, "Too many open files"},
      {5, "File access denied"},
      // Codes the program never produces have no text of their own.
      {100, "I/O error 100"},
      {101, "I/O error 101"},
      {32, "I/O error 32"},
      {112, "I/O error 112"},
      {105, "I/O error 105"},
      {-7, "I/O error -7"},
      {-2147483647 - 1, "I/O error -2147483648"},
  };
  for (const auto& [code, message] : cases) {
    // Outlives the comparison, so the message may point into it.
    char buffer[kMaxIoMessage];
    EXPECT_EQ(IoMessage(code, buffer), message) << code;
  }
}

TEST(FormatTextTest, FillsPlaceholdersInOrderAndCuts) {
  char out[32];
  // The number brings its own minus sign, hence "--12"; %p pads 2AF to eight digits, and %% uses
  // up no argument.
  FormatText(out, sizeof out, "%s-%d-%p-%%-%s", {"a", -12, 0x2AF, "b"});
  EXPECT_STREQ(out, "a--12-000002AF-%-b");
  // A placeholder without an argument gives no text.
  FormatText(out, sizeof out, "%s%s", {"only one"});
  EXPECT_STREQ(out, "only one");
  // Size 8 holds 7 characters and the terminator; the result counts what was kept, not the 17
  // characters of the full text.
  EXPECT_EQ(FormatText(out, 8, "%s", {"longer than eight"}), 7u);
  EXPECT_STREQ(out, "longer ");
}

// Raises like a failed Check and gives the failure.
EInOutError FailureOf(int code) {
  try {
    Check(IoCode(code));
  } catch (const EInOutError& e) {
    return e;
  }
  ADD_FAILURE() << "no failure raised";
  // ADD_FAILURE doesn't leave the function, so a value is still needed.
  return EInOutError("", 0);
}

const void* CheckSiteA() {
  try {
    Check(kErrorAccessDenied);
  } catch (const Exception& e) {
    return e.Location();
  }
  return nullptr;
}

const void* CheckSiteB() {
  try {
    Check(kErrorInvalidHandle);  // unlike A, so the two are not folded
  } catch (const Exception& e) {
    return e.Location();
  }
  return nullptr;
}

TEST(CheckTest, RaisesOnlyOnAFailedCodeAndLocatesTheCheck) {
  EXPECT_NO_THROW(Check(kSuccess));
  EInOutError e = FailureOf(3);
  EXPECT_EQ(e.Code(), 3);
  EXPECT_EQ(e.Message(), "Invalid filename");
  EXPECT_STREQ(e.ClassName(), "EInOutError");
  // If neither site raised, both would give nullptr: this line would pass, but the next would
  // fail.
  EXPECT_EQ(CheckSiteA(), CheckSiteA());
  EXPECT_NE(CheckSiteA(), CheckSiteB());
}

class ReportTest : public ::testing::Test {
 protected:
  // Declared before console_, which refers to it.
  testing::CapturingOs os_;
  Console console_{os_};
};

TEST_F(ReportTest, ReportFormatAndEndMark) {
  struct Case {
    std::string message;
    std::string second_line;
  };
  // A stop is added only to a message that is not empty and lacks one.
  const Case cases[] = {
      {"Invalid filename", "Invalid filename."},
      {"Ends with a stop.", "Ends with a stop."},
      {"", ""},
  };
  for (const Case& c : cases) {
    os_.std_error.clear();
    EInOutError e(c.message, 3);
    // No Check raised this exception, so it gets an address inside the test program, which the
    // module name is found from.
    e.SetLocation(reinterpret_cast<const void*>(&CheckSiteA));
    ReportFailure(e, console_, os_);
    EXPECT_EQ(testing::MaskLocation(os_.std_error),
              "Exception EInOutError in module " +
                  testing::ModuleName("recodex_tests") + " at XXXXXXXX.\r\n" +
                  c.second_line + "\r\n\r\n");
  }
}

TEST_F(ReportTest, PrintedLinesComeFirstAndAFailedWriteOutStillReports) {
  ASSERT_EQ(console_.WriteLine("printed"), kSuccess);
  EOutOfMemory e;
  e.SetLocation(reinterpret_cast<const void*>(&CheckSiteA));
  // Set after WriteLine has succeeded, so that the report's own write-out meets the error.
  os_.stdout_write_error = kErrorDiskFull;
  ReportFailure(e, console_, os_);
  EXPECT_EQ(os_.stdout_writes.size(), 1u);  // the write-out was tried
  EXPECT_NE(os_.std_error.find("EOutOfMemory"), std::string::npos);
  EXPECT_NE(os_.std_error.find("\r\nOut of memory.\r\n"), std::string::npos);
}

TEST_F(ReportTest, OutOfMemoryIsRaisedAsTheFailure) {
  ASSERT_TRUE(StartRaisingOutOfMemory());
  bool raised = false;
  // What operator new calls when memory can't be had.
  std::new_handler on_shortage = std::get_new_handler();
  ASSERT_NE(on_shortage, nullptr);
  try {
    // Called directly, so memory needn't really run out; a handler that returned would leave
    // raised false.
    on_shortage();
  } catch (const EOutOfMemory& e) {
    raised = true;
    EXPECT_EQ(e.Message(), "Out of memory");
  }
  EXPECT_TRUE(raised);
  EXPECT_EQ(ExitProgram(1, console_, os_), 1);
}

TEST_F(ReportTest, StartUpFailureWritesItsLine) {
  ASSERT_EQ(console_.WriteLine("before"), kSuccess);
  EXPECT_EQ(ExitOnStartUpFailure(reinterpret_cast<const void*>(&CheckSiteA),
                                 console_, os_),
            203);
  // This failure goes to standard output, after the lines already printed.
  EXPECT_EQ(testing::MaskLocation(os_.std_output),
            "before\r\nRuntime error 203 at XXXXXXXX\r\n");
}

}  // namespace
}  // namespace recodex
