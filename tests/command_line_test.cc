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
  constexpr Encoding kUtf8 = Encoding::kUtf8, kLatin1 = Encoding::kLatin1,
                     kCp1252 = Encoding::kWindows1252,
                     kAscii = Encoding::kAscii;
  struct Case {
    const char* name;
    Params params;
    Params sources;  // the last is the source
    std::string dest;
    Encoding to_format;
    bool quiet;
    std::string unknown_target;
  };
  const std::string caps = testing::IsPosix() ? "X.xml" : "x.xml";
  const Case cases[] = {
      {"typical",
       {"in.xml", "--output", "out.xml", "--toformat", "latin1"},
       {"in.xml"},
       "out.xml",
       kLatin1,
       false,
       ""},
      {"default format",
       {"in.xml", "--output", "out.xml"},
       {"in.xml"},
       "out.xml",
       kUtf8,
       false,
       ""},
      {"option case and suffix",
       {"--OUTPUT", "a", "--Output", "b", "--outputfile", "c", "d", "s"},
       {"d", "s"},
       "c",
       kUtf8,
       false,
       ""},
      {"value after =",
       {"--output=x.xml", "s"},
       {"s"},
       "x.xml",
       kUtf8,
       false,
       ""},
      {"= in any case, the value as written",
       {"--OUTPUT=X.xml", "--ToFormat=Latin1"},
       {},
       caps,
       kLatin1,
       false,
       ""},
      {"= with nothing after it",
       {"--output=", "--toformat="},
       {},
       "",
       kUtf8,
       false,
       ""},
      {"a word that only begins with the option takes the next",
       {"--outputfile=a", "b"},
       {},
       "b",
       kUtf8,
       false,
       ""},
      {"short options",
       {"-o", "out.xml", "-t", "cp1252", "-q", "in.xml"},
       {"in.xml"},
       "out.xml",
       kCp1252,
       true,
       ""},
      {"a shell's glob after --output",
       {"--output", "a.xml", "b.xml", "c.xml"},
       {"b.xml", "c.xml"},
       "a.xml",
       kUtf8,
       false,
       ""},
      {"a source on each side of --output=",
       {"good.xml", "--output=new.xml", "other.xml"},
       {"good.xml", "other.xml"},
       "new.xml",
       kUtf8,
       false,
       ""},
      {"--quiet after --output=",
       {"good.xml", "--output=out.xml", "--quiet"},
       {"good.xml"},
       "out.xml",
       kUtf8,
       true,
       ""},
      {"option in the last place",
       {"in.xml", "--output"},
       {"in.xml"},
       "",
       kUtf8,
       false,
       ""},
      {"toformat last",
       {"in.xml", "--toformat"},
       {"in.xml"},
       "",
       kUtf8,
       false,
       ""},
      {"utf8", {"--toformat", "utf8"}, {}, "", kUtf8, false, ""},
      {"iso-8859-1 is latin1",
       {"--toformat", "ISO-8859-1"},
       {},
       "",
       kLatin1,
       false,
       ""},
      {"latin-1", {"--toformat", "latin-1"}, {}, "", kLatin1, false, ""},
      {"l1", {"--toformat", "l1"}, {}, "", kLatin1, false, ""},
      {"x-cp1252", {"--toformat", "x-cp1252"}, {}, "", kCp1252, false, ""},
      {"ascii", {"--toformat", "us-ascii"}, {}, "", kAscii, false, ""},
      {"unknown target",
       {"--toformat", "KOI8-R"},
       {},
       "",
       kUtf8,
       false,
       "koi8-r"},
      {"unknown, then known",
       {"-t", "koi8-r", "-t", "ascii"},
       {},
       "",
       kAscii,
       false,
       ""},
      {"format in capitals",
       {"--TOFORMAT", "LATIN1"},
       {},
       "",
       kLatin1,
       false,
       ""},
      {"format in apostrophes",
       {"--toformat", "'Latin1'"},
       {},
       "",
       kLatin1,
       false,
       ""},
      {"option as a value",
       {"--output", "--toformat", "latin1"},
       {"latin1"},
       "--toformat",
       kUtf8,
       false,
       ""},
      {"quoted option is a path",
       {"'--output'"},
       {"--output"},
       "",
       kUtf8,
       false,
       ""},
      {"quiet in any case",
       {"-", "--QUIET", "--output", "-"},
       {"-"},
       "-",
       kUtf8,
       true,
       ""},
      {"quiet as a value",
       {"in.xml", "--output", "--quiet"},
       {"in.xml"},
       "--quiet",
       kUtf8,
       false,
       ""},
      {"quiet with more is a path",
       {"--quieter"},
       {"--quieter"},
       "",
       kUtf8,
       false,
       ""},
      {"short options are case-sensitive",
       {"-Q"},
       {"-Q"},
       "",
       kUtf8,
       false,
       ""},
  };
  for (const Case& c : cases) {
    Settings s = ReadSettings(c.params);
    Params sources;
    for (const std::string& p : c.sources)
      sources.push_back(testing::StoredPath(p));
    EXPECT_EQ(s.sources, sources) << c.name;
    EXPECT_EQ(s.source_file, sources.empty() ? "" : sources.back()) << c.name;
    EXPECT_EQ(s.dest_file, c.dest) << c.name;
    EXPECT_EQ(s.to_format, c.to_format) << c.name;
    EXPECT_EQ(s.quiet, c.quiet) << c.name;
    EXPECT_EQ(s.unknown_target, c.unknown_target) << c.name;
  }
}

