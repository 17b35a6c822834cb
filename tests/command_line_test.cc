#include "app/command_line.h"

#include <gtest/gtest.h>

#include "platform/os.h"
#include "tests/test_support.h"

namespace recodex {
namespace {

using Params = std::vector<std::string>;

TEST(SplitParamsTest, SplitsAsTheWholeCommandLineRulesSay) {
  struct Case {
    std::string line;
    Params params;  // parameter 0 included
  };
  const Case cases[] = {
      {"recodex", {"recodex"}},
      {"recodex  \t \"\" \"\"\"\" ", {"recodex"}},
      {"recodex \"\" a.xml", {"recodex", "a.xml"}},
      {"recodex a\"b c\"d", {"recodex", "ab cd"}},
      {"recodex \"open to the end  x", {"recodex", "open to the end  x"}},
      {"recodex a\x01"
       "b\x1F"
       "c",
       {"recodex", "a", "b", "c"}},
      {"\"C:\\Program Files\\r.exe\" in.xml",
       {"C:\\Program Files\\r.exe", "in.xml"}},
      {std::string("recodex a\0b", 11), {"recodex", "a"}},  // ends at NUL
      {"recodex a\"\"b", {"recodex", "ab"}},
      {"recodex \xE9t\xE9", {"recodex", "\xE9t\xE9"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitParams(c.line), c.params) << c.line;
  }
}

TEST(CleanParamTest, TakesOneApostropheOffEachEnd) {
  struct Case {
    std::string value;
    bool fold_case;
    std::string clean;
  };
  const std::string long_value(300, 'p');
  const Case cases[] = {
      {"'a'", false, "a"},
      {"''a''", false, "'a'"},
      {"'", false, ""},
      {"''", false, ""},
      {"'a", false, "a"},
      {"a'", false, "a"},
      {"In.XML", false, "In.XML"},
      {"In.XML", true, "in.xml"},
      {"\xC9T\xC9", true, "\xC9t\xC9"},  // only A to Z change
      // Long values are never cut, so a long path stays the same path.
      {"'" + long_value + "'", false, long_value},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanParam(c.value, c.fold_case), c.clean) << c.value;
  }
}

TEST(ReadSettingsTest, ScansOptionsAndBareWords) {
  struct Case {
    const char* name;
    Params params;
    Settings settings;
  };
  const Case cases[] = {
      {"typical",
       {"in.xml", "--output", "out.xml", "--toformat", "latin1"},
       {"in.xml", "out.xml", Encoding::kLatin1}},
      {"default format",
       {"in.xml", "--output", "out.xml"},
       {"in.xml", "out.xml", Encoding::kUtf8}},
      {"option case and suffix",
       {"--OUTPUT", "a", "--Output", "b", "--outputfile", "c", "--output=x.xml",
        "d", "s"},
       {"s", "d", Encoding::kUtf8}},
      {"option in the last place",
       {"in.xml", "--output"},
       {"in.xml", "", Encoding::kUtf8}},
      {"toformat last",
       {"in.xml", "--toformat"},
       {"in.xml", "", Encoding::kUtf8}},
      {"unknown format", {"--toformat", "utf8"}, {"", "", Encoding::kUtf8}},
      {"iso is no format",
       {"--toformat", "iso-8859-1"},
       {"", "", Encoding::kUtf8}},
      {"format in capitals",
       {"--TOFORMAT", "LATIN1"},
       {"", "", Encoding::kLatin1}},
      {"format in apostrophes",
       {"--toformat", "'Latin1'"},
       {"", "", Encoding::kLatin1}},
      {"option as a value",
       {"--output", "--toformat", "latin1"},
       {"latin1", "--toformat", Encoding::kUtf8}},
      {"last bare word wins",
       {"a.xml", "b.xml"},
       {"b.xml", "", Encoding::kUtf8}},
      {"quoted option is a path",
       {"'--output'"},
       {"--output", "", Encoding::kUtf8}},
      {"quiet in any case",
       {"-", "--QUIET", "--output", "-"},
       {"-", "-", Encoding::kUtf8, true}},
      {"quiet as a value",
       {"in.xml", "--output", "--quiet"},
       {"in.xml", "--quiet", Encoding::kUtf8, false}},
      {"quiet with more is a path",
       {"--quieter"},
       {"--quieter", "", Encoding::kUtf8, false}},
  };
  for (const Case& c : cases) {
    Settings s = ReadSettings(c.params);
    EXPECT_EQ(s.source_file, c.settings.source_file) << c.name;
    EXPECT_EQ(s.dest_file, c.settings.dest_file) << c.name;
    EXPECT_EQ(s.to_format, c.settings.to_format) << c.name;
    EXPECT_EQ(s.quiet, c.settings.quiet) << c.name;
  }
}

TEST(ReadSettingsTest, PathsAreLowerCasedOnlyWhereNamesIgnoreCase) {
  Settings s = ReadSettings({"In.XML", "--output", "Out.XML"});
  // Windows file names ignore case, POSIX ones don't.
  EXPECT_EQ(s.source_file, testing::IsPosix() ? "In.XML" : "in.xml");
  EXPECT_EQ(s.dest_file, testing::IsPosix() ? "Out.XML" : "out.xml");
}

TEST(FindRequestTest, HelpAndVersionOnlyAsParametersOfTheirOwn) {
  EXPECT_EQ(FindRequest({"--help"}), Request::kHelp);
  EXPECT_EQ(FindRequest({"in.xml", "--HELP"}), Request::kHelp);
  EXPECT_EQ(FindRequest({"--version", "--help"}), Request::kVersion);
  EXPECT_EQ(FindRequest({"--output", "--help"}), Request::kNone);
  EXPECT_EQ(FindRequest({"--toformat", "--version"}), Request::kNone);
  EXPECT_EQ(FindRequest({"'--help'"}), Request::kNone);
  EXPECT_EQ(FindRequest({"--helpme"}), Request::kNone);
}

}  // namespace
}  // namespace recodex
