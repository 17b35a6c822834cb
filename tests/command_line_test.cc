/*
 * Checks how a command line becomes the settings of a run: a raw line is split into parameters, a
 * parameter may lose its user's apostrophes, and the list is then scanned from left to right for
 * options, their values and sources. A separate scan finds a request for help or the version, and
 * a matcher decides which names a pattern takes. Tables of cases drive the larger tests, and each
 * loop prints the case on a failure, so a new rule usually needs only a new row. The tests share
 * no state and may run in any order. Where the system decides the answer, the expected value is
 * chosen by testing::IsPosix() or PathsIgnoreCase().
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/batch.h"
#include "platform/os.h"
#include "tests/test_support.h"

namespace recodex {
namespace {

using Params = std::vector<std::string>;

// Blanks and control bytes such as 0x01 and 0x1F part parameters, except between double quotes.
// The quotes themselves vanish and do not end a parameter, so a"b c"d is the one parameter "ab
// cd". A quote left open runs to the end of the line with its blanks kept, and a parameter that
// comes out empty is dropped.
TEST(SplitParamsTest, SplitsAsTheWholeCommandLineRulesSay) {
  struct Case {
    std::string line;
    // ReadSettings and FindRequest are called below without the program's name, so parameter 0 has
    // to be dropped between the split and the scan; left in, it would count as a source.
    Params params;  // parameter 0 included
  };
  // Two rows depend on how their literal is written. The control bytes stand in pieces of their
  // own because "\x01b" would be read as one longer hex escape. The row with a NUL gives its
  // length, 11, because a string built from the bare literal would stop at the NUL and leave
  // nothing behind it to test.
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
  // Whole lists are compared, so a stray empty parameter fails a case just as a wrong one does.
  for (const Case& c : cases) {
    EXPECT_EQ(SplitParams(c.line), c.params) << c.line;
  }
}

// One apostrophe off each end where the program splits the command line
// itself (Windows); where the shell has, the value as it comes.
TEST(CleanParamTest, TakesApostrophesOffOnlyWhereTheyAreTheUsersQuotes) {
  // Each row is checked twice, with the removal of apostrophes on and off, so it carries two
  // expected values for one input.
  struct Case {
    std::string value;
    // Lower-casing is independent of the apostrophes: with it on, 'In.XML' becomes in.xml when
    // they go and 'in.xml' when they stay. Bytes outside A to Z keep their value, which leaves a
    // name in UTF-8 or in a single-byte code page intact.
    bool fold_case;
    // At most one goes from each end, and the ends are independent: ''a'' keeps its inner pair,
    // and 'a loses its only one. A lone apostrophe is both first and last and must be taken once,
    // giving an empty value.
    std::string clean;  // with the apostrophes taken off
    std::string kept;   // as the shell gave it
  };
  const std::string long_value(300, 'p');
  const Case cases[] = {
      {"'a'", false, "a", "'a'"},
      {"''a''", false, "'a'", "''a''"},
      {"'", false, "", "'"},
      {"''", false, "", "''"},
      {"'a", false, "a", "'a"},
      {"a'", false, "a", "a'"},
      {"In.XML", false, "In.XML", "In.XML"},
      {"In.XML", true, "in.xml", "in.xml"},
      {"'In.XML'", true, "in.xml", "'in.xml'"},
      {"\xC9T\xC9", true, "\xC9t\xC9", "\xC9t\xC9"},  // only A to Z change
      // Long values are never cut, so a long path stays the same path.
      {"'" + long_value + "'", false, long_value, "'" + long_value + "'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanParam(c.value, c.fold_case, true), c.clean) << c.value;
    EXPECT_EQ(CleanParam(c.value, c.fold_case, false), c.kept) << c.value;
  }
  // Ties the third argument above to the system: on POSIX the shell has already removed the user's
  // quotes, so an apostrophe that arrives is part of the value. The rows below that differ by
  // system over apostrophes rest on this.
  EXPECT_EQ(ParamsComeFromTheShell(), testing::IsPosix());
}

// An option that needs a value takes the next parameter whatever it looks like: in "--output
// --toformat latin1" the destination is "--toformat" and latin1 is left as a source. With no
// parameter after it, the option changes nothing. A repeated option overwrites the earlier value,
// so --OUTPUT a, --Out b, --o c ends with c.
TEST(ReadSettingsTest, ScansOptionsAndBareWords) {
  constexpr Encoding kUtf8 = Encoding::kUtf8, kLatin1 = Encoding::kLatin1,
                     kCp1252 = Encoding::kWindows1252,
                     kAscii = Encoding::kAscii;
  struct Case {
    const char* name;
    Params params;
    // Written as typed; the loop passes them through StoredPath before it compares.
    Params sources;  // the last is the source
    // Compared as it stands, without StoredPath, so a row whose destination has capitals must
    // choose its expected value by system, as caps does.
    std::string dest;
    // UTF-8 is the default, and it also stays in force when the target is unknown, so this field
    // alone can't show that a name was refused.
    Encoding to_format;
    bool quiet;
    // Holds the refused name in lower case, KOI8-R as koi8-r. A known target later on the line
    // clears it, so "-t koi8-r -t ascii" ends with ASCII and no complaint.
    std::string unknown_target;
  };
  const std::string caps = testing::IsPosix() ? "X.xml" : "x.xml";
  // A long option may be cut short but not lengthened: --o is --output, while --outputfile is no
  // option. A word that is no option takes no value either, so the b after --outputfile=a stays a
  // source. Such words are also recorded as slips, which this table leaves unchecked and the table
  // of slips below covers.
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
      {"option case and start",
       {"--OUTPUT", "a", "--Out", "b", "--o", "c", "d", "s"},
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
      {"a word longer than the option is none: its value is no value",
       {"--outputfile=a", "b"},
       {"b"},
       "",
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
      // The user's quotes where the program splits the command line;
      // elsewhere a name of its own.
      {"format in apostrophes",
       {"--toformat", "'Latin1'"},
       {},
       "",
       testing::IsPosix() ? kUtf8 : kLatin1,
       false,
       testing::IsPosix() ? "'latin1'" : ""},
      {"option as a value",
       {"--output", "--toformat", "latin1"},
       {"latin1"},
       "--toformat",
       kUtf8,
       false,
       ""},
      {"quoted option is a path",
       {"'--output'"},
       {testing::IsPosix() ? "'--output'" : "--output"},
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
      {"quiet with more is no option and no path",
       {"--quieter"},
       {},
       "",
       kUtf8,
       false,
       ""},
      {"short options are case-sensitive",
       {"-Q", "a"},
       {"a"},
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
    // The last source is kept a second time in source_file, which is empty when there is none.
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
    // output_given tells "--output=" from no --output at all; the destination is empty in both
    // cases, so dest_file can't.
    bool in_place, check, output_given;
    // CR LF is the default and stays in force after an unknown form, whose name goes to
    // unknown_line_ends in lower case.
    LineEnds ends;
    std::string unknown_ends;
    std::size_t sources;
  };
  // In the last row --eol takes -i as its value: the run is not in place, "-i" is reported as an
  // unknown form, and a is the one source.
  const Case cases[] = {
      {"none", {"a"}, false, false, false, LineEnds::kCrLf, "", 1},
      {"-i", {"-i", "a", "b"}, true, false, false, LineEnds::kCrLf, "", 2},
      {"-I is no option, and no source",
       {"-I", "a"},
       false,
       false,
       false,
       LineEnds::kCrLf,
       "",
       1},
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
       {"a", "--eol=lf", "--eol", "crlf"},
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

// The same folding applies to a source and to an option's path value, so two spellings of one file
// compare equal on a system that ignores case.
TEST(ReadSettingsTest, PathsAreLowerCasedOnlyWhereNamesIgnoreCase) {
  Settings s = ReadSettings({"In.XML", "--output", "Out.XML"});
  // Windows file names ignore case, POSIX ones don't.
  EXPECT_EQ(s.source_file, testing::IsPosix() ? "In.XML" : "in.xml");
  EXPECT_EQ(s.dest_file, testing::IsPosix() ? "Out.XML" : "out.xml");
}

// The GNU conventions for options, and the slips a user of other tools
// makes: each is an option, a source, or refused by its name, never a
// source that begins with "-".
TEST(ReadSettingsTest, FollowsTheGnuConventionsAndNamesEachSlip) {
  using Kind = OptionSlip::Kind;
  // The scan goes on after a slip, so a row can still state the sources and flags found around it.
  struct Case {
    const char* name;
    Params params;
    // Compared as typed, without StoredPath; the names in the rows are in lower case, so the
    // folding of paths on Windows leaves them alone.
    Params sources;
    std::string dest;
    bool quiet, in_place;
    // Empty when there is no slip, otherwise the first one. A long word is held in lower case and
    // without its value, --OUPUT=x as "--ouput", while a short one keeps its case, since -Q and -q
    // differ. The known part is the suggestion: one option, several parted by commas when the word
    // begins more than one, or empty when nothing is near.
    std::optional<OptionSlip> slip;
  };
  // In a bundle, flags are read letter by letter until one that needs a value, which takes the
  // rest: -qox is -q and then -o with x. One "=" after the letter is dropped, so -o=x also gives
  // x. A misspelt --ouput takes no value, which leaves its x among the sources.
  const Case cases[] = {
      {"bundled short options", {"-qi", "a"}, {"a"}, "", true, true, {}},
      {"a value after a short option",
       {"a", "-ox"},
       {"a"},
       "x",
       false,
       false,
       {}},
      {"-o=x is x", {"a", "-o=x"}, {"a"}, "x", false, false, {}},
      {"a value after options bundled",
       {"-qox", "a"},
       {"a"},
       "x",
       true,
       false,
       {}},
      {"a start of a long word",
       {"--out", "x", "--qui", "a"},
       {"a"},
       "x",
       true,
       false,
       {}},
      {"-- ends the options",
       {"-q", "--", "-a.xml", "--output", "-"},
       {"-a.xml", "--output", "-"},
       "",
       true,
       false,
       {}},
      {"- is standard input", {"-", "-o", "-"}, {"-"}, "-", false, false, {}},
      {"a name that begins with a dash, after --",
       {"--", "-"},
       {"-"},
       "",
       false,
       false,
       {}},
      {"a misspelt word",
       {"a", "--ouput", "x"},
       {"a", "x"},
       "",
       false,
       false,
       OptionSlip{Kind::kUnknown, "--ouput", "--output"}},
      {"in any case",
       {"a", "--OUPUT=x"},
       {"a"},
       "",
       false,
       false,
       OptionSlip{Kind::kUnknown, "--ouput", "--output"}},
      {"a hyphen left out",
       {"--inplace", "a"},
       {"a"},
       "",
       false,
       false,
       OptionSlip{Kind::kUnknown, "--inplace", "--in-place"}},
      {"another tool's word",
       {"--dry-run", "a"},
       {"a"},
       "",
       false,
       false,
       OptionSlip{Kind::kUnknown, "--dry-run", "--check"}},
      {"a start of two words",
       {"--in", "a"},
       {"a"},
       "",
       false,
       false,
       OptionSlip{Kind::kAmbiguous, "--in", "--in-place, --include"}},
      {"nothing near",
       {"--frobnicate", "a"},
       {"a"},
       "",
       false,
       false,
       OptionSlip{Kind::kUnknown, "--frobnicate", ""}},
      {"a short word in the wrong case",
       {"-Q", "a"},
       {"a"},
       "",
       false,
       false,
       OptionSlip{Kind::kUnknown, "-Q", "-q"}},
      {"a short word like none",
       {"-x", "a"},
       {"a"},
       "",
       false,
       false,
       OptionSlip{Kind::kUnknown, "-x", ""}},
      {"a letter beyond ASCII",
       {"-\xC3\xA9", "a"},
       {"a"},
       "",
       false,
       false,
       OptionSlip{Kind::kUnknown, "-\xC3\xA9", ""}},
      {"a flag given a value",
       {"--quiet=yes", "a"},
       {"a"},
       "",
       false,
       false,
       OptionSlip{Kind::kTakesNoValue, "--quiet", ""}},
      {"a file's name that begins with a dash",
       {"-a.xml"},
       {},
       "",
       false,
       false,
       OptionSlip{Kind::kFileLike, "-a.xml", ""}},
      {"the first slip is named",
       {"--ouput", "--quiet=1"},
       {},
       "",
       false,
       false,
       OptionSlip{Kind::kUnknown, "--ouput", "--output"}},
      {"no word after --",
       {"--=x", "a"},
       {"a"},
       "",
       false,
       false,
       OptionSlip{Kind::kUnknown, "--", ""}},
  };
  for (const Case& c : cases) {
    const Settings s = ReadSettings(c.params);
    EXPECT_EQ(s.sources, c.sources) << c.name;
    EXPECT_EQ(s.dest_file, c.dest) << c.name;
    EXPECT_EQ(s.quiet, c.quiet) << c.name;
    EXPECT_EQ(s.in_place, c.in_place) << c.name;
    // Has to be an ASSERT: the checks below dereference s.slip, which is undefined when it is
    // empty. A mismatch therefore ends the test, and the later rows do not run.
    ASSERT_EQ(s.slip.has_value(), c.slip.has_value()) << c.name;
    if (c.slip) {
      EXPECT_EQ(s.slip->kind, c.slip->kind) << c.name;
      EXPECT_EQ(s.slip->word, c.slip->word) << c.name;
      EXPECT_EQ(s.slip->known, c.slip->known) << c.name;
    }
  }
}

// Names taken as the shell gives them: apostrophes, blanks and dashes at
// either end, bytes that are not UTF-8.
TEST(ReadSettingsTest, TakesNamesAsTheShellGivesThem) {
  // On Windows apostrophes are the user's quotes and paths are lower-cased, so names kept byte for
  // byte can be expected only on POSIX.
  if (!testing::IsPosix()) GTEST_SKIP() << "the program splits the line here";
  for (const std::string name :
       {"'a.xml", "a.xml'", "'a.xml'", " a.xml", "a.xml ", "a.xml-",
        "\xE9t\xE9.xml", "\xFF'"}) {
    // The name is used both as a bare source and at the start of an option's value, since both
    // must reach the settings unchanged.
    const Settings s = ReadSettings({name, "-o", name + ".out"});
    EXPECT_EQ(s.sources, Params{name}) << name;
    EXPECT_EQ(s.dest_file, name + ".out") << name;
  }
  EXPECT_EQ(ReadSettings({"--", "-a.xml"}).sources, Params{"-a.xml"});
  // A path that begins with "./" doesn't begin with a dash, so it needs no "--" before it.
  EXPECT_EQ(ReadSettings({"./-a.xml"}).sources, Params{"./-a.xml"});
}

// --include's patterns: "*", "?" (a whole character), "[...]" and its
// ranges and "!"; a "[" without its "]" is itself.
TEST(GlobMatchesTest, MatchesAsTheShellsPatternsDo) {
  struct Case {
    const char* pattern;
    const char* name;
    // The pattern must cover the whole name, not a part of it: *.xml refuses a.xmlx, and *a*b
    // refuses xxaxxbc because nothing takes the final c.
    bool matches;
  };
  // A star may take nothing, so ** before x still matches x. It must also leave enough for what
  // follows: for *a*b on xxaxxb the stars take the two x's on either side of the a. The row for
  // "?" holds a two-byte UTF-8 character, which counts as one.
  const Case cases[] = {
      {"*.xml", "a.xml", true},
      {"*.xml", "a.xmlx", false},
      {"*.xml", ".xml", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c",
       "a\xC3\xA9"
       "c",
       true},
      {"[ab]*", "b1", true},
      {"[!ab]*", "b1", false},
      {"[!ab]*", "c1", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"*a*b", "xxaxxb", true},
      {"*a*b", "xxaxxbc", false},
      {"", "", true},
      {"*", "", true},
      {"a[", "a[", true},
      {"**x", "x", true},
      {"export-*.xml", "export-2026.xml", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlobMatches(c.pattern, c.name), c.matches)
        << c.pattern << " " << c.name;
  }
  // Case is ignored exactly where the system's paths ignore it; the rows above use lower case and
  // hold on both.
  EXPECT_EQ(GlobMatches("*.XML", "a.xml"), PathsIgnoreCase());
}

// The scan must step over option values just as ReadSettings does, or a file named --help could
// not be given as a destination.
TEST(FindRequestTest, HelpAndVersionOnlyAsParametersOfTheirOwn) {
  EXPECT_EQ(FindRequest({"--help"}), Request::kHelp);
  EXPECT_EQ(FindRequest({"in.xml", "--HELP"}), Request::kHelp);
  // The first request on the line wins.
  EXPECT_EQ(FindRequest({"--version", "--help"}), Request::kVersion);
  EXPECT_EQ(FindRequest({"--output", "--help"}), Request::kNone);
  EXPECT_EQ(FindRequest({"--toformat", "--version"}), Request::kNone);
  // Apostrophes make the word a path on both systems, even where they are later taken off.
  EXPECT_EQ(FindRequest({"'--help'"}), Request::kNone);
  EXPECT_EQ(FindRequest({"--helpme"}), Request::kNone);
  EXPECT_EQ(FindRequest({"--he"}), Request::kHelp);  // a start of one
  // A request is found inside a bundle too, here after the flag -q.
  EXPECT_EQ(FindRequest({"-qh"}), Request::kHelp);
  EXPECT_EQ(FindRequest({"-h"}), Request::kHelp);
  EXPECT_EQ(FindRequest({"in.xml", "-V"}), Request::kVersion);
  // Short options are exact in case: only the capital asks for the version.
  EXPECT_EQ(FindRequest({"-v"}), Request::kNone);
  EXPECT_EQ(FindRequest({"-o", "-h"}), Request::kNone);
  EXPECT_EQ(FindRequest({"-t", "-V"}), Request::kNone);
  // A value after "=" is the option's own: what follows is a parameter.
  EXPECT_EQ(FindRequest({"--output=x", "--help"}), Request::kHelp);
}

}  // namespace
}  // namespace recodex
