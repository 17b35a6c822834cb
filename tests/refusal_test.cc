// After a refusal the run removes the output it wrote, and nothing else:
// POSIX only (device nodes and symbolic links).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "tests/test_support.h"

namespace recodex {
namespace {

namespace fs = std::filesystem;
using testing::WriteFile;

class RefusalTest : public testing::TempDirTest {
 protected:
  testing::CapturingOs os;
};

const std::string kUtf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const std::string kSun = "\xE6\x97\xA5";  // U+65E5

// Only a regular file that the run wrote is removed after a refusal: not a
// device, and not a link or the file it names.
TEST_F(RefusalTest, RemovesNoDeviceAndNoLink) {
  const std::string input = kUtf8 + "<!--" + kSun + "-->\n";
  WriteFile(Path("in.xml"), input);
  WriteFile(Path("target.xml"), "old");
  fs::create_symlink(Path("target.xml"), Path("link.xml"));
  std::vector<std::string> outputs = {Path("link.xml")};
  // A node like /dev/null's, of its own, so that a fault removes nothing
  // the system needs.
  if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    outputs.push_back(Path("null"));
  }
  for (const std::string& output : outputs) {
    EXPECT_EQ(
        RunProgram({Path("in.xml"), "--output", output, "--toformat", "latin1"},
                   os),
        1)
        << output;
    EXPECT_TRUE(fs::exists(fs::symlink_status(output))) << output;
  }
  EXPECT_TRUE(fs::is_symlink(Path("link.xml")));
  if (outputs.size() > 1) {
    EXPECT_TRUE(fs::is_character_file(Path("null")));
  }
}

}  // namespace
}  // namespace recodex
