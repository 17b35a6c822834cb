// The documents that describe the command line agree with its one table of
// options (resources/options.h): the manual, the bash completion and the
// README name every option and every value it completes.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "encoding/encodings.h"
#include "resources/options.h"

namespace recodex {
namespace {

// Reads a file below the source directory as raw bytes. A file that cannot be opened is recorded
// as a failure but does not end the test: the result is then empty, and the searches made in it
// fail as well.
std::string Document(const std::string& name) {
  std::ifstream in(std::string(RECODEX_SOURCE_DIR) + "/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The part of `text` from the line `start` to the next line that begins
// with `next`.
std::string Section(const std::string& text, const std::string& start,
                    const std::string& next) {
  // The newlines on both sides make the heading match as a whole line, so it cannot be the very
  // first line of the document.
  const std::size_t from = text.find("\n" + start + "\n");
  EXPECT_NE(from, std::string::npos) << start;
  // EXPECT_NE lets the function go on, so the missing heading has to be handled here: substr
  // throws when it is given npos as its start.
  if (from == std::string::npos) return "";
  // Starting one past the match keeps the heading itself from ending its own section, as ".SH
  // OPTIONS" also begins with ".SH". With no later heading, to is npos and the length is cut to
  // what is left, so the last section runs to the end of the text.
  const std::size_t to = text.find("\n" + next, from + 1);
  return text.substr(from, to - from);
}

// A name as roff writes it: every "-" escaped.
std::string Roff(std::string_view name) {
  // For example, "-x" becomes "\-x", and both dashes of a long name get a backslash.
  std::string escaped;
  for (char c : name) {
    if (c == '-') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The words of `text`, split at blanks.
std::set<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::set<std::string> words;
  for (std::string word; in >> word;) words.insert(word);
  return words;
}

// The value of a shell variable or list in the completion script, found by
// the text before its opening quote.
std::string Quoted(const std::string& script, const std::string& before) {
  // The first place where the text is followed directly by a single quote is taken. A
  // single-quoted shell string cannot contain that quote, so the next one ends the value.
  const std::size_t at = script.find(before + "'");
  EXPECT_NE(at, std::string::npos) << before;
  if (at == std::string::npos) return "";
  const std::size_t from = at + before.size() + 1;
  return script.substr(from, script.find('\'', from) - from);
}

// Flattens the names of the encoding rows into one list, aliases of a row included. Repeats are
// kept, which matters where the size of the list is compared below.
std::vector<std::string> TargetNames() {
  std::vector<std::string> names;
  for (const EncodingInfo& row : Encodings()) {
    for (std::string_view name : row.names) names.emplace_back(name);
  }
  return names;
}

TEST(OptionTableTest, EveryOptionIsReadByItsNames) {
  for (const OptionSpec& option : kOptions) {
    std::string upper(option.long_name);  // option words in any case
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    std::vector<std::string> words = {std::string(option.long_name), upper};
    if (!option.short_name.empty()) words.emplace_back(option.short_name);
    for (const std::string& word : words) {
      // The option follows a source file, and a placeholder value "v" is added when the option
      // takes one. For targets, line ends, jobs and reports "v" is not a known value, so the
      // checks below look for it in the unknown_ fields, which shows that the word after the
      // option was consumed as its value.
      std::vector<std::string> params = {"in.xml", word};
      if (option.value != ValueKind::kNone) params.emplace_back("v");
      const Settings settings = ReadSettings(params);
      // Taken as the option, not as a second source.
      EXPECT_EQ(settings.sources, std::vector<std::string>{"in.xml"}) << word;
      // There is no default case, so a compiler that warns about unhandled enumerators can point
      // at a new option id. Without a case here, such an option would be tested for nothing but
      // leaving the sources alone.
      switch (option.id) {
        case OptionId::kOutput:
          EXPECT_EQ(settings.dest_file, "v") << word;
          break;
        case OptionId::kToFormat:
          EXPECT_EQ(settings.unknown_target, "v") << word;
          break;
        case OptionId::kFrom:
          EXPECT_EQ(settings.from, "v") << word;
          break;
        case OptionId::kEol:
          EXPECT_EQ(settings.unknown_line_ends, "v") << word;
          break;
        case OptionId::kBom:
          EXPECT_TRUE(settings.bom) << word;
          break;
        case OptionId::kFixDoubleEncoding:
          EXPECT_TRUE(settings.fix_double_encoding) << word;
          break;
        case OptionId::kInPlace:
          EXPECT_TRUE(settings.in_place) << word;
          break;
        case OptionId::kCheck:
          EXPECT_TRUE(settings.check) << word;
          break;
        case OptionId::kRecursive:
          EXPECT_TRUE(settings.recursive) << word;
          break;
        case OptionId::kInclude:
          EXPECT_EQ(settings.include, std::vector<std::string>{"v"}) << word;
          break;
        case OptionId::kFiles0From:
          EXPECT_EQ(settings.files0_from, "v") << word;
          break;
        case OptionId::kJobs:
          EXPECT_EQ(settings.unknown_jobs, "v") << word;
          break;
        case OptionId::kReport:
          EXPECT_EQ(settings.unknown_report, "v") << word;
          break;
        case OptionId::kQuiet:
          EXPECT_TRUE(settings.quiet) << word;
          break;
        case OptionId::kHelp:
          // Help and version are looked up by FindRequest from the same words, not read from the
          // settings.
          EXPECT_EQ(FindRequest(params), Request::kHelp) << word;
          break;
        case OptionId::kVersion:
          EXPECT_EQ(FindRequest(params), Request::kVersion) << word;
          break;
      }
    }
  }
}

// The tags of a list of entries: the line after each ".TP".
std::vector<std::string> Tags(const std::string& section) {
  std::vector<std::string> tags;
  for (std::size_t at = section.find("\n.TP\n"); at != std::string::npos;
       at = section.find("\n.TP\n", at + 1)) {
    // The pattern is 5 characters long, so the tag begins at + 5. In "\n.TP\n.B x\nText" the match
    // is at 0 and the tag runs from 5 to the newline at 9, giving ".B x".
    const std::size_t from = at + 5;
    tags.push_back(section.substr(from, section.find('\n', from) - from));
  }
  return tags;
}

// Whether one of `tags` names `word` (roff-escaped), as a word of its own.
bool Tagged(const std::vector<std::string>& tags, std::string_view word) {
  // Each backslash that Roff adds is doubled, because a single one would be read as a regex escape
  // and not matched in the text. The groups on both sides demand a blank, a quote, "=" after the
  // name, or an edge of the tag, so a name is not found inside a longer one that begins with it.
  const std::regex named(
      "(^|[ \"])" + std::regex_replace(Roff(word), std::regex("\\\\"), "\\\\") +
      "($|[ \"=])");
  for (const std::string& tag : tags) {
    if (std::regex_search(tag, named)) return true;
  }
  return false;
}

TEST(OptionTableTest, TheManualDescribesEveryOptionAndValue) {
  const std::string manual = Document("docs/recodex.1");
  const std::string options = Section(manual, ".SH OPTIONS", ".SH");
  const std::string synopsis = Section(manual, ".SH SYNOPSIS", ".SH");
  const std::vector<std::string> tags = Tags(options);
  for (const OptionSpec& option : kOptions) {
    // An entry of its own, whose tag names it.
    EXPECT_TRUE(Tagged(tags, option.long_name))
        << option.long_name << " in OPTIONS";
    EXPECT_NE(synopsis.find(Roff(option.long_name)), std::string::npos)
        << option.long_name << " in SYNOPSIS";
    if (!option.short_name.empty()) {
      EXPECT_TRUE(Tagged(tags, option.short_name))
          << option.short_name << " in OPTIONS";
    }
  }
  for (const std::string& name : TargetNames()) {
    // Names may hold "." or "+", which a regex would read as operators, so they get a backslash:
    // "a.b" is searched as "a\.b". The optional R accepts a name set with .B as well as with .BR.
    EXPECT_TRUE(std::regex_search(
        options, std::regex("\\.BR? " + std::regex_replace(
                                            name, std::regex("[.+]"), "\\$&"))))
        << "target " << name;
  }
  for (std::string_view form : kLineEndsNames) {
    EXPECT_NE(options.find(".B " + std::string(form)), std::string::npos)
        << "line ends " << form;
  }
}

TEST(OptionTableTest, TheCompletionOffersEveryOptionAndValue) {
  const std::string script = Document("completion/recodex.bash");
  // The list of option words is the quoted string after the first "compgen -W " in the script.
  const std::set<std::string> offered = Words(Quoted(script, "compgen -W "));
  for (const OptionSpec& option : kOptions) {
    EXPECT_TRUE(offered.contains(std::string(option.long_name)))
        << option.long_name;
    if (!option.short_name.empty()) {
      EXPECT_TRUE(offered.contains(std::string(option.short_name)))
          << option.short_name;
    }
    // An option whose value is completed has a case of its own, spelt
    // whole and as its word before "=".
    if (option.value == ValueKind::kNone) continue;
    // The closing parenthesis marks the end of a shell case pattern, so a mere mention of the name
    // elsewhere does not count.
    EXPECT_NE(script.find(std::string(option.long_name) + ")"),
              std::string::npos)
        << option.long_name;
    if (!option.short_name.empty()) {
      // The blank in front keeps the short name from matching the tail of a longer word.
      EXPECT_NE(script.find(" " + std::string(option.short_name) + ")"),
                std::string::npos)
          << option.short_name;
    }
    // Options that take a file are exempt from needing the "=" pattern; the other kinds with a
    // value must have it.
    if (option.value != ValueKind::kFile) {
      EXPECT_NE(script.find(std::string(option.long_name) + "=*)"),
                std::string::npos)
          << option.long_name << "=";
    }
  }
  const std::set<std::string> targets = Words(Quoted(script, "targets="));
  for (const std::string& name : TargetNames()) {
    EXPECT_TRUE(targets.contains(name)) << name;
  }
  // The loop above proves that no target is missing; equal sizes then prove that the script offers
  // none beyond the table. This relies on the names in the table being distinct, since the
  // script's words are held in a set.
  EXPECT_EQ(targets.size(), TargetNames().size()) << "a name it does not know";
  const std::set<std::string> ends = Words(Quoted(script, "ends="));
  for (std::string_view form : kLineEndsNames) {
    EXPECT_TRUE(ends.contains(std::string(form))) << form;
  }
}

TEST(OptionTableTest, TheReadmeNamesEveryOption) {
  const std::string readme = Document("README.md");
  // The blank in "## " lets the section contain "###" subheadings without being cut off at them.
  const std::string options = Section(readme, "## Options", "## ");
  for (const OptionSpec& option : kOptions) {
    // Just the opening backtick is required, so a value may follow the option inside the same code
    // span. Targets and line ends below need both backticks, which keeps a name from being
    // satisfied by a longer one.
    EXPECT_NE(options.find("`" + std::string(option.long_name)),
              std::string::npos)
        << option.long_name;
    if (!option.short_name.empty()) {
      EXPECT_NE(options.find("`" + std::string(option.short_name)),
                std::string::npos)
          << option.short_name;
    }
  }
  for (const std::string& name : TargetNames()) {
    EXPECT_NE(options.find("`" + name + "`"), std::string::npos) << name;
  }
  for (std::string_view form : kLineEndsNames) {
    EXPECT_NE(options.find("`" + std::string(form) + "`"), std::string::npos)
        << form;
  }
}

// The synopsis that --help opens with stands in the README and the guide
// as the program prints it.
TEST(OptionTableTest, TheDocumentsShowTheSynopsisAsHelpPrintsIt) {
  // The block is searched for as one string, fences included, so a language tag after the opening
  // fence, an extra line or a changed blank in a document makes the check fail.
  std::string synopsis = "```\n";
  for (const std::string& line : SynopsisLines()) synopsis += line + "\n";
  synopsis += "```\n";
  for (const char* name : {"README.md", "docs/guide.md"}) {
    EXPECT_NE(Document(name).find(synopsis), std::string::npos)
        << name << " lacks\n"
        << synopsis;
  }
}

}  // namespace
}  // namespace recodex
