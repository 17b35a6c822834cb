// Runs the built program as a user or a script does and checks its bytes on
// standard output and standard error, its exit code and its files.
//
// RECODEX_BINARY names another program to test, and RECODEX_RUNNER a
// program that runs it: the Windows build is tested with
//   RECODEX_BINARY=build/windows/recodex.exe RECODEX_RUNNER=cmake/wine-run
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/report.h"
#include "encoding/ascii.h"
#include "tests/test_support.h"

#ifdef RECODEX_JSON_REPORT
#include <nlohmann/json.hpp>
#endif

extern char** environ;

namespace recodex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

enum class StdOut { kFile, kClosed, kDevFull, kWithStdError, kBrokenPipe };

struct Result {
  int exit_code = -1;
  std::string out;
  std::string err;
};

const std::string kUsage =
    "Enter parameters:\r\n"
    "Recodex INPUTFILE --output OUTPUTFILE\r\n"
    "     [--ToFormat UTF-8|Latin1]\r\n"
    "\r\n"
    " Recodex converts an XML file from one encoding\r\n"
    " to the other.\r\n";

// What --help prints: the synopsis, then every option.
const std::string kHelp =
    "recodex INPUTFILE -o|--output OUTPUTFILE [-t|--toformat NAME] "
    "[-f|--from NAME] [--fix-double-encoding] [--eol crlf|lf|keep] [--bom] "
    "[-q|--quiet]\r\n"
    "recodex -i|--in-place FILE... [-t|--toformat NAME] [-f|--from NAME] "
    "[--fix-double-encoding] [--eol crlf|lf|keep] [--bom] [--files0-from "
    "FILE] [-r|--recursive] "
    "[--include GLOB] [-j|--jobs N] [--report json] [-q|--quiet]\r\n"
    "recodex --check FILE... [-t|--toformat NAME] [-f|--from NAME] "
    "[--fix-double-encoding] [--files0-from FILE] [-r|--recursive] "
    "[--include GLOB] "
    "[-j|--jobs N] [--report json] [-q|--quiet]\r\n"
    "recodex -h|--help\r\n"
    "recodex -V|--version\r\n"
    "\r\n"
    "Options (words in any case, or a start of one that no other has):\r\n"
    "  -o, --output FILE, --output=FILE\r\n"
    "        the output file; - is standard output; the input file itself\r\n"
    "        (under any spelling) converts it in place\r\n"
    "  -t, --toformat NAME, --toformat=NAME\r\n"
    "        the target encoding, utf-8 when not given; NAME in any case:\r\n"
    "          utf-8 (utf8)\r\n"
    "          latin1 (l1, latin-1, iso-8859-1, iso8859-1, iso_8859-1, cp819, "
    "ibm819)\r\n"
    "          windows-1252 (cp1252, x-cp1252)\r\n"
    "          ascii (us-ascii)\r\n"
    "  -f, --from NAME, --from=NAME\r\n"
    "        reads the source as NAME, whatever its label says: a name as "
    "labels\r\n"
    "        are read (utf-8, latin1, windows-1252, utf-16, ...), or auto: by "
    "its\r\n"
    "        bytes alone (a byte order mark, else UTF-8 where all of the text "
    "is,\r\n"
    "        else each line as UTF-8 where it is, else as Windows-1252)\r\n"
    "  --fix-double-encoding\r\n"
    "        undoes UTF-8 text encoded twice (read once more as "
    "Windows-1252):\r\n"
    "        a file's whole text where all of it undoes, else each line "
    "whose\r\n"
    "        suspects all undo to plausible letters, again while they do; "
    "says\r\n"
    "        what it mended\r\n"
    "  --eol crlf|lf|keep, --eol=crlf|lf|keep\r\n"
    "        the line ends written: CR LF when not given, LF, or each as it\r\n"
    "        stands\r\n"
    "  --bom\r\n"
    "        starts a UTF-8 output with a byte order mark, for the programs "
    "that\r\n"
    "        want one\r\n"
    "  -i, --in-place FILE...\r\n"
    "        converts each file in place, --jobs at once; a line on\r\n"
    "        standard error for each one that is not, and the counts at the\r\n"
    "        end; exit 1 when any is not\r\n"
    "  --check FILE...\r\n"
    "        reads each file as its conversion would and writes nothing;\r\n"
    "        prints FILE:LINE: notes, errors and warnings; exit 1 when a\r\n"
    "        conversion would be refused, 3 when one has warnings\r\n"
    "  --files0-from FILE, --files0-from=FILE\r\n"
    "        with --in-place or --check, also each file named in FILE (- is\r\n"
    "        standard input), each name ended by a NUL byte, as find -print0 "
    "and\r\n"
    "        other tools write them: for more files than a command line "
    "holds\r\n"
    "  -r, --recursive\r\n"
    "        with --in-place or --check, walks each folder among the files, "
    "in\r\n"
    "        name order: its files named *.xml (in any case); links are not\r\n"
    "        followed, and .git, .hg and .svn are not entered\r\n"
    "  --include GLOB, --include=GLOB\r\n"
    "        with --recursive, the files a walk takes are those whose names "
    "match\r\n"
    "        GLOB (* any run, ? one character, [...] one of them) instead of "
    "*.xml;\r\n"
    "        repeated, those that match any\r\n"
    "  -j, --jobs N, --jobs=N\r\n"
    "        with --in-place or --check, N files at once (1 or more); the "
    "lines,\r\n"
    "        the report and the counts are those of one at a time, in the "
    "same\r\n"
    "        order; when not given, as many as the processors the run may "
    "use\r\n"
    "  --report json, --report=json\r\n"
    "        with --in-place or --check, a JSON object per file on standard\r\n"
    "        output, one a line, then one with the counts; the check's lines "
    "go\r\n"
    "        to standard error then\r\n"
    "  -q, --quiet     no console lines when the run succeeds\r\n"
    "  -h, --help      this text\r\n"
    "  -V, --version   the version\r\n"
    "  INPUTFILE       the one file to convert; - is standard input\r\n"
    "  --              ends the options: what follows is a file, though it "
    "begins with -\r\n";

// After the usage text when a run has no parameters and its standard
// input is not a terminal.
const std::string kStdInputIsNamed =
    "Error: no input named; - reads standard input: recodex - --output - < "
    "in.xml > out.xml\r\n";

// The version lines with the portable form, which the tests that print
// them ask for.
const std::string kVersion = "recodex 1.0.0\r\nVector form: portable\r\n";

// Sets an environment variable of the runs for as long as it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string Environment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

const std::string kBinary = Environment("RECODEX_BINARY", RECODEX_BINARY);
const std::string kRunner = Environment("RECODEX_RUNNER", "");
// The Windows build: paths lower-cased, a module name with ".exe".
const bool kWindows = kBinary.ends_with(".exe");