// The options of many files and of line ends: words in any case, the
// short forms exact, a value after "=" or as the next parameter.
TEST(ReadSettingsTest, ReadsTheBatchAndLineEndOptions) {
  struct Case {
    const char* name;
    Params params;
    bool in_place, check, output_given;
    LineEnds ends;
    std::string unknown_ends;
    std::size_t sources;
  };
  const Case cases[] = {
      {"none", {"a"}, false, false, false, LineEnds::kCrLf, "", 1},
      {"-i", {"-i", "a", "b"}, true, false, false, LineEnds::kCrLf, "", 2},
      {"-I is a source",
       {"-I", "a"},
       false,
       false,
       false,
       LineEnds::kCrLf,
       "",
       2},
      {"--IN-PLACE last",
       {"a", "b", "--IN-PLACE"},
       true,
       false,
       false,
       LineEnds::kCrLf,
       "",
       2},
      {"--check", {"--Check", "a"}, false, true, false, LineEnds::kCrLf, "", 1},
      {"an empty --output",
       {"-i", "a", "--output="},
       true,
       false,
       true,
       LineEnds::kCrLf,
       "",
       1},
      {"--eol lf",
       {"a", "--eol", "lf"},
       false,
       false,
       false,
       LineEnds::kLf,
       "",
       1},
      {"--EOL=Keep",
       {"a", "--EOL=Keep"},
       false,
       false,
       false,
       LineEnds::kKeep,
       "",
       1},
      {"the last --eol wins",
       {"a", "--eol=lf", "--eol", "'crlf'"},
       false,
       false,
       false,
       LineEnds::kCrLf,
       "",
       1},
      {"an unknown form",
       {"a", "--eol", "Unix"},
       false,
       false,
       false,
       LineEnds::kCrLf,
       "unix",
       1},
      {"--eol takes the next word",
       {"--eol", "-i", "a"},
       false,
       false,
       false,
       LineEnds::kCrLf,
       "-i",
       1},
  };
  for (const Case& c : cases) {
    const Settings s = ReadSettings(c.params);
    EXPECT_EQ(s.in_place, c.in_place) << c.name;
    EXPECT_EQ(s.check, c.check) << c.name;
    EXPECT_EQ(s.output_given, c.output_given) << c.name;
    EXPECT_EQ(s.line_ends, c.ends) << c.name;
    EXPECT_EQ(s.unknown_line_ends, c.unknown_ends) << c.name;
    EXPECT_EQ(s.sources.size(), c.sources) << c.name;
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
  EXPECT_EQ(FindRequest({"-h"}), Request::kHelp);
  EXPECT_EQ(FindRequest({"in.xml", "-V"}), Request::kVersion);
  EXPECT_EQ(FindRequest({"-v"}), Request::kNone);
  EXPECT_EQ(FindRequest({"-o", "-h"}), Request::kNone);
  EXPECT_EQ(FindRequest({"-t", "-V"}), Request::kNone);
  // A value after "=" is the option's own: what follows is a parameter.
  EXPECT_EQ(FindRequest({"--output=x", "--help"}), Request::kHelp);
}

}  // namespace
}  // namespace recodex