// The words that run `binary` with `args`: through the runner, if any (a
// program and its options).
std::vector<std::string> CommandLine(const std::string& binary,
                                     const std::vector<std::string>& args) {
  std::vector<std::string> words;
  std::istringstream runner(kRunner);
  for (std::string word; runner >> word;) words.push_back(word);
  words.push_back(binary);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

std::string Stored(const std::string& path) {
  return kWindows ? AsciiLower(path) : path;
}

const std::string kModule = kWindows ? "recodex.exe" : "recodex";

class BlackBoxTest : public testing::TempDirTest {
 protected:
  Result Run(const std::vector<std::string>& args, StdOut mode = StdOut::kFile,
             const std::string& binary = kBinary) {
    return Finish(Start(args, mode, binary), mode);
  }

  // Starts the program; Finish waits for it and collects what it left.
  pid_t Start(const std::vector<std::string>& args, StdOut mode = StdOut::kFile,
              const std::string& binary = kBinary) {
    const std::string out_path = Path("stdout"), err_path = Path("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Never the test runner's own: a run may ask whether it is a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int pipe_fds[2] = {-1, -1};
    switch (mode) {
      case StdOut::kFile:
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
      case StdOut::kClosed:
        posix_spawn_file_actions_addclose(&actions, 1);
        break;
      case StdOut::kDevFull:
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        break;
      case StdOut::kWithStdError:
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
        break;
      case StdOut::kBrokenPipe:
        EXPECT_EQ(pipe(pipe_fds), 0);
        close(pipe_fds[0]);  // nobody will read
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        break;
    }
    std::vector<std::string> argv_strings = CommandLine(binary, args);
    std::vector<char*> argv;
    for (std::string& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(
        posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ),
        0);
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    return pid;
  }

  Result Finish(pid_t pid, StdOut mode = StdOut::kFile) {
    const std::string out_path = Path("stdout"), err_path = Path("stderr");
    Result result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = mode == StdOut::kFile ? ReadFile(out_path) : "";
    result.err = ReadFile(err_path);
    return result;
  }

  // Runs a shell script in the folder, with $R the command that runs the
  // program. Gives the script's exit code.
  int Shell(const std::string& script) {
    const std::string command = "cd '" + dir_.string() + "' && R='" +
                                (kRunner.empty() ? "" : kRunner + " ") +
                                kBinary + "' && " + script;
    return std::system(command.c_str());
  }

  static std::string Echo(const std::string& source, const std::string& dest,
                          const std::string& to_format = "utf-8") {
    return "Running...\r\n\r\nSource: " + Stored(source) +
           "\r\nDestination: " + Stored(dest) + "\r\nToFormat: " + to_format +
           "\r\n";
  }
};

// RECODEX_SIMD, as the environment gives it: each form's name runs that
// form (named by --version) or, where this processor or build lacks it, is
// refused with the forms it runs; any other name is refused. Every form that
// runs writes the same document.
TEST_F(BlackBoxTest, RecodexSimdPicksTheFormOrSaysWhyNot) {
  std::string text = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<a>";
  for (int k = 0; k < 2000; ++k) {
    text += "Caf\xE9 \x80 \x93x\x94\n" + std::string(k % 50, 'y') + "\r";
  }
  text += "</a>\r\n";
  WriteFile(Path("in.xml"), text);
  std::optional<std::string> portable;
  for (const char* name :
       {"portable", "sse2", "sse", "avx2", "avx512", "neon"}) {
    const ScopedVariable form("RECODEX_SIMD", name);
    const Result version = Run({"--version"});
    if (version.exit_code == 2) {
      EXPECT_TRUE(version.err.starts_with(
          std::string("Error: RECODEX_SIMD names a form this processor or "
                      "build can't run: \"") +
          name + "\"; it runs "))
          << version.err;
      EXPECT_NE(version.err.find("portable"), std::string::npos);
      continue;
    }
    EXPECT_EQ(version.exit_code, 0) << name;
    const std::string shown = version.out.substr(version.out.find('\n') + 1);
    // "sse" is the SSE2 form on a processor without SSSE3.
    EXPECT_TRUE(
        shown == std::string("Vector form: ") + name + "\r\n" ||
        (std::string(name) == "sse" && shown == "Vector form: sse2\r\n"))
        << shown;
    const Result run = Run({Path("in.xml"), "--output", Path("out.xml"), "-q"});
    EXPECT_EQ(run.exit_code, 0) << name << run.err;
    const std::string out = ReadFile(Path("out.xml"));
    if (!portable) portable = out;
    EXPECT_EQ(out, *portable) << name;
  }
  const ScopedVariable form("RECODEX_SIMD", "fastest");
  const Result r = Run({"--version"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: RECODEX_SIMD names no vector form: \"fastest\"; the forms "
            "are portable, sse2, sse, avx2, avx512 and neon\r\n");
}

TEST_F(BlackBoxTest, EveryWayARunEndsPrintsExactLinesAndExitCode) {
  const ScopedVariable form("RECODEX_SIMD", "portable");
  fs::create_directory(Path("folder"));
  WriteFile(Path("in.xml"), "<?xml version=\"1.0\"?>\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    int exit_code;
    std::string err = "";
  };
  const std::string missing = "\r\nError: Source file does not exist\r\n";
  const Case cases[] = {
      // Standard input is not a terminal here: it is to be named.
      {"no parameters", {}, "", 2, kUsage + kStdInputIsNamed},
      {"only empty parameters", {"", ""}, "", 2, kUsage + kStdInputIsNamed},
      {"help", {"in.xml", "--HELP"}, kHelp, 0},
      {"-h", {"-h"}, kHelp, 0},
      {"version", {"--version"}, kVersion, 0},
      {"-V", {"-V"}, kVersion, 0},
      // The usage text after an error goes where no document is.
      {"no destination", {"a.xml"}, Echo("a.xml", ""), 2, kUsage},
      {"option last", {"a.xml", "--output"}, Echo("a.xml", ""), 2, kUsage},
      {"no source",
       {"--output", "b.xml", "--toformat", "LATIN1"},
       Echo("", "b.xml", "latin1"),
       2,
       kUsage},
      {"missing source",
       {"Nope.XML", "--output", "b.xml"},
       Echo("Nope.XML", "b.xml") + missing,
       1},
      // A folder is no missing file: the open says what it is.
      {"folder as source",
       {Path("folder"), "--output", "b.xml"},
       Echo(Path("folder"), "b.xml"),
       1,
       "Exception EInOutError in module " + kModule +
           " at XXXXXXXX.\r\nFile access denied.\r\n\r\nrecodex: " +
           Stored(Path("folder")) + ": is a folder (File access denied)\r\n"},
      {"run",
       {Path("in.xml"), "--output", Path("out.xml"), "--toformat", "utf8"},
       Echo(Path("in.xml"), Path("out.xml")),
       0},
  };
  for (const Case& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(testing::MaskLocation(r.err), c.err) << c.name;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
  }
  EXPECT_EQ(ReadFile(Path("out.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
}

// With no parameters on a terminal, the usage text is the answer.
TEST_F(BlackBoxTest, NoParametersOnATerminalShowTheUsage) {
  if (kWindows) GTEST_SKIP() << "no pseudo-terminals under Wine";
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, slave, 0);
  posix_spawn_file_actions_addopen(&actions, 1, Path("out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, Path("err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> words = CommandLine(kBinary, {});
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(
      posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(slave);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(Path("out")), kUsage);
  EXPECT_EQ(ReadFile(Path("err")), "");
}

// The slips of a user with a folder of files and other tools' habits: each
// command line either does what it says or is refused with exit 2 before
// anything is opened, and no file changes.
TEST_F(BlackBoxTest, CommandLineSlipsConvertNoWrongFile) {
  const std::string latin =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xE9</a>\n";
  const std::string utf8 =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>\xC3\xA9</a>\r\n";
  const std::string iso =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<a>\xE9</a>\r\n";
  const std::string targets =
      "; the targets are utf-8, latin1, windows-1252 and ascii\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // run in the test's folder
    std::string err;
    int exit_code;
    std::vector<std::pair<std::string, std::string>> files;  // after the run
    std::string out = "";
    bool posix_only = false;  // a rule of the POSIX build's
  };
  const std::string bom_utf8 = "\xEF\xBB\xBF" + utf8;
  const std::string untouched = latin;
  const Case cases[] = {
      // A name as the shell gives it: the apostrophe is the file's.
      {"a name that begins with an apostrophe",
       {"-i", "-q", "'a.xml"},
       "",
       0,
       {{"'a.xml", utf8}, {"a.xml", untouched}},
       "",
       true},
      {"no parameters, standard input redirected",
       {},
       kUsage + kStdInputIsNamed,
       2,
       {{"a.xml", untouched}}},
      {"no output named: the usage text is no document",
       {"a.xml"},
       kUsage,
       2,
       {{"a.xml", untouched}},
       Echo("a.xml", "")},
      {"a misspelt option",
       {"a.xml", "--ouput", "x.xml"},
       "Error: unknown option \"--ouput\"; did you mean \"--output\"?\r\n",
       2,
       {{"a.xml", untouched}, {"x.xml", ""}}},
      {"a start of an option",
       {"a.xml", "--out", "x.xml", "-q"},
       "",
       0,
       {{"a.xml", untouched}, {"x.xml", utf8}}},
      {"a hyphen left out",
       {"--inplace", "a.xml"},
       "Error: unknown option \"--inplace\"; did you mean \"--in-place\"?"
       "\r\n",
       2,
       {{"a.xml", untouched}}},
      {"another tool's word",
       {"--dry-run", "a.xml"},
       "Error: unknown option \"--dry-run\"; did you mean \"--check\"?\r\n",
       2,
       {{"a.xml", untouched}}},
      {"bundled short options", {"-qi", "a.xml"}, "", 0, {{"a.xml", utf8}}},
      {"a value after a short option",
       {"-ox.xml", "a.xml", "-q"},
       "",
       0,
       {{"a.xml", untouched}, {"x.xml", utf8}}},
      {"-o=x.xml is x.xml",
       {"-o=x.xml", "a.xml", "-q"},
       "",
       0,
       {{"a.xml", untouched}, {"x.xml", utf8}, {"=x.xml", ""}}},
      {"a file whose name begins with a dash, after --",
       {"-i", "-q", "--", "-a.xml"},
       "",
       0,
       {{"-a.xml", utf8}, {"a.xml", untouched}}},
      {"a file whose name begins with a dash, alone",
       {"-i", "-a.xml"},
       "Error: unknown option \"-a.xml\"; a file whose name begins with - "
       "goes after --: -- -a.xml\r\n",
       2,
       {{"-a.xml", untouched}}},
      {"-- as a file's name",
       {"a.xml", "--output", "--", "-q"},
       "",
       0,
       {{"a.xml", untouched}, {"--", utf8}}},
      {"a flag given a value",
       {"a.xml", "-o", "x.xml", "--quiet=yes"},
       "Error: option \"--quiet\" takes no value\r\n",
       2,
       {{"x.xml", ""}}},
      {"a byte order mark",
       {"a.xml", "-o", "x.xml", "--bom", "-q"},
       "",
       0,
       {{"x.xml", bom_utf8}}},
      {"a byte order mark in place",
       {"-i", "--BOM", "-q", "a.xml"},
       "",
       0,
       {{"a.xml", bom_utf8}}},
      {"a byte order mark for latin1",
       {"a.xml", "-o", "x.xml", "--bom", "-t", "latin1"},
       "Error: --bom starts a UTF-8 output with a byte order mark, and the "
       "target is latin1\r\n",
       2,
       {{"x.xml", ""}}},
      {"a glob after --output",
       {"--output", "a.xml", "b.xml", "c.xml"},
       "Error: more than one source file: \"" + Stored("b.xml") + "\", \"" +
           Stored("c.xml") + "\"\r\n",
       2,
       {{"a.xml", latin}, {"b.xml", latin}, {"c.xml", latin}}},
      {"a glob before --output",
       {"a.xml", "b.xml", "c.xml", "--output", "out.xml"},
       "Error: more than one source file: \"" + Stored("a.xml") + "\", \"" +
           Stored("b.xml") + "\", \"" + Stored("c.xml") + "\"\r\n",
       2,
       {{"a.xml", latin}, {"out.xml", ""}}},
      {"--output= between two sources",
       {"a.xml", "--output=new.xml", "b.xml"},
       "Error: more than one source file: \"" + Stored("a.xml") + "\", \"" +
           Stored("b.xml") + "\"\r\n",
       2,
       {{"b.xml", latin}, {"new.xml", ""}}},
      {"--output= and --quiet",
       {"a.xml", "--output=out.xml", "--quiet"},
       "",
       0,
       {{"out.xml", utf8}, {"--quiet", ""}}},
      {"a source's name for the target",
       {"a.xml", "-o", "out.xml", "--toformat", "ISO-8859-1", "-q"},
       "",
       0,
       {{"out.xml", iso}}},
      {"--toformat=",
       {"a.xml", "-o", "out.xml", "--toformat=l1", "-q"},
       "",
       0,
       {{"out.xml", iso}}},
      {"an unknown target",
       {"a.xml", "--output", "out.xml", "--toformat", "ISO-8859-15", "--quiet"},
       "Error: unknown target encoding \"iso-8859-15\"" + targets,
       2,
       {{"out.xml", ""}}},
      // --jobs takes a count, and only where there are files to share.
      {"no files at once",
       {"-i", "a.xml", "-j", "0"},
       "Error: --jobs takes a count of files at once, not \"0\"; from 1 to "
       "256\r\n",
       2,
       {{"a.xml", untouched}}},
      {"a count that is no number",
       {"-i", "a.xml", "--jobs=4x"},
       "Error: --jobs takes a count of files at once, not \"4x\"; from 1 to "
       "256\r\n",
       2,
       {{"a.xml", untouched}}},
      {"more files at once than a run takes",
       {"-i", "a.xml", "-j", "257"},
       "Error: --jobs takes a count of files at once, not \"257\"; from 1 to "
       "256\r\n",
       2,
       {{"a.xml", untouched}}},
      {"jobs bundled",
       {"-qij2", "a.xml", "b.xml"},
       "",
       0,
       {{"a.xml", utf8}, {"b.xml", utf8}}},
      {"jobs for one conversion",
       {"a.xml", "-o", "x.xml", "-j", "2"},
       "Error: --jobs is for the files of --in-place or --check\r\n",
       2,
       {{"x.xml", ""}}},
      {"an unknown report",
       {"--check", "a.xml", "--report", "XML"},
       "Error: unknown report form \"xml\"; the forms are json\r\n",
       2,
       {{"a.xml", untouched}}},
      {"a report of one conversion",
       {"a.xml", "-o", "x.xml", "--report", "json"},
       "Error: --report is for the files of --in-place or --check\r\n",
       2,
       {{"x.xml", ""}}},
  };
  for (const Case& c : cases) {
    if (c.posix_only && kWindows) continue;
    for (const char* name : {"a.xml", "b.xml", "c.xml", "'a.xml", "-a.xml"}) {
      WriteFile(Path(name), latin);
    }
    const std::string cwd = fs::current_path().string();
    fs::current_path(dir_);
    Result r = Run(c.args);
    fs::current_path(cwd);
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    // Besides the files named, nothing is made or changed.
    std::set<std::string> named = {"a.xml",  "b.xml",  "c.xml", "'a.xml",
                                   "-a.xml", "stdout", "stderr"};
    for (const auto& [file, bytes] : c.files) named.insert(file);
    for (const auto& entry : fs::directory_iterator(dir_)) {
      EXPECT_TRUE(named.contains(entry.path().filename().string()))
          << c.name << ": " << entry.path();
    }
    for (const char* name : {"b.xml", "c.xml"}) {
      if (std::none_of(c.files.begin(), c.files.end(),
                       [&](const auto& f) { return f.first == name; })) {
        EXPECT_EQ(ReadFile(Path(name)), latin) << c.name << ": " << name;
      }
    }
    for (const auto& [file, bytes] : c.files) {
      // An empty expectation: the file must not be there.
      if (bytes.empty()) {
        EXPECT_FALSE(fs::exists(Path(file))) << c.name << ": " << file;
      } else {
        EXPECT_EQ(ReadFile(Path(file)), bytes) << c.name << ": " << file;
      }
      std::error_code ignored;
      if (file != "a.xml" && file != "b.xml" && file != "c.xml" &&
          file != "'a.xml" && file != "-a.xml") {
        fs::remove(Path(file), ignored);
      }
    }
  }
}

// Many files in place in one run: each file converted or left as it was,
// a line that names each one that is not, the counts, and the exit code;
// and the command lines that the batch refuses before touching a file.
TEST_F(BlackBoxTest, InPlaceConvertsEachFileAndNamesEachItDoesNot) {
  const std::string utf8 =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>caf\xC3\xA9</a>\n";
  const std::string latin =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<a>caf\xE9</a>\r\n";
  const std::string euro_in_comment =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- \xE2\x82\xAC "
      "-->\n<a/>\n";
  const std::string koi8_q =
      "<?xml version=\"1.0\" encoding=\"KOI8-Q\"?>\n<a/>\n";
  const std::string text_after_sub = "<a/>\n\x1A<b/>\n";
  // UTF-8 under a Latin1 label: what a changed exporter leaves.
  const std::string lies =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>caf\xC3\xA9</a>\n";
  const std::string refused =
      ": Line 2: U+20AC cannot be written in ISO-8859-1, which has no byte "
      "for it, and a comment takes no character reference; --toformat "
      "windows-1252 can write it.\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // run in the test's folder
    std::string err;
    int exit_code;
    std::vector<std::string> converted;  // the rest stay as they were
  };
  const Case cases[] = {
      {"a mix",
       {"-t", "latin1", "--in-place", "good.xml", "comment.xml", "folder",
        "gone.xml", "read-only.xml", "-", "koi8-q.xml", "sub.xml",
        "also-good.xml"},
       Stored("comment.xml") + refused + Stored("folder") +
           ": a folder, which is not converted: --recursive walks it.\r\n" +
           Stored("gone.xml") + ": Source file does not exist.\r\n" +
           Stored("read-only.xml") +
           ": is read-only (File access denied).\r\n" +
           "-: standard input can't be converted in place.\r\n" +
           Stored("koi8-q.xml") +
           ": The source's encoding KOI8-Q is not supported.\r\n" +
           Stored("sub.xml") +
           ": Line 2: more text follows the end-of-file byte (0x1A), which "
           "would drop it.\r\n" +
           "2 converted, 0 unchanged, 7 refused\r\n",
       1,
       {"good.xml", "also-good.xml"}},
      {"all good, quiet",
       {"good.xml", "-i", "--toformat=latin1", "also-good.xml", "-q"},
       "",
       0,
       {"good.xml", "also-good.xml"}},
      {"counts",
       {"-i", "good.xml", "-t", "latin1"},
       "1 converted, 0 unchanged, 0 refused\r\n",
       0,
       {"good.xml"}},
      // A mislabelled file is refused, and --from reads it; the others go
      // on.
      {"a lying label",
       {"-i", "lies.xml", "good.xml", "-t", "latin1"},
       Stored("lies.xml") + ": Line 2: the text is UTF-8 (\"" +
           (kWindows ? "\xE9" : "\xC3\xA9") +
           "\"), but its label says ISO-8859-1; --from utf-8 reads it as "
           "UTF-8, --from iso-8859-1 as its label says.\r\n"
           "1 converted, 0 unchanged, 1 refused\r\n",
       1,
       {"good.xml"}},
      {"--from for every file",
       {"-i", "lies.xml", "good.xml", "-t", "latin1", "--from", "utf-8"},
       "2 converted, 0 unchanged, 0 refused\r\n",
       0,
       {"good.xml", "lies.xml"}},
      // A file already in the target is left as it is, not replaced.
      {"a finished file",
       {"-i", "finished.xml", "good.xml", "-t", "latin1"},
       "1 converted, 1 unchanged, 0 refused\r\n",
       0,
       {"good.xml"}},
      {"--output refused",
       {"-i", "good.xml", "--output", "good.xml", "-t", "latin1"},
       "Error: --in-place takes no --output: each file is written in its own "
       "place\r\n",
       2,
       {}},
      {"--check takes no --output",
       {"--check", "good.xml", "-o", "out.xml"},
       "Error: --check writes nothing, so it takes no --output\r\n",
       2,
       {}},
      {"an unknown form of line ends",
       {"-i", "good.xml", "--eol", "unix"},
       "Error: unknown line ends \"unix\"; the forms are crlf, lf and keep\r\n",
       2,
       {}},
      {"an unknown target",
       {"-i", "good.xml", "-t", "ebcdic"},
       "Error: unknown target encoding \"ebcdic\"; the targets are utf-8, "
       "latin1, windows-1252 and ascii\r\n",
       2,
       {}},
  };
  for (const Case& c : cases) {
    fs::remove_all(Path("folder"));
    fs::create_directory(Path("folder"));
    for (const char* name : {"good.xml", "also-good.xml"}) {
      WriteFile(Path(name), utf8);
    }
    WriteFile(Path("comment.xml"), euro_in_comment);
    WriteFile(Path("koi8-q.xml"), koi8_q);
    WriteFile(Path("sub.xml"), text_after_sub);
    WriteFile(Path("read-only.xml"), utf8);
    fs::permissions(Path("read-only.xml"), fs::perms::owner_read);
    WriteFile(Path("finished.xml"), latin);
    WriteFile(Path("lies.xml"), lies);
    const auto old_time =
        fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(Path("finished.xml"), old_time);
    struct stat finished;
    ASSERT_EQ(stat(Path("finished.xml").c_str(), &finished), 0);
    const std::string cwd = fs::current_path().string();
    fs::current_path(dir_);
    Result r = Run(c.args);
    fs::current_path(cwd);
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    for (const char* name : {"good.xml", "also-good.xml", "read-only.xml"}) {
      const bool converted = std::find(c.converted.begin(), c.converted.end(),
                                       name) != c.converted.end();
      EXPECT_EQ(ReadFile(Path(name)), converted ? latin : utf8)
          << c.name << ": " << name;
    }
    EXPECT_EQ(ReadFile(Path("comment.xml")), euro_in_comment) << c.name;
    EXPECT_EQ(ReadFile(Path("koi8-q.xml")), koi8_q) << c.name;
    EXPECT_EQ(ReadFile(Path("sub.xml")), text_after_sub) << c.name;
    EXPECT_EQ(ReadFile(Path("finished.xml")), latin) << c.name;
    const bool mended = std::find(c.converted.begin(), c.converted.end(),
                                  "lies.xml") != c.converted.end();
    EXPECT_EQ(ReadFile(Path("lies.xml")), mended ? latin : lies) << c.name;
    struct stat now;
    ASSERT_EQ(stat(Path("finished.xml").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, finished.st_ino) << c.name;
    EXPECT_EQ(fs::last_write_time(Path("finished.xml")), old_time) << c.name;
    EXPECT_TRUE(testing::TempFilesIn(dir_).empty()) << c.name;
    EXPECT_FALSE(fs::exists(Path("out.xml"))) << c.name;
    fs::permissions(Path("read-only.xml"), fs::perms::owner_all);
  }
  const Result no_files = Run({"-i"});
  EXPECT_EQ(no_files.out, "");
  EXPECT_EQ(no_files.err, kUsage);
  EXPECT_EQ(no_files.exit_code, 2);
  EXPECT_EQ(Run({"--check"}).exit_code, 2);
}

// --recursive: a folder among the files is walked in name order, taking its
// files named *.xml in any case; links are not followed, the folders of
// version control not entered; a file named is always taken.
TEST_F(BlackBoxTest, ARecursiveRunWalksFoldersInNameOrder) {
  const std::string latin =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xE9</a>\n";
  const std::string utf8 =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>\xC3\xA9</a>\r\n";
  const std::string koi8_q =
      "<?xml version=\"1.0\" encoding=\"KOI8-Q\"?>\n<a/>\n";
  for (const char* folder : {"t", "t/sub", "t/sub/deeper", "t/.git"}) {
    fs::create_directories(Path(folder));
  }
  const std::vector<std::string> taken = {"t/B.XML", "t/a.xml",
                                          "t/sub/deeper/d.Xml"};
  for (const std::string& name : taken) WriteFile(Path(name), latin);
  WriteFile(Path("t/done.xml"), utf8);          // unchanged
  WriteFile(Path("t/sub/bad.xml"), koi8_q);     // refused
  WriteFile(Path("t/notes.txt"), latin);        // not *.xml
  WriteFile(Path("t/.git/config.xml"), latin);  // not entered
  WriteFile(Path("named.txt"), latin);          // named: taken
  const bool links = !kWindows;  // Wine has no links to test with
  if (links) fs::create_symlink("a.xml", Path("t/link.xml"));
  ASSERT_EQ(Shell("$R -i -r t named.txt >out 2>err; echo $? >rc"), 0);
  EXPECT_EQ(ReadFile(Path("rc")), "1\n");
  // The tree's files first, then the named one; the refused one in its
  // place in the order.
  EXPECT_EQ(ReadFile(Path("err")),
            Stored("t/sub/bad.xml") +
                ": The source's encoding KOI8-Q is not supported.\r\n" +
                "4 converted, 1 unchanged, 1 refused" +
                std::string(links ? ", 1 links skipped" : "") + "\r\n");
  for (const std::string& name : taken) {
    EXPECT_EQ(ReadFile(Path(name)), utf8) << name;
  }
  EXPECT_EQ(ReadFile(Path("named.txt")), utf8);
  for (const char* name : {"t/notes.txt", "t/.git/config.xml"}) {
    EXPECT_EQ(ReadFile(Path(name)), latin) << name;
  }
  if (links) {
    EXPECT_TRUE(fs::is_symlink(Path("t/link.xml")));
  }
  // The check walks alike, in the same order.
  for (const std::string& name : taken) WriteFile(Path(name), latin);
  ASSERT_EQ(Shell("$R --check -r t >out 2>err; echo $? >rc"), 0);
  EXPECT_EQ(ReadFile(Path("rc")), "1\n");
  const std::string out = ReadFile(Path("out"));
  std::vector<std::size_t> at;
  for (const char* name : {"t/B.XML:", "t/a.xml:", "t/done.xml:",
                           "t/sub/bad.xml:", "t/sub/deeper/d.Xml:"}) {
    // The folder as given (lower-cased on Windows), the rest as found.
    at.push_back(out.find(Stored("t") + std::string(name).substr(1)));
    EXPECT_NE(at.back(), std::string::npos) << name << " in " << out;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << out;
  EXPECT_EQ(out.find("notes.txt"), std::string::npos);
  EXPECT_EQ(out.find(".git"), std::string::npos);
  // --include takes other names instead; repeated, any of them.
  ASSERT_EQ(Shell("$R -i -q -r t --include '*.txt' --include 'B.*' >out 2>err; "
                  "echo $? >rc"),
            0);
  EXPECT_EQ(ReadFile(Path("rc")), "0\n") << ReadFile(Path("err"));
  EXPECT_EQ(ReadFile(Path("t/notes.txt")), utf8);
  EXPECT_EQ(ReadFile(Path("t/B.XML")), utf8);
  EXPECT_EQ(ReadFile(Path("t/a.xml")), latin);
  // Without --recursive a folder is refused, and says what walks it.
  Result r = Run({"-i", Path("t")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, Stored(Path("t")) +
                       ": a folder, which is not converted: --recursive "
                       "walks it.\r\n0 converted, 0 unchanged, 1 refused\r\n");
}

// Through a pipe, which is read once, --from auto reads each line as what
// it is, however far into the stream the other kind begins, and warns.
TEST_F(BlackBoxTest, APipeWhoseLinesMixBothKindsIsReadLineByLine) {
  std::string text = "<a>\n";
  for (int k = 0; k < 5000; ++k) text += "<b>Z\xC3\xBCrich</b>\n";  // 80 KB
  text += "<b>Z\xFCrich</b>\n</a>\n";
  WriteFile(Path("in.xml"), text);
  ASSERT_EQ(Shell("cat in.xml | $R - -o - -f auto -q --eol keep >out 2>err; "
                  "echo $? >rc"),
            0);
  EXPECT_EQ(ReadFile(Path("rc")), "0\n");
  const std::string out = ReadFile(Path("out"));
  EXPECT_EQ(out.substr(out.find("?>") + 3),
            text.substr(0, text.size() - 19) + "<b>Z\xC3\xBCrich</b>\n</a>\n");
  EXPECT_EQ(ReadFile(Path("err")),
            "-:5002: warning: its lines mix UTF-8 and Windows-1252: 5000 read "
            "as UTF-8 and 1 as Windows-1252, each by itself; this is the "
            "first read as Windows-1252\r\n");
}

// CJK encoded twice throughout: through a pipe the run warns of all of it
// (the lines' rule takes CJK undone for no letter) and, as it can't read
// the stream twice, says that --fix-double-encoding undoes it from a file;
// from the file, it does.
TEST_F(BlackBoxTest, TextEncodedTwiceThroughoutIsUndoneFromAFileOnly) {
  const std::string cjk = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97";  // 中文字
  const std::string once =
      "\xC3\xA4\xC2\xB8\xC2\xAD\xC3\xA6\xE2\x80\x93\xE2\x80\xA1"
      "\xC3\xA5\xC2\xAD\xE2\x80\x94";
  WriteFile(Path("in.xml"), "<a>\n<b>" + once + "</b>\n</a>\n");
  const struct {
    const char* name;
    const char* command;
    std::string body, said;
  } cases[] = {
      {"a pipe", "cat in.xml | $R - -o - -q --eol keep",
       "<a>\n<b>" + once + "</b>\n</a>\n",
       "-:2: warning: its whole text looks encoded twice, the first here: \"" +
           once +
           "\"; --fix-double-encoding reads all of it undone, this as \"" +
           cjk + "\"\r\n"},
      {"a pipe, --fix-double-encoding",
       "cat in.xml | $R - -o - -q --eol keep --fix-double-encoding",
       "<a>\n<b>" + once + "</b>\n</a>\n",
       "-:2: warning: its whole text looks encoded twice, the first here: \"" +
           once + "\" (undone \"" + cjk +
           "\"); --fix-double-encoding undoes a whole text only from a UTF-8 "
           "file, "
           "which it can read twice\r\n"},
      {"the file, --fix-double-encoding",
       "$R in.xml -o - -q --eol keep --fix-double-encoding",
       "<a>\n<b>" + cjk + "</b>\n</a>\n",
       "in.xml:2: warning: its whole text was encoded twice; "
       "--fix-double-encoding read all of it undone, the first here: \"" +
           once + "\" reads \"" + cjk + "\"\r\n"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Shell(std::string(c.command) + " >out 2>err; echo $? >rc"), 0);
    EXPECT_EQ(ReadFile(Path("rc")), "0\n") << c.name;
    const std::string out = ReadFile(Path("out"));
    EXPECT_EQ(out.substr(std::min(out.find("?>") + 3, out.size())), c.body)
        << c.name;
    const std::string err = ReadFile(Path("err"));
    if (kWindows) {
      // The console's code page has no CJK: the words as it writes them.
      const std::size_t word = c.said.find('"');
      EXPECT_EQ(err.substr(0, word), c.said.substr(0, word)) << c.name;
      EXPECT_TRUE(err.ends_with(c.said.substr(c.said.rfind('"'))))
          << c.name << err;
    } else {
      EXPECT_EQ(err, c.said) << c.name;
    }
  }
}

// A batch over a small tree, one file of each kind, with its report read
// back by a JSON parser: which files are taken, each one's verdict and how
// it was read, the counts, the exit code, and the lines on standard error;
// all of it the same for one job and for four. A file left unchanged
// keeps its inode and its time.
TEST_F(BlackBoxTest, ABatchReportsEachFileTheSameWhateverTheJobs) {
#ifndef RECODEX_JSON_REPORT
  GTEST_SKIP() << "built without the JSON library";
#else
  const std::string latin =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xE9</a>\n";
  const std::string utf8 =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>\xC3\xA9</a>\r\n";
  const std::string koi8_q =
      "<?xml version=\"1.0\" encoding=\"KOI8-Q\"?>\n<a/>\n";
  const std::string odd_name = kWindows ? "" : "t/sub/n\xE9.xml";
  struct Want {
    std::string file;
    std::string verdict;
    nlohmann::json read_as;
  };
  std::vector<Want> wants = {
      {"t/a.xml", "converted", "windows-1252"},
      {"t/done.xml", "unchanged", "utf-8"},
      {"t/sub/bad.xml", "refused", nullptr},
      {"t/sub/deeper/d.xml", "converted", "windows-1252"},
  };
  if (!kWindows) wants.push_back({odd_name, "converted", "windows-1252"});
  std::sort(wants.begin(), wants.end(),
            [](const Want& a, const Want& b) { return a.file < b.file; });
  const bool links = !kWindows;  // Wine has no links to test with
  std::optional<Result> first;
  for (const char* jobs : {"1", "4"}) {
    std::error_code ignored;
    fs::remove_all(Path("t"), ignored);
    for (const char* folder : {"t/sub/deeper", "t/.git"}) {
      fs::create_directories(Path(folder));
    }
    for (const char* name : {"t/a.xml", "t/sub/deeper/d.xml",
                             "t/.git/config.xml", "t/notes.txt"}) {
      WriteFile(Path(name), latin);
    }
    if (!kWindows) WriteFile(Path(odd_name), latin);
    WriteFile(Path("t/done.xml"), utf8);
    WriteFile(Path("t/sub/bad.xml"), koi8_q);
    if (links) fs::create_symlink("a.xml", Path("t/link.xml"));
    struct stat before {};
    ASSERT_EQ(stat(Path("t/done.xml").c_str(), &before), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const Result r =
        Run({"-i", "-r", Path("t"), "-j", jobs, "--report", "json"});
    EXPECT_EQ(r.exit_code, 1) << jobs;
    EXPECT_EQ(r.err,
              Stored(Path("t/sub/bad.xml")) +
                  ": The source's encoding KOI8-Q is not supported.\r\n" +
                  std::to_string(wants.size() - 2) +
                  " converted, 1 unchanged, 1 refused" +
                  std::string(links ? ", 1 links skipped" : "") + "\r\n")
        << jobs;
    std::vector<nlohmann::json> objects;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      objects.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(objects.size(), wants.size() + 1) << r.out;
    for (std::size_t k = 0; k < wants.size(); ++k) {
      const nlohmann::json& object = objects[k];
      const std::string path = Stored(Path(wants[k].file));
      if (object.contains("file")) {
        EXPECT_EQ(object["file"], path);
      } else {
        EXPECT_EQ(wants[k].file, odd_name);  // its bytes, never mangled
        EXPECT_EQ(object["file_base64"], Base64(path));
      }
      EXPECT_EQ(object["verdict"], wants[k].verdict) << path;
      EXPECT_EQ(object["read_as"], wants[k].read_as) << path;
      if (wants[k].verdict == "refused") {
        EXPECT_EQ(object["findings"][0]["message"],
                  "The source's encoding KOI8-Q is not supported");
      } else {
        EXPECT_EQ(object["why"], "label") << path;
        EXPECT_TRUE(object["findings"].empty()) << path;
        EXPECT_EQ(object["bytes_in"],
                  wants[k].verdict == "unchanged" ? utf8.size() : latin.size());
        EXPECT_EQ(object["bytes_out"], utf8.size()) << path;
      }
    }
    const nlohmann::json& summary = objects.back()["summary"];
    EXPECT_EQ(summary["converted"], wants.size() - 2);
    EXPECT_EQ(summary["unchanged"], 1);
    EXPECT_EQ(summary["refused"], 1);
    EXPECT_EQ(summary["failed"], 0);
    EXPECT_EQ(summary["links_skipped"], links ? 1 : 0);
    if (first) {
      EXPECT_EQ(r.out, first->out) << jobs;
      EXPECT_EQ(r.err, first->err) << jobs;
    }
    first = r;
    struct stat after {};
    ASSERT_EQ(stat(Path("t/done.xml").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    for (const char* name : {"t/.git/config.xml", "t/notes.txt"}) {
      EXPECT_EQ(ReadFile(Path(name)), latin) << name;
    }

    // The check reports alike, its lines on standard error beside the
    // report; a second run over the converted tree finds it all clean.
    const Result check =
        Run({"--check", "-r", Path("t"), "-j", jobs, "--report=json", "-q"});
    EXPECT_EQ(check.exit_code, 1) << jobs;
    EXPECT_EQ(check.err, Stored(Path("t/sub/bad.xml")) +
                             ":1: error: The source's encoding KOI8-Q is not "
                             "supported\r\n");
    std::vector<std::string> verdicts;
    std::istringstream checked(check.out);
    for (std::string line; std::getline(checked, line);) {
      const nlohmann::json object = nlohmann::json::parse(line);
      if (object.contains("summary")) {
        EXPECT_EQ(object["summary"]["clean"], wants.size() - 1);
        EXPECT_EQ(object["summary"]["refused"], 1);
      } else {
        verdicts.push_back(object["verdict"]);
      }
    }
    EXPECT_EQ(verdicts.size(), wants.size());
    EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), "clean"),
              static_cast<long>(wants.size() - 1));
  }
#endif
}

// Under a low limit on open files, a batch runs as many jobs, and syncs
// as many files together, as the limit lets each open its own: every file
// is converted or checked, none fails for want of a descriptor.
TEST_F(BlackBoxTest, ABatchKeepsWithinTheFilesItMayOpen) {
  if (!kRunner.empty()) GTEST_SKIP() << "the limit would be the runner's";
  const std::string latin =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xE9</a>\n";
  const std::string utf8 =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>\xC3\xA9</a>\r\n";
  fs::create_directory(Path("t"));
  for (const char* limit : {"24", "48", "200"}) {
    for (int k = 0; k < 300; ++k) {
      WriteFile(Path("t/f" + std::to_string(k) + ".xml"), latin);
    }
    const std::string ulimit = std::string("ulimit -n ") + limit + " && ";
    ASSERT_EQ(
        Shell(ulimit + "$R --check -q -r -j 16 t >out 2>err; echo $? >rc"), 0);
    EXPECT_EQ(ReadFile(Path("rc")), "0\n") << limit << ReadFile(Path("out"));
    ASSERT_EQ(Shell(ulimit + "$R -i -r -j 16 t >out 2>err; echo $? >rc"), 0);
    EXPECT_EQ(ReadFile(Path("rc")), "0\n") << limit << ReadFile(Path("err"));
    EXPECT_EQ(ReadFile(Path("err")),
              "300 converted, 0 unchanged, 0 refused\r\n")
        << limit;
    EXPECT_EQ(ReadFile(Path("t/f299.xml")), utf8) << limit;
  }
  EXPECT_TRUE(testing::TempFilesIn(Path("t")).empty());
}

// --files0-from: the names a list holds, each ended by a NUL, after those
// on the command line; from standard input too; a list that can't be read
// is a failure that names it.
TEST_F(BlackBoxTest, AListOfNamesEndedByNulsIsTakenWhole) {
  const std::string latin =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xE9</a>\n";
  const std::string utf8 =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>\xC3\xA9</a>\r\n";
  // Names a command line would split or quote; a newline where the system
  // allows one.
  std::vector<std::string> names = {"a b.xml", "it's.xml", "-dash.xml"};
  if (!kWindows) names.push_back("new\nline.xml");
  std::string list;
  for (const std::string& name : names) {
    WriteFile(Path(name), latin);
    list += name + std::string(1, '\0');
  }
  list += std::string(1, '\0');  // an empty name is none
  WriteFile(Path("list"), list);
  WriteFile(Path("first.xml"), latin);
  ASSERT_EQ(Shell("$R -i first.xml --files0-from list >out 2>err; echo $? >rc"),
            0);
  EXPECT_EQ(ReadFile(Path("rc")), "0\n") << ReadFile(Path("err"));
  EXPECT_EQ(ReadFile(Path("err")),
            std::to_string(names.size() + 1) +
                " converted, 0 unchanged, 0 refused\r\n");
  for (const std::string& name : names) {
    EXPECT_EQ(ReadFile(Path(name)), utf8) << name;
    WriteFile(Path(name), latin);
  }
  EXPECT_EQ(ReadFile(Path("first.xml")), utf8);
  // From standard input, the last name without its NUL; the check too.
  ASSERT_EQ(Shell("printf 'a b.xml\\0first.xml' | $R --check -q --files0-from "
                  "- >out 2>err; echo $? >rc"),
            0);
  EXPECT_EQ(ReadFile(Path("rc")), "0\n") << ReadFile(Path("err"));
  ASSERT_EQ(Shell("printf 'a b.xml\\0first.xml' | $R -i --files0-from - >out "
                  "2>err; echo $? >rc"),
            0);
  EXPECT_EQ(ReadFile(Path("rc")), "0\n") << ReadFile(Path("err"));
  EXPECT_EQ(ReadFile(Path("a b.xml")), utf8);
  EXPECT_EQ(ReadFile(Path("err")), "1 converted, 1 unchanged, 0 refused\r\n");
  // A list that is not there: the failure, named; nothing converted.
  Result r = Run({"-i", Path("it's.xml"), "--files0-from", Path("nolist")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("recodex: " + Stored(Path("nolist")) + ": "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(Path("it's.xml")), latin);
  // Only the batch and the check take a list.
  r = Run(
      {Path("it's.xml"), "-o", Path("out.xml"), "--files0-from", Path("list")});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "Error: --files0-from names the files of --in-place or "
            "--check\r\n");
}

// A batch whose lines on standard error can't be written (its summary
// among them) says so by its exit status, having converted its files.
TEST_F(BlackBoxTest, ABatchWhoseLinesAreLostExitsWithOne) {
  const std::string latin =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xE9</a>\n";
  struct Case {
    const char* script;
    std::string rc;
  };
  const Case cases[] = {
      {"$R -i a.xml 2>/dev/full; echo $? >rc", "1\n"},
      {"$R -i a.xml 2>&-; echo $? >rc", "1\n"},
      {"$R -i -q a.xml 2>/dev/full; echo $? >rc", "0\n"},  // nothing to say
  };
  for (const Case& c : cases) {
    // A runner such as valgrind needs standard error itself: its log takes
    // the closed descriptor, and the program's lines go there.
    const bool closes = std::string(c.script).find("2>&-") != std::string::npos;
    if (closes && !kRunner.empty() && !kWindows) continue;
    WriteFile(Path("a.xml"), latin);
    ASSERT_EQ(Shell(c.script), 0) << c.script;
    EXPECT_EQ(ReadFile(Path("rc")), c.rc) << c.script;
    EXPECT_NE(ReadFile(Path("a.xml")), latin) << c.script;  // converted
  }
}

// --check on a fixture of each kind: its lines in the FILE:LINE form, its
// exit code, and no file written or changed.
TEST_F(BlackBoxTest, CheckTellsWhatEachConversionWouldMeet) {
  const std::string latin_decl =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
  const std::string utf8_decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string read_latin =
      ":1: note: read as Windows-1252, the Latin1 code page, as its label "
      "\"ISO-8859-1\" says\r\n";
  const std::string read_utf8 =
      ":1: note: read as UTF-8, as its label \"UTF-8\" says\r\n";
  // Characters quoted from the text, as the console shows them.
  const std::string e_acute = kWindows ? "\xE9" : "\xC3\xA9";
  const std::string euro = kWindows ? "\x80" : "\xE2\x82\xAC";
  struct Case {
    const char* name;
    std::string text;
    std::string target;
    std::string out;  // after the file's name
    int exit_code;
  };
  const Case cases[] = {
      {"clean latin1", latin_decl + "<a>caf\xE9</a>\n", "utf-8", read_latin, 0},
      {"unlabelled utf-8", "<a>caf\xC3\xA9</a>", "latin1",
       ":1: note: read as UTF-8: it has no label, and all of its text is "
       "UTF-8\r\n",
       0},
      {"unlabelled latin1", "<a>\n\xE9</a>", "utf-8",
       ":1: note: read as Windows-1252, the Latin1 code page: it has no "
       "label, and its text is not all UTF-8\r\n",
       0},
      {"a byte order mark", "\xEF\xBB\xBF<a/>", "utf-8",
       ":1: note: read as UTF-8, by its byte order mark\r\n", 0},
      {"utf-16", std::string("\xFF\xFE<\0a\0/\0>\0", 10), "utf-8",
       ":1: note: read as UTF-16, little-endian, by its byte order mark\r\n",
       0},
      {"utf-32 without a mark", std::string("<\0\0\0a\0\0\0/\0\0\0>\0\0\0", 16),
       "utf-8",
       ":1: note: read as UTF-32, little-endian, by its first bytes, which "
       "are \"<\" in it\r\n",
       0},
      {"every refused character",
       utf8_decl +
           "<!-- \xE2\x80\x9C -->\n<a>\xE2\x82\xAC</a>\n<?p \xE2\x82\xAC?>\n",
       "latin1",
       read_utf8 +
           "$:2: error: U+201C cannot be written in ISO-8859-1, which has no "
           "byte for it, and a comment takes no character reference; "
           "--toformat windows-1252 can write it\r\n"
           "$:4: error: U+20AC cannot be written in ISO-8859-1, which has no "
           "byte for it, and a processing instruction takes no character "
           "reference; --toformat windows-1252 can write it\r\n",
       1},
      {"utf-8 under a Latin1 label", latin_decl + "<a>\n\n\xC3\xA9</a>\n",
       "utf-8",
       read_latin + "$:4: error: the text is UTF-8 (\"" + e_acute +
           "\"), but its label says ISO-8859-1; --from utf-8 reads it as "
           "UTF-8, --from iso-8859-1 as its label says\r\n",
       1},
      {"refused, and probably mislabelled",
       latin_decl + "<!-- \xE2\x82\xAC -->\n", "latin1",
       read_latin +
           "$:2: error: U+201A cannot be written in ISO-8859-1, which has no "
           "byte for it, and a comment takes no character reference; "
           "--toformat windows-1252 can write it\r\n"
           "$:2: error: the text is UTF-8 (\"" +
           euro +
           "\"), but its label says ISO-8859-1; --from utf-8 reads it as "
           "UTF-8, --from iso-8859-1 as its label says\r\n",
       1},
      {"not utf-8 under a UTF-8 label", utf8_decl + "<a>\n\xE9</a>\n", "utf-8",
       read_utf8 +
           "$:3: error: the byte 0xE9 is not UTF-8, but the label \"UTF-8\" "
           "says UTF-8; --from windows-1252 reads the file as "
           "Windows-1252\r\n",
       1},
      {"text after SUB", "<a/>\n\x1A<b/>", "utf-8",
       ":1: note: read as UTF-8: it has no label, and all of its text is "
       "UTF-8\r\n$:2: error: more text follows the end-of-file byte (0x1A), "
       "which would drop it\r\n",
       1},
      {"blanks after SUB", "<a/>\r\n\x1A \t\r\n\x1A", "utf-8",
       ":1: note: read as UTF-8: it has no label, and all of its text is "
       "UTF-8\r\n$:2: note: the text ends at an end-of-file byte (0x1A); "
       "only blanks and line ends follow it\r\n",
       0},
      {"text after the SUB it starts with", "\x1A<b/>", "utf-8",
       ":1: error: more text follows the end-of-file byte (0x1A), which would "
       "drop it\r\n",
       1},
      {"empty", "", "latin1", ":1: note: empty: converts to nothing\r\n", 0},
      {"an unended declaration", "<?xml version=\"1.0\" <a/>", "utf-8",
       ":1: note: read as UTF-8: it has no label, and all of its text is "
       "UTF-8\r\n$:1: error: The XML declaration has no end (?>) in the "
       "first 64 KiB of the source\r\n",
       1},
      {"a label with a NUL, shown escaped",
       std::string("<?xml version=\"1.0\" encoding=\"latin1\0utf-8\"?><a/>",
                   49),
       "utf-8",
       ":1: error: The source's encoding latin1\\x00utf-8 is not supported\r\n",
       1},
      {"a label the system can't read",
       "<?xml version=\"1.0\" encoding=\"KOI8-Q\"?><a/>", "utf-8",
       ":1: error: The source's encoding KOI8-Q is not supported\r\n", 1},
      {"not utf-16 on its third line",
       std::string("\xFF\xFE<\0a\0>\0\n\0\n\0\x00\xDC<\0", 16), "utf-8",
       ":1: note: read as UTF-16, little-endian, by its byte order mark\r\n"
       "$:3: error: the source holds bytes that are not UTF-16\r\n",
       1},
      {"read through the system's converter",
       "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><a>\xC1</a>", "utf-8",
       ":1: note: read as KOI8-R through the system's converter, as its label "
       "says\r\n",
       0},
      {"not utf-8 under a UTF-8 mark", "\xEF\xBB\xBF<a>\n\xE9</a>\n", "utf-8",
       ":1: note: read as UTF-8, by its byte order mark\r\n"
       "$:2: error: the byte 0xE9 is not UTF-8, but the byte order mark "
       "says UTF-8; without the mark, --from windows-1252 reads the file as "
       "Windows-1252\r\n",
       1},
  };
  for (const Case& c : cases) {
    WriteFile(Path("in.xml"), c.text);
    Result r = Run({"--check", Path("in.xml"), "-t", c.target});
    const std::string name = Stored(Path("in.xml"));
    std::string expected = name + c.out;
    for (std::size_t at; (at = expected.find('$')) != std::string::npos;) {
      expected.replace(at, 1, name);
    }
    EXPECT_EQ(r.out, expected) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(ReadFile(Path("in.xml")), c.text) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 3)
        << c.name << ": in.xml, stdout and stderr only";
  }
  // Several files: the worst verdict; --quiet leaves the notes out.
  WriteFile(Path("clean.xml"), "<a/>");
  WriteFile(Path("warned.xml"), utf8_decl + "\xE9");
  Result warned = Run({"--check", Path("clean.xml"), Path("warned.xml"), "-q"});
  EXPECT_EQ(warned.exit_code, 1);
  EXPECT_EQ(warned.out, Stored(Path("warned.xml")) +
                            ":2: error: the byte 0xE9 is not UTF-8, but the "
                            "label \"UTF-8\" says UTF-8; --from windows-1252 "
                            "reads the file as Windows-1252\r\n");
  Result refused =
      Run({"--check", Path("warned.xml"), Path("gone.xml"), Path("clean.xml")});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.out.find(Stored(Path("gone.xml")) +
                             ": error: Source file does not exist.\r\n"),
            std::string::npos)
      << refused.out;
}

TEST_F(BlackBoxTest, StandardOutputThatCannotBeWrittenIsReported) {
  struct Case {
    const char* name;
    StdOut mode;
    std::vector<std::string> args;
    std::string message;
    std::string words;  // about standard output
  };
  // The codes are the system's: under Wine a closed descriptor still gives
  // a handle, whose writes fail (6), and a pipe without reader is 233.
  const std::string reader_gone = "the program reading it went away";
  const Case cases[] = {
      {"closed",
       StdOut::kClosed,
       {"--version"},
       kWindows ? "I/O error 6." : "I/O error 105.",
       kWindows ? "is not open" : "is closed"},
      {"full device",
       StdOut::kDevFull,
       {"--version"},
       "I/O error 112.",
       "no space left on the disk"},
      // The source the run opens never takes the closed descriptor's place
      // (under Wine, the handle is told from the source by its file's
      // identifier).
      {"closed, the document on it",
       StdOut::kClosed,
       {"in.xml", "--output", "-", "--quiet"},
       kWindows ? "I/O error 6." : "I/O error 105.",
       kWindows ? "is not open" : "is closed"},
      // Enough lines to fill a block before the end.
      {"reader gone",
       StdOut::kBrokenPipe,
       {"a.xml"},
       kWindows ? "I/O error 233." : "I/O error 232.",
       reader_gone},
      // The check's findings: the run's failure, never the source's, and
      // the check stops at it.
      {"a check's findings on a full device",
       StdOut::kDevFull,
       {"--check", "refused.xml", "-t", "latin1"},
       "I/O error 112.",
       "no space left on the disk"},
      {"a check's reader gone",
       StdOut::kBrokenPipe,
       {"--check", "refused.xml", "-t", "latin1"},
       kWindows ? "I/O error 233." : "I/O error 232.",
       reader_gone},
  };
  WriteFile(Path("in.xml"), "<a/>\n");
  std::string refused = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  for (int i = 0; i < 2000; ++i) refused += "<!-- \xE2\x82\xAC -->\n";
  WriteFile(Path("refused.xml"), refused);
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  for (const Case& c : cases) {
    Result r = Run(c.args, c.mode);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(testing::MaskLocation(r.err),
              "Exception EInOutError in module " + kModule +
                  " at XXXXXXXX.\r\n" + c.message +
                  "\r\n\r\nrecodex: standard output: " + c.words + " (" +
                  c.message.substr(0, c.message.size() - 1) + ")\r\n")
        << c.name;
  }
  fs::current_path(cwd);
}

TEST_F(BlackBoxTest, PrintedLinesComeBeforeTheReportInOneFile) {
  WriteFile(Path("in.xml"), "x");
  const std::string dest = Path("none/out.xml");
  Result r = Run({Path("in.xml"), "--output", dest}, StdOut::kWithStdError);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(testing::MaskLocation(r.err),
            Echo(Path("in.xml"), dest) + "Exception EInOutError in module " +
                kModule +
                " at XXXXXXXX.\r\n"
                "Invalid filename.\r\n\r\nrecodex: " +
                Stored(dest) +
                ": a folder of its path does not exist, or its name is too "
                "long (Invalid filename)\r\n");
}

TEST_F(BlackBoxTest, TheSameCheckShowsTheSameLocation) {
  Result a = Run({"--version"}, StdOut::kClosed);
  Result b = Run({"--version"}, StdOut::kClosed);
  WriteFile(Path("in.xml"), "x");
  Result c = Run({Path("in.xml"), "--output", Path("none/x")});
  // The eight digits after " at ".
  auto location = [](const std::string& report) {
    std::size_t at = report.find(" at ");
    return at == std::string::npos ? std::string() : report.substr(at + 4, 8);
  };
  EXPECT_EQ(a.err, b.err);
  EXPECT_EQ(location(a.err).size(), 8u);
  EXPECT_EQ(location(c.err).size(), 8u);
  EXPECT_NE(location(a.err), location(c.err));
}

TEST_F(BlackBoxTest, ARenamedProgramReportsItsNewName) {
  const std::string renamed = kWindows ? "my-converter.exe" : "my-converter";
  fs::copy_file(kBinary, Path(renamed));
  Result r = Run({"--version"}, StdOut::kDevFull, Path(renamed));
  EXPECT_EQ(r.err.substr(0, 32 + renamed.size()),
            "Exception EInOutError in module " + renamed);
}

TEST_F(BlackBoxTest, ConvertsBothWaysAndInPlace) {
  const std::string latin =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<p>caf\xE9 \x80 "
      "\x93q\x94</p>\r\n";
  WriteFile(Path("in.xml"), latin);
  ASSERT_EQ(Run({Path("in.xml"), "--output", Path("utf8.xml")}).exit_code, 0);
  EXPECT_EQ(ReadFile(Path("utf8.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<p>caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D</p>\r\n");
  ASSERT_EQ(Run({Path("utf8.xml"), "--output", Path("latin1.xml"), "--toformat",
                 "latin1"})
                .exit_code,
            0);
  EXPECT_EQ(ReadFile(Path("latin1.xml")),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<p>caf\xE9 "
            "&#8364; &#8220;q&#8221;</p>\r\n");
  ASSERT_EQ(Run({Path("utf8.xml"), "--output", Path("utf8.xml"), "--toformat",
                 "windows-1252"})
                .exit_code,
            0);
  EXPECT_EQ(ReadFile(Path("utf8.xml")),
            "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" +
                latin.substr(latin.find("?>") + 2));
}

// Scripts convert many files at once: files of one stem, and one file
// twice, converted in place at the same time each end up as their own
// complete converted text, and nothing is left behind.
TEST_F(BlackBoxTest, ConcurrentInPlaceRunsKeepEachFileItsOwn) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";
  const std::string utf8_head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  auto body = [](int i, char kind) {
    std::string text;
    for (int n = 0; n < 200; ++n) {
      text += "<l n='" + std::to_string(i) + kind + "'>caf\xE9</l>\r\n";
    }
    return text;
  };
  auto converted = [&](const std::string& latin) {
    std::string out;
    for (char c : latin) {
      if (c == '\xE9') {
        out += "\xC3\xA9";
      } else {
        out += c;
      }
    }
    return out;
  };
  const int pairs = kRunner.empty() ? 200 : 10;  // a runner is much slower
  for (int i = 0; i < pairs; ++i) {
    const std::string a = Path("a.xml"), b = Path(i % 4 ? "a.txt" : "a.xml");
    WriteFile(a, head + body(i, 'x'));
    if (b != a) WriteFile(b, head + body(i, 't'));
    const pid_t first = Start({a, "--output", a});
    const pid_t second = Start({b, "--output", b});
    const int first_code = Finish(first).exit_code;
    const int second_code = Finish(second).exit_code;
    if (kWindows && b == a) {
      // Windows won't replace a file that the other run has open for
      // reading: one of the two may fail, reported, and the other wins.
      EXPECT_TRUE(first_code == 0 || second_code == 0) << i;
      EXPECT_LE(first_code + second_code, 1) << i;
    } else {
      EXPECT_EQ(first_code, 0) << i;
      EXPECT_EQ(second_code, 0) << i;
    }
    EXPECT_TRUE(ReadFile(a) == utf8_head + converted(body(i, 'x'))) << i;
    if (b != a) {
      EXPECT_TRUE(ReadFile(b) == utf8_head + converted(body(i, 't'))) << i;
    }
    ASSERT_TRUE(testing::TempFilesIn(dir_).empty()) << i;
  }
}

const std::string kLatinDoc =
    "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<p>caf\xE9 \x80</p>\n";
const std::string kUtf8Doc =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<p>caf\xC3\xA9 "
    "\xE2\x82\xAC</p>\r\n";

// As a filter: standard output carries the document alone, whether it is
// a pipe or a file, and the console lines go to standard error; a path
// that names standard output counts as "-".
TEST_F(BlackBoxTest, AsAFilterStandardOutputCarriesOnlyTheDocument) {
  WriteFile(Path("in.xml"), kLatinDoc);
  struct Case {
    const char* name;
    const char* script;
    const char* source;
    const char* dest;
    bool posix_only;
  };
  const Case cases[] = {
      {"pipe in, pipe out",
       "cat in.xml | { $R - --output - 2>err; echo $? >rc; } | cat >out.xml",
       "-", "-", false},
      {"file in, file out",
       "$R - --output - <in.xml >out.xml 2>err; echo $? >rc", "-", "-", false},
      {"path to a pipe out",
       "{ $R in.xml --output /dev/stdout 2>err; echo $? >rc; } | cat >out.xml",
       "in.xml", "/dev/stdout", true},
  };
  for (const Case& c : cases) {
    if (c.posix_only && kWindows) continue;
    std::filesystem::remove(Path("out.xml"));
    ASSERT_EQ(Shell(c.script), 0) << c.name;
    EXPECT_EQ(ReadFile(Path("rc")), "0\n") << c.name;
    EXPECT_EQ(ReadFile(Path("out.xml")), kUtf8Doc) << c.name;
    EXPECT_EQ(ReadFile(Path("err")), Echo(c.source, c.dest)) << c.name;
  }
  EXPECT_EQ(ReadFile(Path("in.xml")), kLatinDoc);
}

// A name the ANSI code page can't hold (Cyrillic on a Western system) is
// the file it names, converted, in place and to a file; the console lines
// show it as the console can, "?" for what it lacks.
TEST_F(BlackBoxTest, ANameOutsideTheAnsiCodePageIsConverted) {
  // Names reach a Windows program through the runner in the locale's
  // character set, which must hold them.
  const char* lang = std::getenv("LANG");
  const std::string saved = lang != nullptr ? lang : "";
  setenv("LANG", "C.UTF-8", 1);
  const std::string zhe = "\xD0\xB6";  // U+0436
  auto shown = [&](const std::string& path) {
    std::string name = Stored(path);
    if (!kWindows) return name;
    for (std::size_t at; (at = name.find(zhe)) != std::string::npos;) {
      name.replace(at, zhe.size(), "?");
    }
    return name;
  };
  const std::string source = Path(zhe + ".xml"), dest = Path(zhe + "-out.xml");
  WriteFile(source, kLatinDoc);
  Result r = Run({source, "--output", dest});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Echo(shown(source), shown(dest)));
  EXPECT_EQ(ReadFile(dest), kUtf8Doc);

  r = Run({"-q", "-i", source});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(source), kUtf8Doc);

  const std::string missing = Path(zhe + "/out.xml");
  r = Run({"-q", source, "--output", missing});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(shown(missing) + ": a folder of its path does not "
                                        "exist"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(testing::TempFilesIn(dir_).empty());
  if (lang != nullptr) {
    setenv("LANG", saved.c_str(), 1);
  } else {
    unsetenv("LANG");
  }
}

// The console lines go to standard error when the document takes standard
// output by name, and stay on standard output when both it and the
// destination are a device that discards what it gets.
TEST_F(BlackBoxTest, ConsoleLinesGoWhereTheDocumentIsNot) {
  if (kWindows) GTEST_SKIP() << "POSIX device paths";
  WriteFile(Path("in.xml"), kLatinDoc);
  struct Case {
    const char* name;
    const char* script;
    const char* dest;
    bool on_std_error;
  };
  const Case cases[] = {
      {"its file by name", "$R in.xml --output /dev/stdout >out.xml 2>err",
       "/dev/stdout", true},
      {"both /dev/null", "$R in.xml --output /dev/null >/dev/null 2>err",
       "/dev/null", false},
      {"/dev/null, standard output a file",
       "$R in.xml --output /dev/null >out.xml 2>err", "/dev/null", false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Path("out.xml"));
    ASSERT_EQ(Shell(c.script), 0) << c.name;
    EXPECT_EQ(ReadFile(Path("err")),
              c.on_std_error ? Echo("in.xml", c.dest) : "")
        << c.name;
  }
}

// Standard output that is the source itself would be read back while it
// is written: refused before anything is written, as cat refuses it.
TEST_F(BlackBoxTest, StandardOutputThatIsTheSourceIsRefused) {
  struct Case {
    const char* name;
    const char* script;
    bool posix_only;
  };
  const Case cases[] = {
      {"-", "$R in.xml --output - >>in.xml 2>err; echo $? >rc", false},
      {"/dev/stdout",
       "$R in.xml --output /dev/stdout >>in.xml 2>err; echo $? >rc", true},
      // A filter whose standard input and output are the same file.
      {"-", "$R - --output - <in.xml >>in.xml 2>err; echo $? >rc", false},
      {"-", "$R - --output - <in.xml 1<>in.xml 2>err; echo $? >rc", false},
  };
  for (const Case& c : cases) {
    if (c.posix_only && kWindows) continue;
    WriteFile(Path("in.xml"), kLatinDoc);
    ASSERT_EQ(Shell(c.script), 0) << c.name;
    EXPECT_EQ(ReadFile(Path("rc")), "1\n") << c.name;
    EXPECT_EQ(ReadFile(Path("in.xml")), kLatinDoc) << c.name;
    EXPECT_TRUE(testing::MaskLocation(ReadFile(Path("err")))
                    .ends_with("I/O error 32.\r\n\r\nrecodex: " +
                               std::string(c.name == std::string("-")
                                               ? "standard output"
                                               : c.name) +
                               ": is the source itself, which writing would "
                               "destroy (I/O error 32)\r\n"))
        << c.name << ": " << ReadFile(Path("err"));
  }
}

// Standard input is read once, as a pipe is, even from a file, and never
// converted in place: the file it reads is not emptied to write the
// output into.
TEST_F(BlackBoxTest, StandardInputIsReadOnceAndNeverInPlace) {
  WriteFile(Path("in.xml"), kLatinDoc);
  ASSERT_EQ(Shell("$R - --output in.xml <in.xml >out 2>err; echo $? >rc"), 0);
  EXPECT_EQ(ReadFile(Path("rc")), "1\n");
  EXPECT_EQ(ReadFile(Path("in.xml")), kLatinDoc);
  EXPECT_EQ(
      testing::MaskLocation(ReadFile(Path("err"))),
      "Exception EInOutError in module " + kModule +
          " at XXXXXXXX.\r\nI/O error 32.\r\n\r\nrecodex: " + Stored("in.xml") +
          ": is the file standard input reads, which writing would "
          "empty (I/O error 32)\r\n");
  // Without an encoding label: UTF-8 over the first block, bytes that are
  // not UTF-8 after it. A file named as the source is read through first
  // and found to mix both kinds; standard input is decided over that
  // block, and the byte after it that contradicts it refuses the run. Both
  // name the way on.
  const std::string head = "<?xml version=\"1.0\"?>\n<p>\xC3\xA9</p>\n";
  std::string text = head;
  while (text.size() < 70000) text += "<q>plain text line</q>\n";
  text += "<q>\xE9</q>\n";
  WriteFile(Path("undeclared.xml"), text);
  // Wine can't tell a Unix file on standard input from the destination,
  // so the Windows build, which then refuses, gets a pipe.
  const std::string feed =
      kWindows ? "cat undeclared.xml | $R -q - " : "$R -q - ";
  const std::string from = kWindows ? "" : " <undeclared.xml";
  ASSERT_EQ(Shell(feed + "--output a.xml" + from + " >out 2>err; echo $? >rc"),
            0);
  EXPECT_EQ(ReadFile(Path("rc")), "1\n");
  const std::string line =
      std::to_string(std::count(text.begin(), text.end(), '\n'));  // the last
  EXPECT_EQ(testing::MaskLocation(ReadFile(Path("err"))),
            "Exception EConvertError in module " + kModule +
                " at XXXXXXXX.\r\nLine " + line +
                ": the byte 0xE9 is not UTF-8, but the stream's first 64 KiB, "
                "by which it was read as UTF-8, are; --from windows-1252 reads "
                "it as Windows-1252.\r\n\r\n");
  EXPECT_FALSE(fs::exists(Path("a.xml")));
  ASSERT_EQ(
      Shell(feed + "--output a.xml --from windows-1252" + from + " >out 2>err"),
      0);
  // The file, read through, holds lines of both kinds: refused, naming
  // --from auto; read as --from says, it is what the stream gave.
  ASSERT_EQ(Shell("$R undeclared.xml --output b.xml >out 2>err; echo $? >rc"),
            0);
  EXPECT_EQ(ReadFile(Path("rc")), "1\n");
  EXPECT_NE(ReadFile(Path("err"))
                .find("Line " + line + ": its lines mix UTF-8 (line 2: \""),
            std::string::npos)
      << ReadFile(Path("err"));
  EXPECT_FALSE(fs::exists(Path("b.xml")));
  ASSERT_EQ(
      Shell("$R undeclared.xml --output b.xml --from windows-1252 >out 2>err"),
      0);
  const std::string a = ReadFile(Path("a.xml")), b = ReadFile(Path("b.xml"));
  EXPECT_EQ(a, b);
  EXPECT_NE(b.find("<p>\xC3\x83\xC2\xA9</p>"), std::string::npos);
}

// An unlabelled standard input is decided over its first 64 KiB; a
// character that their end cuts is read to its end to tell whether it is
// UTF-8, and a text that ends inside one is not.
TEST_F(BlackBoxTest, AnUnlabelledPipeIsDecidedOverItsFirst64KiB) {
  constexpr std::size_t kWindow = 64 * 1024;
  struct Case {
    const char* name;
    std::size_t at;  // where `bytes` start
    std::string bytes;
    bool utf8;
  };
  const Case cases[] = {
      {"Latin1 as the last byte", kWindow - 1, "\xE9", false},
      {"Latin1 two bytes before the end", kWindow - 2, "\xE9", false},
      {"Latin1 three bytes before the end", kWindow - 3, "\xE9", false},
      {"two-byte UTF-8 across the end", kWindow - 1, "\xC3\xA9", true},
      {"three-byte UTF-8 across the end", kWindow - 1, "\xE2\x82\xAC", true},
      {"four-byte UTF-8 across the end", kWindow - 1, "\xF0\x9F\x98\x80", true},
      {"four-byte UTF-8 ending the window", kWindow - 4, "\xF0\x9F\x98\x80",
       true},
      {"a lead byte and a plain one across the end", kWindow - 1, "\xC3(",
       false},
      {"a text that ends inside a character", 10, "\xC3", false},
  };
  for (const Case& c : cases) {
    std::string text = "<a>" + std::string(c.at - 3, 'x') + c.bytes;
    if (c.at > 10) text += "</a>\n";
    WriteFile(Path("in.xml"), text);
    ASSERT_EQ(Shell(kWindows ? "cat in.xml | $R - --output a.xml >out 2>err"
                             : "$R - --output a.xml <in.xml >out 2>err"),
              0)
        << c.name;
    std::string bytes = c.bytes;
    if (!c.utf8) {  // each byte as its Windows-1252 character in UTF-8
      bytes.clear();
      for (const char b : c.bytes) {
        const auto u = static_cast<unsigned char>(b);
        if (u < 0x80) {
          bytes += b;
        } else {
          bytes += static_cast<char>(0xC0 | (u >> 6));
          bytes += static_cast<char>(0x80 | (u & 0x3F));
        }
      }
    }
    EXPECT_NE(ReadFile(Path("a.xml")).find("x" + bytes), std::string::npos)
        << c.name;
  }
}

// A report longer than any buffer on the way to the console is written
// whole: the name it gives, its words and the summary after it.
TEST_F(BlackBoxTest, ALongReportIsWrittenWhole) {
  const std::string option = "--" + std::string(1500, 'x');
  Result r = Run({option});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "Error: unknown option \"" + option +
                       "\"; --help lists the options\r\n");
  const std::string name = std::string(1500, 'x') + ".xml";  // not there
  r = Run({"-i", name});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with(Stored(name) + ": ")) << r.err;
  EXPECT_TRUE(r.err.ends_with(".\r\n0 converted, 0 unchanged, 1 refused\r\n"))
      << r.err;
}

// --quiet prints nothing on success; the lines that tell why a run did not
// start and the failure report stay as they are.
TEST_F(BlackBoxTest, QuietPrintsNothingButFailures) {
  WriteFile(Path("in.xml"), kLatinDoc);
  Result ok = Run({Path("in.xml"), "--output", Path("out.xml"), "--QUIET"});
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, "");
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(ReadFile(Path("out.xml")), kUtf8Doc);
  const std::vector<std::string> failing = {Path("in.xml"), "--output",
                                            Path("none/out.xml")};
  std::vector<std::string> quiet = failing;
  quiet.push_back("--quiet");
  Result loud = Run(failing);
  Result failed = Run(quiet);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, loud.err);
  EXPECT_NE(failed.err.find("Invalid filename."), std::string::npos);
  Result missing = Run({"nope.xml", "--output", "b.xml", "--quiet"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "Error: Source file does not exist\r\n");
  Result incomplete = Run({"in.xml", "--quiet"});
  EXPECT_EQ(incomplete.exit_code, 2);
  EXPECT_EQ(incomplete.out, "");
  EXPECT_EQ(incomplete.err, kUsage);
}

// A run that lasts more than a second shows its progress on standard error
// when that is a terminal, in one line that it clears at the end, and
// nowhere else. The source is a FIFO that pauses in the middle.
TEST_F(BlackBoxTest, ProgressShowsOnATerminalAndNowhereElse) {
  if (kWindows) GTEST_SKIP() << "no pseudo-terminals under Wine";
  const std::string fifo = Path("in.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string half = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n";
  std::size_t units = 0;
  for (; half.size() < 200000; ++units) half += "<p>caf\xE9 au lait</p>\n";
  // Standard error on a terminal, on a file, and with the document on the
  // same terminal, where a progress line would mix with it.
  enum class Where { kTerminal, kFile, kDocumentOnTerminal };
  for (Where where :
       {Where::kTerminal, Where::kFile, Where::kDocumentOnTerminal}) {
    const bool terminal = where != Where::kFile;
    const bool document_shown = where == Where::kDocumentOnTerminal;
    int master = -1, slave = -1;
    if (terminal) {
      ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    }
    const std::string err_path = Path("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (document_shown) {
      posix_spawn_file_actions_adddup2(&actions, slave, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, Path("out").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (terminal) {
      posix_spawn_file_actions_adddup2(&actions, slave, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    std::vector<std::string> words = CommandLine(
        kBinary, {fifo, "--output", document_shown ? "-" : Path("out.xml")});
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(
        posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ),
        0);
    posix_spawn_file_actions_destroy(&actions);
    if (terminal) close(slave);
    // The terminal is read while the FIFO is written: a document shown
    // there would otherwise fill it and stop the run.
    std::string shown;
    std::thread reader([&] {
      if (!terminal) return;
      char buffer[4096];
      for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) {
        shown.append(buffer, static_cast<std::size_t>(n));
      }
    });
    {
      const int w = open(fifo.c_str(), O_WRONLY);
      EXPECT_GE(w, 0);
      EXPECT_EQ(write(w, half.data(), half.size()),
                static_cast<ssize_t>(half.size()));
      usleep(1300 * 1000);  // past the second after which progress shows
      const std::string rest = half.substr(half.find('\n') + 1);
      EXPECT_EQ(write(w, rest.data(), rest.size()),
                static_cast<ssize_t>(rest.size()));
      close(w);
    }
    reader.join();
    if (terminal) close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    const int how = static_cast<int>(where);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << how;
    if (document_shown) {
      EXPECT_NE(shown.find("<p>caf\xC3\xA9 au lait</p>"), std::string::npos);
      EXPECT_EQ(shown.find(" KiB, "), std::string::npos);
      continue;
    }
    std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    for (std::size_t k = 0; k < 2 * units; ++k) {
      expected += "<p>caf\xC3\xA9 au lait</p>\r\n";
    }
    EXPECT_TRUE(ReadFile(Path("out.xml")) == expected) << how;
    if (terminal) {
      // "\r<bytes> KiB, <rate>/s" at least once, then spaces over it.
      ASSERT_FALSE(shown.empty());
      EXPECT_EQ(shown.front(), '\r');
      EXPECT_NE(shown.find(" KiB, "), std::string::npos) << shown;
      EXPECT_NE(shown.find("/s"), std::string::npos) << shown;
      const std::size_t last = shown.rfind('\r', shown.size() - 2);
      ASSERT_NE(last, std::string::npos);
      EXPECT_EQ(shown.back(), '\r');
      EXPECT_EQ(shown.find_first_not_of(' ', last + 1), shown.size() - 1)
          << shown;
    } else {
      EXPECT_EQ(ReadFile(err_path), "");
    }
    EXPECT_EQ(ReadFile(Path("out")), Echo(fifo, Path("out.xml")));
  }
}

}  // namespace
}  // namespace recodex
