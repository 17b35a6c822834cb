#include "app/conversion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/input.h"
#include "app/output.h"
#include "app/program.h"
#include "encoding/code_page.h"
#include "encoding/reencode.h"
#include "encoding/simd/forms.h"
#include "encoding/utf8.h"
#include "failure/failure.h"
#include "platform/os.h"
#include "tests/test_support.h"
#include "textfile/destination_file.h"
#include "textfile/source_file.h"

namespace recodex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

const std::string kUtf8Decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
const std::string kLatinDecl =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";
const std::string kCp1252Decl =
    "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n";
const std::string kDeclaresLatin =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
const std::string kDeclaresUtf8 = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

TEST(ReplaceExtensionTest, TemporaryPaths) {
  using Cases = std::vector<std::pair<std::string, std::string>>;
  Cases cases = {
      {"in.xml", "in.~tm"}, {"in.tar.xml", "in.tar.~tm"}, {"in", "in.~tm"},
      {"in.", "in.~tm"},    {"in.~tm", "in.~tm"},
  };
  // Only "/" ends the search on POSIX, where "\\" and ":" are name bytes;
  // on Windows "\\", "/" and a drive's ":" end it.
  const Cases posix = {
      {"data/in.xml", "data/in.~tm"},
      {"my.dir/in", "my.dir/in.~tm"},
      {"c:\\data\\in.xml", "c:\\data\\in.~tm"},
      {"a\\b.c\\d", "a\\b.~tm"},
  };
  const Cases windows = {
      {"c:\\data\\in.xml", "c:\\data\\in.~tm"},
      {"c:\\data\\in", "c:\\data\\in.~tm"},
      {"c:\\my.dir\\in", "c:\\my.dir\\in.~tm"},
      {"c:/my.dir/in", "c:/my.dir/in.~tm"},
      {"my.dir/out", "my.dir/out.~tm"},
      {"a\\my.dir/b.c\\d", "a\\my.dir/b.c\\d.~tm"},
      {"c:in", "c:in.~tm"},
  };
  const Cases& own = testing::IsPosix() ? posix : windows;
  cases.insert(cases.end(), own.begin(), own.end());
  for (const auto& [path, temp] : cases) {
    EXPECT_EQ(ReplaceExtension(path, kTempExtension), temp) << path;
  }
}

// The temporary file's name: the folder and the extension kept, the stem
// cut to fit a name and never inside a character (names are held in UTF-8
// on both systems).
TEST(UniqueTempNameTest, KeepsFolderAndExtensionAndFitsAName) {
  const std::string folder = testing::IsPosix() ? "data/" : "c:\\data\\";
  std::string stem = "a";  // then 126 two-byte characters: 253 bytes
  for (int i = 0; i < 126; ++i) stem += "\xC3\xA9";
  struct Case {
    std::string stem;
    std::string kept;  // of the stem
  };
  const Case cases[] = {
      {"in", "in"},
      // 255 bytes less ".fedcba987654.~tm" leave 238 for the stem.
      {stem, stem.substr(0, 237)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UniqueTempName(folder + c.stem + ".~tm", 0x0123456789ABCDEFULL),
              folder + c.kept + ".fedcba987654.~tm");
  }
}

class ConversionTest : public testing::TempDirTest {
 protected:
  int Run(const std::vector<std::string>& params,
          const FileOptions& files = {}) {
    return RunProgram(params, os_, files);
  }

  // Converts `input` to out.xml and gives the output's bytes.
  std::string Convert(const std::string& input, const std::string& to_format) {
    WriteFile(Path("in.xml"), input);
    os_.std_error.clear();
    EXPECT_EQ(Run({Path("in.xml"), "--output", Path("out.xml"), "--toformat",
                   to_format}),
              0);
    EXPECT_EQ(os_.std_error, "");
    return ReadFile(Path("out.xml"));
  }

  std::string Report() const { return testing::MaskLocation(os_.std_error); }

  // The input's text copied by the run's loop, read with the given block
  // size: each line ended with CR LF.
  std::string CopyWithBlockSize(const std::string& bytes,
                                std::size_t block_size) {
    WriteFile(Path("in"), bytes);
    {
      SourceFile in_file(os_, {}, block_size);
      EXPECT_EQ(in_file.OpenRead(Path("in")), kSuccess);
      DestinationFile out_file(os_);
      EXPECT_EQ(out_file.OpenWrite(Path("out")), kSuccess);
      LineReencoder reencoder(Conversion::kCopy, Windows1252(), Windows1252());
      CopyText(in_file, out_file, reencoder);
      EXPECT_EQ(out_file.Close(), kSuccess);
    }
    return ReadFile(Path("out"));
  }

  testing::CapturingOs os_;
};

TEST_F(ConversionTest, InputBytesToOutputBytes) {
  struct Case {
    const char* name;
    std::string to_format;
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"empty", "utf-8", "", ""},
      {"only SUB", "utf-8", "\x1A", ""},
      {"declaration alone", "utf-8", kDeclaresLatin, kUtf8Decl},
      {"declaration and break", "utf-8", kDeclaresLatin + "\r\n", kUtf8Decl},
      {"last line unended", "utf-8", kDeclaresLatin + "\r\na\r\nb",
       kUtf8Decl + "a\r\nb\r\n"},
      {"LF lines and an empty one", "utf-8", kDeclaresLatin + "\na\n\nb\n",
       kUtf8Decl + "a\r\n\r\nb\r\n"},
      {"lone CR lines", "utf-8", kDeclaresLatin + "\ra\rb",
       kUtf8Decl + "a\r\nb\r\n"},
      {"latin to utf-8", "utf-8",
       kDeclaresLatin + "\r\n<a>caf\xE9 \x80</a>\r\n",
       kUtf8Decl + "<a>caf\xC3\xA9 \xE2\x82\xAC</a>\r\n"},
      {"no declaration keeps the first line", "utf-8", "<root>\xE9</root>\n",
       kUtf8Decl + "<root>\xC3\xA9</root>\r\n"},
      {"minified keeps the document", "utf-8", kDeclaresLatin + "<a>\xE9</a>",
       kUtf8Decl.substr(0, kUtf8Decl.size() - 2) + "<a>\xC3\xA9</a>\r\n"},
      {"declaration over two lines", "utf-8",
       "<?xml version=\"1.0\"\n encoding=\"utf-8\"?>\n\xC3\xA9\n",
       kUtf8Decl + "\xC3\xA9\r\n"},
      {"byte-order mark is dropped", "utf-8",
       "\xEF\xBB\xBF" + kDeclaresUtf8 + "\n\xC3\xA9\n",
       kUtf8Decl + "\xC3\xA9\r\n"},
      {"byte-order mark alone", "utf-8", "\xEF\xBB\xBF", kUtf8Decl},
      {"byte-order mark means utf-8", "latin1", "\xEF\xBB\xBF<a>\xC3\xA9</a>",
       kLatinDecl + "<a>\xE9</a>\r\n"},
      {"capitals declare utf-8", "utf-8",
       "<?xml version=\"1.0\" ENCODING=\"UTF-8\"?>\n\xC3\xA9\n",
       kUtf8Decl + "\xC3\xA9\r\n"},
      {"apostrophes declare utf-8", "utf-8",
       "<?xml version='1.0' encoding='utf-8'?>\n\xC3\xA9\n",
       kUtf8Decl + "\xC3\xA9\r\n"},
      {"utf8 without hyphen declares utf-8 too", "latin1",
       "<?xml version=\"1.0\" encoding=\"utf8\"?>\n\xC3\xA9\n",
       kLatinDecl + "\xE9\r\n"},
      // ISO-8859-1 has no euro sign; Windows-1252 has.
      {"utf-8 to latin1", "latin1",
       kDeclaresUtf8 + "\n\xC3\xA9\xE2\x82\xAC\xC5\x85\n",
       kLatinDecl + "\xE9&#8364;&#325;\r\n"},
      {"utf-8 to windows-1252", "windows-1252",
       kDeclaresUtf8 + "\n\xC3\xA9\xE2\x82\xAC\xC5\x85\n",
       kCp1252Decl + "\xE9\x80&#325;\r\n"},
      {"cp1252 names windows-1252", "CP1252", kDeclaresLatin + "\n\x80\n",
       kCp1252Decl + "\x80\r\n"},
      {"latin to latin keeps ISO-8859-1 bytes, not C1 controls", "latin1",
       kDeclaresLatin + "\n\x81\x9D\xE9\n",
       kLatinDecl + "&#129;&#157;\xE9\r\n"},
      {"latin to latin refers to the 27 others", "latin1",
       kDeclaresLatin + "\n<a b='\x93'>\x80\x85</a>\n",
       kLatinDecl + "<a b='&#8220;'>&#8364;&#8230;</a>\r\n"},
      {"latin to windows-1252 copies what it defines", "windows-1252",
       kDeclaresLatin + "\n\x80\x81\xE9\n", kCp1252Decl + "\x80&#129;\xE9\r\n"},
      {"SUB, then blanks, line ends and SUBs", "utf-8",
       kDeclaresLatin + "\na\x1A\r\n\x1A \t\n\x1A", kUtf8Decl + "a\r\n"},
      {"SUB after the declaration", "utf-8", kDeclaresLatin + "\x1A\x1A",
       kUtf8Decl},
      {"NUL bytes", "utf-8", kDeclaresLatin + "\n" + std::string("a\0b", 3),
       kUtf8Decl + std::string("a\0b", 3) + "\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Convert(c.input, c.to_format), c.output) << c.name;
  }
}

// --eol: every line end of the text as CR LF, as LF or as it stands, the
// one after a new declaration too, which under keep is the source's first.
// RECODEX_SIMD picks the form the run's kernels use, which --version
// names; a name that is no form, or a form that can't run here, is refused
// with the forms there are before anything is opened. Every form that runs
// here writes the same document.
TEST_F(ConversionTest, TheVectorFormIsTheOneAskedForAndEveryOneWritesAlike) {
  const std::string fastest(simd::FormName(simd::RunnableForms().front()));
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    int exit_code;
    std::string out;
    std::string err;
  };
  std::string unavailable;  // a form this machine can't run, if any
  for (const char* name : {"neon", "avx512", "avx2"}) {
    if (!ScanSupported(*simd::FormNamed(name))) {
      unavailable = name;
      break;
    }
  }
  std::vector<Case> cases = {
      {"unset", std::nullopt, 0,
       "recodex 1.0.0\r\nVector form: " + fastest + "\r\n", ""},
      {"portable", "portable", 0, "recodex 1.0.0\r\nVector form: portable\r\n",
       ""},
      {"unknown", "avx9", 2, "",
       "Error: RECODEX_SIMD names no vector form: \"avx9\"; the forms are "
       "portable, sse2, sse, avx2, avx512 and neon\r\n"},
      {"case matters", "AVX2", 2, "",
       "Error: RECODEX_SIMD names no vector form: \"AVX2\"; the forms are "
       "portable, sse2, sse, avx2, avx512 and neon\r\n"},
  };
  if (!unavailable.empty()) {
    cases.push_back({"unavailable", unavailable, 2, "",
                     "Error: RECODEX_SIMD names a form this processor or "
                     "build can't run: \"" +
                         unavailable + "\"; it runs "});
  }
  for (const Case& c : cases) {
    os_.variables.clear();
    if (c.variable) os_.variables["RECODEX_SIMD"] = *c.variable;
    os_.std_output.clear();
    os_.std_error.clear();
    EXPECT_EQ(Run({"--version"}), c.exit_code) << c.name;
    EXPECT_EQ(os_.std_output, c.out) << c.name;
    EXPECT_TRUE(os_.std_error.starts_with(c.err))
        << c.name << ": " << os_.std_error;
  }

  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>";
  for (int k = 0; k < 300; ++k) {
    text += "Caf\xC3\xA9 \xE2\x82\xAC\r\n\xE2\x80\x9C" +
            std::string(static_cast<std::size_t>(k % 40), 'x') + "\r\xC3\xBF";
  }
  text += "</a>\n";
  for (Scan form : simd::RunnableForms()) {
    os_.variables["RECODEX_SIMD"] = std::string(simd::FormName(form));
    for (const char* target : {"windows-1252", "latin1", "utf-8"}) {
      const std::string out = Convert(text, target);
      os_.variables["RECODEX_SIMD"] = "portable";
      EXPECT_EQ(out, Convert(text, target))
          << simd::FormName(form) << " to " << target;
      os_.variables["RECODEX_SIMD"] = std::string(simd::FormName(form));
    }
  }
  os_.variables.clear();
  EXPECT_EQ(Run({"--version"}), 0);  // the fastest again
}

TEST_F(ConversionTest, LineEndsAreWrittenAsAsked) {
  struct Case {
    const char* name;
    std::string eol;
    std::string input;
    std::string output;
    std::string target = "utf-8";
  };
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  const std::string mixed = "\r\n<a>\xE9</a>\n<b/>\r<c/>";
  const std::string nel11 =
      "<?xml version=\"1.1\" encoding=\"UTF-8\"?>\n<a>x\xC2\x85y</a>\n";
  const Case cases[] = {
      {"crlf", "crlf", kDeclaresLatin + mixed,
       decl + "\r\n<a>\xC3\xA9</a>\r\n<b/>\r\n<c/>\r\n"},
      {"lf", "lf", kDeclaresLatin + mixed,
       decl + "\n<a>\xC3\xA9</a>\n<b/>\n<c/>\n"},
      {"keep", "keep", kDeclaresLatin + mixed,
       decl + "\r\n<a>\xC3\xA9</a>\n<b/>\r<c/>"},
      {"any case", "KEEP", kDeclaresLatin + mixed,
       decl + "\r\n<a>\xC3\xA9</a>\n<b/>\r<c/>"},
      {"an empty value is crlf", "", kDeclaresLatin + "\n<a/>",
       decl + "\r\n<a/>\r\n"},
      {"lf after a new declaration", "lf", "<a/>\r\n", decl + "\n<a/>\n"},
      {"keep: LF after a new declaration", "keep", "<a>\n</a>\n",
       decl + "\n<a>\n</a>\n"},
      {"keep: CR after a new declaration", "keep", "<a>\r</a>\r",
       decl + "\r<a>\r</a>\r"},
      {"keep: CR LF after a new declaration", "keep", "<a>\r\n</a>",
       decl + "\r\n<a>\r\n</a>"},
      {"keep: one line gets CR LF", "keep", "<a/>", decl + "\r\n<a/>"},
      {"keep: the declaration alone", "keep", kDeclaresLatin, decl},
      // A byte order mark and no declaration: the mark goes, and the new
      // declaration's line ends as the others do.
      {"crlf: a mark and no declaration", "crlf", "\xEF\xBB\xBF<a>\n</a>",
       decl + "\r\n<a>\r\n</a>\r\n"},
      {"lf: a mark and no declaration", "lf", "\xEF\xBB\xBF<a>\r\n</a>",
       decl + "\n<a>\n</a>\n"},
      {"keep: a mark and no declaration", "keep", "\xEF\xBB\xBF<a>\r</a>",
       decl + "\r<a>\r</a>"},
      {"keep: a mark alone", "keep", "\xEF\xBB\xBF", decl + "\r\n"},
      {"lf: a mark and no declaration to latin1", "lf",
       "\xEF\xBB\xBF<a>\xC3\xA9</a>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xE9</a>\n",
       "latin1"},
      {"lf: NEL in 1.1 that the target lacks", "lf", nel11,
       "<?xml version=\"1.1\" encoding=\"ISO-8859-1\"?>\n<a>x\ny</a>\n",
       "latin1"},
  };
  for (const Case& c : cases) {
    WriteFile(Path("in.xml"), c.input);
    EXPECT_EQ(Run({Path("in.xml"), "--output", Path("out.xml"),
                   "--eol=" + c.eol, "-t", c.target, "-q"}),
              0)
        << c.name;
    EXPECT_EQ(ReadFile(Path("out.xml")), c.output) << c.name;
  }
}

struct LineCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
};

TEST_F(ConversionTest, LineRulesHoldAtEveryBlockBoundary) {
  const std::string long_line(300, 'x');
  const LineCase cases[] = {
      {"empty", "", {}},
      {"crlf", "a\r\n", {"a"}},
      {"no final break", "a", {"a"}},
      {"two lines, last unended", "a\r\nb", {"a", "b"}},
      {"lf ends", "a\nb\n", {"a", "b"}},
      {"sub after line", "a\r\n\x1A", {"a"}},
      {"nothing after sub is read",
       "a\r\n\x1A"
       "b\r\n",
       {"a"}},
      {"sub inside a line",
       "a\x1A"
       "b\r\nb",
       {"a"}},
      {"empty line", "a\r\n\r\n", {"a", ""}},
      {"lone cr at the end", "a\r\n\r", {"a", ""}},
      {"lone cr ends a line", "a\rb\n", {"a", "b"}},
      {"cr cr lf", "a\r\r\n", {"a", ""}},
      {"cr line ends", "a\rb\rc", {"a", "b", "c"}},
      {"sub first",
       "\x1A"
       "a",
       {}},
      {"nul and high bytes",
       std::string("a\0\x80\xFF", 4) + "\n",
       {std::string("a\0\x80\xFF", 4)}},
      {"long line", long_line + "\r\n" + long_line, {long_line, long_line}},
  };
  for (const LineCase& c : cases) {
    std::string text;
    for (const std::string& line : c.lines) text += line + "\r\n";
    // Block sizes 1 to 9 put each CR, LF and SUB at each block edge.
    for (std::size_t block : {1, 2, 3, 4, 5, 7, 9, 128, 65536}) {
      EXPECT_EQ(CopyWithBlockSize(c.input, block), text)
          << c.name << ", block size " << block;
    }
  }
}

// A refusal names the line of its character however far in it stands and
// wherever the edge of a block cuts the line end before it (CR LF, LF or a
// lone CR), with the files' threads and without: the conversion's report
// and the check name the same line.
TEST_F(ConversionTest, ARefusalPastABlockEdgeNamesItsLine) {
  const std::string comment = "<!-- \xE2\x82\xAC -->";
  const std::string message =
      "U+20AC cannot be written in ISO-8859-1, which has no byte for it, and a "
      "comment takes no character reference; --toformat windows-1252 can "
      "write it";
  for (const std::string end : {"\r\n", "\n", "\r"})
    for (const std::size_t edge : {kFileBlockSize, kInputBlockSize})
      for (std::size_t at = edge - 2; at <= edge + 1; ++at)
        for (const FileThreads use :
             {FileThreads::kNever, FileThreads::kAlways}) {
          // Lines of a hundred bytes, then one whose end starts at `at`.
          std::string text = kDeclaresUtf8 + end;
          std::uint64_t line = 2;
          while (text.size() + 100 < at) {
            text += std::string(100 - end.size(), 'x') + end;
            ++line;
          }
          text += std::string(at - text.size(), 'y') + end + "<a/>" + end;
          line += 2;
          text += comment + end;
          const std::string what =
              "ends of " + std::to_string(end.size()) +
              " byte(s), the one at " + std::to_string(at) +
              (use == FileThreads::kAlways ? ", threads" : "");
          WriteFile(Path("in.xml"), text);
          const FileOptions files{.threads = use,
                                  .thread_block = kFileBlockSize};
          os_.std_error.clear();
          EXPECT_EQ(Run({Path("in.xml"), "--output", Path("out.xml"), "-t",
                         "latin1", "-q"},
                        files),
                    1)
              << what;
          EXPECT_EQ(Report(), "Exception EConvertError in module " +
                                  testing::ModuleName("recodex_tests") +
                                  " at XXXXXXXX.\r\nLine " +
                                  std::to_string(line) + ": " + message +
                                  ".\r\n\r\n")
              << what;
          os_.std_output.clear();
          EXPECT_EQ(
              Run({"--check", Path("in.xml"), "-t", "latin1", "-q"}, files), 1)
              << what;
          EXPECT_EQ(os_.std_output, testing::StoredPath(Path("in.xml")) + ":" +
                                        std::to_string(line) +
                                        ": error: " + message + "\r\n")
              << what;
        }
}

// A label that the plain bytes contradict refuses the run, naming its line
// and the --from that reads it; --from reads as it says (auto: by the
// bytes alone), and first bytes of another family refuse it.
TEST_F(ConversionTest, ALabelTheBytesContradictIsRefusedAndFromReadsIt) {
  const std::string latin_label = kDeclaresLatin + "\n<a>caf";
  const std::string utf8_label = kDeclaresUtf8 + "\n<a>caf";
  const std::string cut(kFileBlockSize - utf8_label.size() - 2, 'a');
  // The character quoted, as the console shows it.
  const std::string e_acute = testing::IsPosix() ? "\xC3\xA9" : "\xE9";
  // ASCII text in UTF-16LE, without a mark.
  auto utf16le = [](std::string_view ascii) {
    std::string wide;
    for (const char c : ascii) wide += std::string{c, '\0'};
    return wide;
  };
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> options;
    std::string output;  // after the declaration's "?>"; refused: the report
    bool refused;
  };
  const Case cases[] = {
      {"honest Latin1",
       latin_label + "\xE9</a>\n",
       {},
       "\r\n"
       "<a>caf\xC3\xA9</a>\r\n",
       false},
      {"honest Latin1, --from auto",
       latin_label + "\xE9</a>\n",
       {"--from", "auto"},
       "\r\n"
       "<a>caf\xC3\xA9</a>\r\n",
       false},
      {"UTF-8 under a Latin1 label",
       latin_label + "\xC3\xA9</a>\n",
       {},
       "Line 2: the text is UTF-8 (\"" + e_acute +
           "\"), but its label says "
           "ISO-8859-1; --from utf-8 reads it as UTF-8, --from iso-8859-1 as "
           "its "
           "label says",
       true},
      {"... --from utf-8",
       latin_label + "\xC3\xA9</a>\n",
       {"-f", "UTF-8"},
       "\r\n"
       "<a>caf\xC3\xA9</a>\r\n",
       false},
      {"... --from auto",
       latin_label + "\xC3\xA9</a>\n",
       {"--from=auto"},
       "\r\n"
       "<a>caf\xC3\xA9</a>\r\n",
       false},
      {"... --from its label",
       latin_label + "\xC3\xA9</a>\n",
       {"--from", "iso-8859-1"},
       "\r\n"
       "<a>caf\xC3\x83\xC2\xA9</a>\r\n",
       false},
      {"Windows-1252 under a UTF-8 label",
       utf8_label + "\xE9</a>\n",
       {},
       "Line 2: the byte 0xE9 is not UTF-8, but the label \"utf-8\" says "
       "UTF-8; --from windows-1252 reads the file as Windows-1252",
       true},
      {"Central European (Windows-1250) bytes under a UTF-8 label",
       utf8_label + "\x8A\x9A\xE8</a>\n",
       {},
       "Line 2: the byte 0x8A is not UTF-8, but the label \"utf-8\" says "
       "UTF-8; --from windows-1252 reads the file as Windows-1252",
       true},
      {"... --from windows-1250, which the system reads",
       utf8_label + "\x8A\x9A\xE8</a>\n",
       {"--from", "windows-1250"},
       "\r\n<a>caf\xC5\xA0\xC5\xA1\xC4\x8D</a>\r\n",
       false},
      {"... --from windows-1252",
       utf8_label + "\xE9</a>\n",
       {"--from", "windows-1252"},
       "\r\n"
       "<a>caf\xC3\xA9</a>\r\n",
       false},
      {"... --from auto",
       utf8_label + "\xE9</a>\n",
       {"--from", "auto"},
       "\r\n"
       "<a>caf\xC3\xA9</a>\r\n",
       false},
      {"... --from utf-8",
       utf8_label + "\xE9</a>\n",
       {"--from", "utf-8"},
       "Line 2: the byte 0xE9 is not UTF-8, but --from says UTF-8; --from "
       "windows-1252 reads the file as Windows-1252",
       true},
      {"a sequence cut by a line end at the block's edge",
       utf8_label + cut + "\xE2\x82\r\n</a>\n",
       {},
       "Line 2: the byte 0xE2 is not UTF-8, but the label \"utf-8\" says "
       "UTF-8; --from windows-1252 reads the file as Windows-1252",
       true},
      {"a sequence cut by the end",
       utf8_label + "</a>\r\xC2",
       {},
       "Line 3: the byte 0xC2 is not UTF-8, but the label \"utf-8\" says "
       "UTF-8; --from windows-1252 reads the file as Windows-1252",
       true},
      {"a byte after an end-of-file byte",
       utf8_label + "</a>\n\x1A\xE9x",
       {},
       "Line 3: more text follows the end-of-file byte (0x1A), which would "
       "drop it",
       true},
      {"Windows-1252 after a UTF-8 mark",
       "\xEF\xBB\xBF<a>\n\xE9</a>\n",
       {},
       "Line 2: the byte 0xE9 is not UTF-8, but the byte order mark says "
       "UTF-8; without the mark, --from windows-1252 reads the file as "
       "Windows-1252",
       true},
      {"... --from auto, which the mark decides",
       "\xEF\xBB\xBF<a>\n\xE9</a>\n",
       {"--from", "auto"},
       "Line 2: the byte 0xE9 is not UTF-8, but the byte order mark says "
       "UTF-8; without the mark, --from windows-1252 reads the file as "
       "Windows-1252",
       true},
      {"a UTF-8 mark under --from windows-1252",
       "\xEF\xBB\xBF<a/>\n",
       {"--from", "windows-1252"},
       "the source starts with a UTF-8 byte order mark, but --from says "
       "windows-1252",
       true},
      {"a UTF-16 mark under --from latin1",
       std::string("\xFF\xFE<\0a\0/\0>\0", 10),
       {"--from", "latin1"},
       "the source starts with a UTF-16 byte order mark, but --from says "
       "latin1",
       true},
      {"single-byte text under --from utf-16",
       "<a/>\n",
       {"--from", "utf-16"},
       "the source starts with single-byte text, but --from says utf-16",
       true},
      {"UTF-16LE under --from utf-16be",
       std::string("<\0?\0x\0m\0l\0 \0?\0>\0", 16),
       {"--from", "utf-16be"},
       "the source starts with \"<?\" in UTF-16, but --from says utf-16be",
       true},
      {"UTF-16 by its first bytes, --from utf-16",
       std::string("<\0?\0x\0m\0l\0 \0?\0>\0<\0a\0/\0>\0", 24),
       {"--from", "utf-16"},
       "<a/>\r\n",
       false},
      {"lines of both kinds under a Latin1 label",
       latin_label + "\xC3\xA9</a>\n<b>\xE9</b>\n",
       {},
       "Line 3: its lines mix UTF-8 (line 2: \"" + e_acute +
           "\") and Windows-1252, as here, but its label says ISO-8859-1; "
           "--from auto reads each line as what it is",
       true},
      {"... the Windows-1252 line first",
       latin_label + "\xE9</a>\n<b>\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D</b>\n",
       {},
       "Line 2: its lines mix UTF-8 (line 3: \"" + e_acute +
           "\") and Windows-1252, as here, but its label says ISO-8859-1; "
           "--from auto reads each line as what it is",
       true},
      {"... a line UTF-8 by accident (U+0260) is Windows-1252",
       latin_label + "\xE9</a>\n<b>\xC9\xA0</b>\n",
       {},
       "\r\n<a>caf\xC3\xA9</a>\r\n<b>\xC3\x89\xC2\xA0</b>\r\n",
       false},
      {"lines of both kinds without a label",
       "<a>\n<b>\xC3\xA9</b>\n<b>\xE9</b>\n</a>\n",
       {},
       "Line 3: its lines mix UTF-8 (line 2: \"" + e_acute +
           "\") and Windows-1252, as here, and without a label it would be "
           "read as Windows-1252; --from auto reads each line as what it is",
       true},
      {"single-byte text under a UTF-16 label",
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a/>\n",
       {},
       "the source starts with single-byte text, but its label says "
       "\"UTF-16\"; --from auto reads it as its first bytes say",
       true},
      {"... --from auto",
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a/>\n",
       {"--from", "auto"},
       "\r\n<a/>\r\n",
       false},
      {"UTF-16 by its first bytes under a Latin1 label",
       utf16le("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>"),
       {},
       "the source starts with \"<?\" in UTF-16, but its label says "
       "\"ISO-8859-1\"; --from utf-16 reads it as its first bytes say",
       true},
      {"... under a label of the other byte order",
       utf16le("<?xml version=\"1.0\" encoding=\"utf-16be\"?><a/>"),
       {},
       "the source starts with \"<?\" in UTF-16, but its label says "
       "\"utf-16be\"; --from utf-16 reads it as its first bytes say",
       true},
      {"... --from utf-16",
       utf16le("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>"),
       {"--from", "utf-16"},
       "<a/>\r\n",
       false},
      {"a UTF-16 mark under a UTF-8 label: the mark decides",
       "\xFF\xFE" + utf16le("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>"),
       {},
       "<a/>\r\n",
       false},
      {"unlabelled, --from auto",
       "<a>caf\xC3\xA9</a>",
       {"--from", "auto"},
       "\r\n<a>caf\xC3\xA9</a>\r\n",
       false},
      {"a name the system reads",
       "<a>\xC1</a>",
       {"--from", "koi8-r"},
       "\r\n<a>\xD0\xB0</a>\r\n",
       false},
      {"a name it does not",
       "<a/>",
       {"--from", "koi8-q"},
       "The source's encoding koi8-q is not supported",
       true},
  };
  for (const Case& c : cases) {
    WriteFile(Path("in.xml"), c.input);
    fs::remove(Path("out.xml"));
    std::vector<std::string> params = {Path("in.xml"), "--output",
                                       Path("out.xml"), "-q"};
    params.insert(params.end(), c.options.begin(), c.options.end());
    os_.std_error.clear();
    const int code = Run(params);
    if (c.refused) {
      EXPECT_EQ(code, 1) << c.name;
      EXPECT_EQ(Report(), "Exception EConvertError in module " +
                              testing::ModuleName("recodex_tests") +
                              " at XXXXXXXX.\r\n" + c.output + ".\r\n\r\n")
          << c.name;
      EXPECT_FALSE(fs::exists(Path("out.xml"))) << c.name;
    } else {
      EXPECT_EQ(code, 0) << c.name << ": " << os_.std_error;
      const std::string out = ReadFile(Path("out.xml"));
      EXPECT_EQ(out.substr(std::min(out.find("?>") + 2, out.size())), c.output)
          << c.name;
    }
    // The check tells the same, and exits as the conversion would.
    std::vector<std::string> check = {"--check", Path("in.xml"), "-q"};
    check.insert(check.end(), c.options.begin(), c.options.end());
    os_.std_output.clear();
    EXPECT_EQ(Run(check), c.refused ? 1 : 0) << c.name;
  }
  // The check says how --from read it.
  const struct {
    std::string input;
    const char* from;
    std::string note;
  } notes[] = {
      {latin_label + "\xC3\xA9</a>\n", "utf-8",
       ":1: note: read as UTF-8, as --from says\r\n"},
      {"<a>caf\xC3\xA9</a>", "auto",
       ":1: note: read as UTF-8 by its bytes, as --from auto asks: all of its "
       "text is UTF-8\r\n"},
      {"<a>caf\xE9</a>", "auto",
       ":1: note: read line by line, each line as UTF-8 where it is and as "
       "Windows-1252 where it is not, as --from auto asks: its text is not all "
       "UTF-8\r\n"},
      {"\xEF\xBB\xBF<a/>", "auto",
       ":1: note: read as UTF-8 by its bytes, as --from auto asks: its byte "
       "order mark\r\n"},
  };
  for (const auto& n : notes) {
    WriteFile(Path("in.xml"), n.input);
    os_.std_output.clear();
    EXPECT_EQ(Run({"--check", Path("in.xml"), "--from", n.from}), 0);
    EXPECT_EQ(os_.std_output, testing::StoredPath(Path("in.xml")) + n.note)
        << n.input;
  }
  // To standard output, nothing after the byte that refuses it goes out.
  WriteFile(Path("in.xml"), utf8_label + "</a>\n<b>\xE9</b>\n<after/>\n");
  os_.std_output.clear();
  EXPECT_EQ(Run({Path("in.xml"), "--output", "-", "-q"}), 1);
  EXPECT_EQ(os_.std_output.find("<after/>"), std::string::npos)
      << os_.std_output;
}

// A text read as UTF-8 stops where the line of its first byte that is not
// starts. To standard output, what stands before that line goes out and
// nothing after it, in UTF-8 or in a code page (whose converter decodes the
// text and so checks it). A character the target refuses in a comment on
// that line leaves the error to that byte; one refused where no such byte
// is, after one the target lacks in the text, is told as ever.
TEST_F(ConversionTest, ATextReadAsUtf8StopsAtTheLineOfItsFirstByteThatIsNot) {
  const std::string body =
      "\n<a>caf\xC3\xA9</a>\n<b>\xC4\x80 x\xE9</b>\n<after/>\n";
  const std::string in_comment =
      "\n<a>caf\xC3\xA9</a>\n<!-- \xC4\x80 --> \xE9\n";
  const std::string not_utf8 =
      "the byte 0xE9 is not UTF-8, but the label \"utf-8\" says UTF-8; --from "
      "windows-1252 reads the file as Windows-1252";
  struct Case {
    const char* name;
    std::string text;  // after the label
    const char* target;
    std::string written;  // after the declaration
    std::string message;
  };
  const Case cases[] = {
      {"to UTF-8", body, "utf-8", "\r\n<a>caf\xC3\xA9</a>\r\n",
       "Line 3: " + not_utf8},
      {"to Windows-1252", body, "windows-1252", "\r\n<a>caf\xE9</a>\r\n",
       "Line 3: " + not_utf8},
      {"to Latin1, a character it lacks before the byte", body, "latin1",
       "\r\n<a>caf\xE9</a>\r\n", "Line 3: " + not_utf8},
      {"... refused in a comment before the byte", in_comment, "latin1",
       "\r\n<a>caf\xE9</a>\r\n", "Line 3: " + not_utf8},
      {"... refused after one in the text, without a byte that is not",
       "\n<a>\xC4\x81</a>\n<!-- \xC4\x80 -->\n", "latin1", "",
       "Line 3: U+0100 cannot be written in ISO-8859-1, which has no byte for "
       "it, and a comment takes no character reference"},
  };
  for (const Case& c : cases) {
    WriteFile(Path("in.xml"), kDeclaresUtf8 + c.text);
    os_.std_output.clear();
    os_.std_error.clear();
    EXPECT_EQ(Run({Path("in.xml"), "--output", "-", "-t", c.target, "-q"}), 1)
        << c.name;
    EXPECT_EQ(Report(), "Exception EConvertError in module " +
                            testing::ModuleName("recodex_tests") +
                            " at XXXXXXXX.\r\n" + c.message + ".\r\n\r\n")
        << c.name;
    const std::size_t declared = os_.std_output.find("?>");
    ASSERT_NE(declared, std::string::npos) << c.name;
    EXPECT_EQ(os_.std_output.substr(declared + 2), c.written) << c.name;
  }
  // A sequence that a block's end leaves open and the next block does not
  // finish, wherever that end cuts it.
  for (const std::size_t edge : {kFileBlockSize, kInputBlockSize}) {
    for (std::size_t at = edge - 3; at <= edge + 1; ++at) {
      std::string text = kDeclaresUtf8 + "\n<a>";
      text += std::string(at - text.size(), 'a') + "\xE2\x82x</a>\n";
      WriteFile(Path("in.xml"), text);
      os_.std_error.clear();
      EXPECT_EQ(
          Run({Path("in.xml"), "--output", "-", "-t", "windows-1252", "-q"}), 1)
          << at;
      EXPECT_EQ(Report(),
                "Exception EConvertError in module " +
                    testing::ModuleName("recodex_tests") +
                    " at XXXXXXXX.\r\nLine 2: the byte 0xE2 is not UTF-8, "
                    "but the label \"utf-8\" says UTF-8; --from windows-1252 "
                    "reads the file as Windows-1252.\r\n\r\n")
          << at;
    }
  }
}

// --from auto on a text that mixes UTF-8 lines with Windows-1252 ones (an
// export concatenated from both kinds): each line is read as what it is,
// and the run warns (also when quiet, exit 0) with the counts and the first
// line of the fewer kind; the check says the same, exit 3. A text with no
// UTF-8 line is read as Windows-1252 throughout, without a word.
TEST_F(ConversionTest, LinesOfBothKindsAreEachReadAsTheyAreUnderFromAuto) {
  const std::string mixed =
      "<a>\r\n<b>Z\xC3\xBCrich</b>\r\n<b>Z\xFCrich \x93q\x94</b>\r"
      "<b>caf\xC3\xA9</b>\n</a>\n";
  const std::string read =
      "<a>\r\n<b>Z\xC3\xBCrich</b>\r\n<b>Z\xC3\xBCrich "
      "\xE2\x80\x9Cq\xE2\x80\x9D"
      "</b>\r\n<b>caf\xC3\xA9</b>\r\n</a>\r\n";
  const std::string warning =
      ":3: warning: its lines mix UTF-8 and Windows-1252: 2 read as UTF-8 and "
      "1 as Windows-1252, each by itself; this is the first read as "
      "Windows-1252\r\n";
  const std::string name = testing::StoredPath(Path("in.xml"));
  // The output after its declaration.
  auto body = [](const std::string& out) {
    return out.substr(std::min(out.find("?>") + 4, out.size()));
  };
  WriteFile(Path("in.xml"), mixed);
  for (const char* quiet : {"-q", "--eol=crlf"}) {
    os_.std_error.clear();
    EXPECT_EQ(Run({Path("in.xml"), "-o", Path("out.xml"), "-f", "auto", quiet}),
              0);
    EXPECT_EQ(body(ReadFile(Path("out.xml"))), read);
    EXPECT_NE(os_.std_error.find(name + warning), std::string::npos)
        << os_.std_error;
  }
  os_.std_output.clear();
  EXPECT_EQ(Run({"--check", Path("in.xml"), "-f", "auto"}), 3);
  EXPECT_EQ(os_.std_output,
            name +
                ":1: note: read line by line, each line as UTF-8 where it is "
                "and as Windows-1252 where it is not, as --from auto asks: its "
                "text is not all UTF-8\r\n" +
                name + warning);
  // In place: the line names the file, and the counts follow.
  os_.std_error.clear();
  EXPECT_EQ(Run({"-i", Path("in.xml"), "-f", "auto"}), 0);
  EXPECT_EQ(body(ReadFile(Path("in.xml"))), read);
  EXPECT_EQ(os_.std_error,
            name + warning + "1 converted, 0 unchanged, 0 refused\r\n");
  // Central European text, no line of it UTF-8: Windows-1252, quietly.
  WriteFile(Path("in.xml"),
            "<a>\n<b>\x8A\x9A\xE8</b>\n<b>\xB9\xE6</b>\n</a>\n");
  os_.std_error.clear();
  EXPECT_EQ(Run({Path("in.xml"), "-o", Path("out.xml"), "-f", "auto", "-q"}),
            0);
  EXPECT_EQ(
      body(ReadFile(Path("out.xml"))),
      "<a>\r\n<b>\xC5\xA0\xC5\xA1\xC3\xA8</b>\r\n<b>\xC2\xB9\xC3\xA6</b>\r\n"
      "</a>\r\n");
  EXPECT_EQ(os_.std_error, "");
}

// UTF-8 as the console shows it: as it is on POSIX, in the ANSI code page
// (Windows-1252 here) on Windows.
std::string Shown(const std::string& utf8) {
  if (testing::IsPosix()) return utf8;
  std::string shown;
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Sequence c =
        DecodeUtf8(reinterpret_cast<const std::uint8_t*>(utf8.data() + i),
                   utf8.size() - i);
    const int byte = Windows1252().FromUnicode(c.code_point);
    shown += byte >= 0 ? static_cast<char>(byte) : '?';
    i += static_cast<std::size_t>(std::max(c.length, 1));
  }
  return shown;
}

// Text encoded twice: the conversion writes it as XML reads it and warns
// (also when quiet, exit 0) with the line, a word as it stands and as it
// would read undone; --fix-double-encoding undoes each line whose suspects
// all undo, and says so; U+FFFD is told as what nothing undoes. The check
// says the same, exit 3; in place, the batch carries the option.
TEST_F(ConversionTest, TextEncodedTwiceIsToldAndUndoneWhereAsked) {
  const std::string cafe = "Caf\xC3\xA9";          // Café
  const std::string once = "Caf\xC3\x83\xC2\xA9";  // CafÃ©
  const std::string twice = "Caf\xC3\x83\xC6\x92\xC3\x82\xC2\xA9";
  const std::string quote = "don\xE2\x80\x99t";  // don’t
  const std::string quote_once = "don\xC3\xA2\xE2\x82\xAC\xE2\x84\xA2t";
  const std::string accident = "\xC3\xA9\xC2\xA0\xC2\xBB";         // é NBSP »
  const std::string cjk = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97";  // 中文字
  const std::string cjk_once =  // Ã¤Â¸Â­Ã¦â€“â€¡Ã¥Â­â€”
      "\xC3\xA4\xC2\xB8\xC2\xAD\xC3\xA6\xE2\x80\x93\xE2\x80\xA1"
      "\xC3\xA5\xC2\xAD\xE2\x80\x94";
  struct Case {
    const char* name;
    std::string body;     // after the declaration line
    std::string mended;   // with --fix-double-encoding
    std::string warning;  // of the conversion, after "FILE:"
    std::string mending;  // of the conversion with the option
  };
  const Case cases[] = {
      {"honest",
       "<a>" + cafe + " " + quote + " Gru\xC3\x9F\xE2\x80\x9C</a>\r\n",
       "<a>" + cafe + " " + quote + " Gru\xC3\x9F\xE2\x80\x9C</a>\r\n", "", ""},
      {"encoded twice throughout, two lines of three",
       "<a>" + once + "</a>\r\n<b/>\r\n<c>" + quote_once + "</c>\r\n",
       "<a>" + cafe + "</a>\r\n<b/>\r\n<c>" + quote + "</c>\r\n",
       "2: warning: its whole text looks encoded twice, the first here: \"" +
           once +
           "\"; --fix-double-encoding reads all of it undone, this as \"" +
           cafe + "\"",
       "2: warning: its whole text was encoded twice; --fix-double-encoding "
       "read all of it undone, the first here: \"" +
           once + "\" reads \"" + cafe + "\""},
      {"two lines encoded twice, one honest",
       "<a>" + once + "</a>\r\n<b>" + cafe + "</b>\r\n<c>" + quote_once +
           "</c>\r\n",
       "<a>" + cafe + "</a>\r\n<b>" + cafe + "</b>\r\n<c>" + quote + "</c>\r\n",
       "2: warning: 2 of its lines look encoded twice, the first here: \"" +
           once + "\"; --fix-double-encoding reads it as \"" + cafe + "\"",
       "2: warning: mended the text encoded twice in 2 of its lines, the "
       "first here: \"" +
           once + "\" reads \"" + cafe + "\""},
      {"encoded three times", "<a>\r\n<b>" + twice + "</b>\r\n</a>\r\n",
       "<a>\r\n<b>" + cafe + "</b>\r\n</a>\r\n",
       "3: warning: its whole text looks encoded 3 times, the first here: \"" +
           twice +
           "\"; --fix-double-encoding reads all of it undone, this as \"" +
           cafe + "\"",
       "3: warning: its whole text was encoded 3 times; --fix-double-encoding "
       "read all of it undone, the first here: \"" +
           twice + "\" reads \"" + cafe + "\""},
      // Undone, CJK is no letter the lines' rule takes for plausible; the
      // whole text's rule takes three such characters.
      {"CJK encoded twice throughout", "<a>" + cjk_once + "</a>\r\n",
       "<a>" + cjk + "</a>\r\n",
       "2: warning: its whole text looks encoded twice, the first here: \"" +
           cjk_once +
           "\"; --fix-double-encoding reads all of it undone, this "
           "as \"" +
           cjk + "\"",
       "2: warning: its whole text was encoded twice; --fix-double-encoding "
       "read all of it undone, the first here: \"" +
           cjk_once + "\" reads \"" + cjk + "\""},
      {"... and one such character alone is left",
       "<a>" + cjk_once.substr(0, 6) + "</a>\r\n",
       "<a>" + cjk_once.substr(0, 6) + "</a>\r\n", "", ""},
      {"a line with a suspect that does not undo is left",
       "<a>" + once + " " + accident + "</a>\r\n",
       "<a>" + once + " " + accident + "</a>\r\n", "", ""},
      {"a suspect that undoes only to a C1 control is none",
       "<a>\xC3\x82\xC2\x81</a>\r\n", "<a>\xC3\x82\xC2\x81</a>\r\n", "", ""},
      {"U+FFFD", "<a>\xEF\xBF\xBD</a>\r\n<b>\xEF\xBF\xBD\xEF\xBF\xBD</b>\r\n",
       "<a>\xEF\xBF\xBD</a>\r\n<b>\xEF\xBF\xBD\xEF\xBF\xBD</b>\r\n",
       "2: warning: U+FFFD stands here, and in 2 of its lines in all, for a "
       "character that an earlier reading lost; nothing can undo it",
       "2: warning: U+FFFD stands here, and in 2 of its lines in all, for a "
       "character that an earlier reading lost; nothing can undo it"},
  };
  const std::string name = testing::StoredPath(Path("in.xml"));
  auto body = [](const std::string& out) {
    return out.substr(std::min(out.find("?>") + 4, out.size()));
  };
  auto said = [&](const std::string& warning) {
    return warning.empty() ? "" : name + ":" + Shown(warning) + "\r\n";
  };
  for (const Case& c : cases) {
    const std::string input = kDeclaresUtf8 + "\r\n" + c.body;
    for (const bool fix : {false, true}) {
      WriteFile(Path("in.xml"), input);
      std::vector<std::string> options = {"-q"};
      if (fix) options.emplace_back("--fix-double-encoding");
      std::vector<std::string> params = {Path("in.xml"), "-o", Path("out.xml")};
      params.insert(params.end(), options.begin(), options.end());
      os_.std_error.clear();
      EXPECT_EQ(Run(params), 0) << c.name;
      EXPECT_EQ(body(ReadFile(Path("out.xml"))), fix ? c.mended : c.body)
          << c.name << fix;
      const std::string& warning = fix ? c.mending : c.warning;
      EXPECT_EQ(os_.std_error, said(warning)) << c.name << fix;
      std::vector<std::string> check = {"--check", Path("in.xml")};
      check.insert(check.end(), options.begin(), options.end());
      os_.std_output.clear();
      EXPECT_EQ(Run(check), warning.empty() ? 0 : 3) << c.name << fix;
      EXPECT_EQ(os_.std_output, said(warning)) << c.name << fix;
      // In place, quietly: the warning alone.
      options.emplace_back("-i");
      options.emplace_back(Path("in.xml"));
      os_.std_error.clear();
      EXPECT_EQ(Run(options), 0) << c.name << fix;
      EXPECT_EQ(body(ReadFile(Path("in.xml"))), fix ? c.mended : c.body)
          << c.name << fix;
      EXPECT_EQ(os_.std_error, said(warning)) << c.name << fix;
    }
  }
}

// A suspect that the end of a block parts is told whole, wherever the
// end falls in it: in a line encoded twice (the text's last line honest,
// or its first, which ends the look at the whole text before the suspect),
// and as the first word of a text encoded twice throughout; by the check,
// and by the conversion, whose check of the UTF-8 notes where to look.
TEST_F(ConversionTest, TextEncodedTwiceIsToldWhereABlockEndsInIt) {
  const std::string once = "Caf\xC3\xA2\xE2\x82\xAC\xE2\x84\xA2";  // Cafâ€™
  const std::string honest = "caf\xC3\xA9 \n";
  enum class Kind { kWhole, kHonestAfter, kHonestBefore };
  for (const Kind kind :
       {Kind::kWhole, Kind::kHonestAfter, Kind::kHonestBefore}) {
    const std::string head =
        kDeclaresUtf8 + "\n<a>\n" + (kind == Kind::kHonestBefore ? honest : "");
    const std::string line = kind == Kind::kHonestBefore ? "5" : "4";
    for (std::size_t before = kFileBlockSize - 16; before <= kFileBlockSize + 4;
         ++before) {
      WriteFile(Path("in.xml"), head + std::string(before - head.size(), 'x') +
                                    "\n" + once + "</a>\n" +
                                    (kind == Kind::kHonestAfter ? honest : ""));
      const std::string said =
          kind == Kind::kWhole
              ? ":" + line +
                    ": warning: its whole text looks encoded twice, the first "
                    "here: \"" +
                    Shown(once) +
                    "\"; --fix-double-encoding reads "
                    "all of it undone, this as \"Caf\xE2\x80\x99\""
              : ":" + line + ": warning: \"" + Shown(once) +
                    "\" looks encoded twice";
      os_.std_output.clear();
      EXPECT_EQ(Run({"--check", "-q", Path("in.xml")}), 3) << before;
      EXPECT_NE(os_.std_output.find(said), std::string::npos)
          << before << os_.std_output;
      os_.std_error.clear();
      EXPECT_EQ(Run({Path("in.xml"), "-o", Path("out.xml"), "-q"}), 0)
          << before;
      EXPECT_NE(os_.std_error.find(said), std::string::npos)
          << before << os_.std_error;
    }
  }
}

// A line of UTF-8 in a later block than the first line of Windows-1252,
// its first pair at every place against the vectors of the look for one:
// found at each, the text refused.
TEST_F(ConversionTest, ALineOfUtf8AfterWindows1252IsFoundWhereverItsPairIs) {
  std::string block = "<a>\n<b>\xE9</b>\n";
  block += std::string(kFileBlockSize - block.size() - 1, 'y') + "\n";
  for (std::size_t pad = 0; pad <= 70; ++pad) {
    // After a short line, so that the block's end (and the view's, a few
    // bytes on) parts none of the line of UTF-8.
    WriteFile(Path("in.xml"), block + "<c>zzzz</c>\n<b>" +
                                  std::string(pad, 'x') +
                                  "\xC3\xA9</b>\n</a>\n");
    EXPECT_EQ(Run({"--check", "-q", Path("in.xml")}), 1) << pad;
    EXPECT_EQ(Run({Path("in.xml"), "--output", Path("out.xml"), "-q"}), 1)
        << pad;
  }
}

TEST_F(ConversionTest, LinesLongerThanABlockStreamThrough) {
  std::string latin, utf8;
  for (int i = 0; i < 100000; ++i) {  // 700 KB in one line, then a short one
    latin += "x\xE9y\x80 ";
    utf8 += "x\xC3\xA9y\xE2\x82\xAC ";
  }
  EXPECT_EQ(Convert(kDeclaresLatin + "\n" + latin + "\nz", "utf-8"),
            kUtf8Decl + utf8 + "\r\nz\r\n");
  EXPECT_EQ(Convert(kDeclaresUtf8 + "\n" + utf8 + "\nz", "windows-1252"),
            kCp1252Decl + latin + "\r\nz\r\n");
}

TEST_F(ConversionTest, LineEndsAndSequencesAcrossBlockEdges) {
  struct Case {
    std::string declares, to_format, token, converted, decl;
  };
  const Case cases[] = {
      {kDeclaresLatin, "utf-8", "\r\n", "\r\n", kUtf8Decl},
      {kDeclaresLatin, "utf-8", "\rx", "\r\nx", kUtf8Decl},
      {kDeclaresLatin, "utf-8", "\xE9\x80", "\xC3\xA9\xE2\x82\xAC", kUtf8Decl},
      {kDeclaresUtf8, "latin1", "\r\n", "\r\n", kLatinDecl},
      {kDeclaresUtf8, "windows-1252", "\xE2\x82\xAC", "\x80", kCp1252Decl},
      {kDeclaresUtf8, "latin1", "\xE2\x82\xAC", "&#8364;", kLatinDecl},
      {kDeclaresUtf8, "latin1", "\xF0\x9F\x98\x80", "&#128512;", kLatinDecl},
      {kDeclaresLatin, "latin1", "\x80", "&#8364;", kLatinDecl},
  };
  for (const Case& c : cases) {
    // The token starts up to four bytes before the edge of the first block.
    for (std::size_t before = 1; before <= 4; ++before) {
      const std::size_t fill = kFileBlockSize - before - c.declares.size() - 1;
      const std::string line(fill, 'a');
      EXPECT_EQ(
          Convert(c.declares + "\n" + line + c.token + "z\n", c.to_format),
          c.decl + line + c.converted + "z\r\n")
          << c.token << " " << before;
    }
  }
}

// Reading ahead and writing behind on threads of the files' own change no
// byte of any run: each conversion, an unlabelled source read twice, a
// decoded one, in place, and with reads that give fewer bytes than asked
// (so that a block the thread read is taken in parts).
TEST_F(ConversionTest, FileThreadsChangeNoByte) {
  class ShortReadsOs : public testing::CapturingOs {
   public:
    IoCode Read(Handle h, char* b, std::size_t n, std::size_t* got) override {
      return CapturingOs::Read(h, b, std::min<std::size_t>(n, 1000), got);
    }
  };
  std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
  std::string utf8 = "<?xml version=\"1.0\"?>\n";
  std::u16string utf16 = u"<?xml version=\"1.0\"?>\n";
  for (int i = 0; i < 30000; ++i) {
    const std::string n = std::to_string(i);
    latin1 += "<l a='\xE9'>caf\xE9 \x80 " + n + "<!-- x --></l>\r\n";
    utf8 += "<l>\xE2\x82\xAC \xE6\x97\xA5 " + n + "<![CDATA[\xC3\xA9]]></l>\r";
    utf16 +=
        u"<l>\u20AC\u65E5 " + std::u16string(n.begin(), n.end()) + u"</l>\n";
  }
  std::string utf16_bytes = "\xFF\xFE";
  for (const char16_t u : utf16) {
    utf16_bytes += static_cast<char>(u & 0xFF);
    utf16_bytes += static_cast<char>(u >> 8);
  }
  const std::pair<const char*, std::string> sources[] = {
      {"Latin1", latin1}, {"unlabelled UTF-8", utf8}, {"UTF-16", utf16_bytes}};
  for (const auto& [name, source] : sources) {
    for (const char* target : {"utf-8", "latin1", "windows-1252"}) {
      for (const bool in_place : {false, true}) {
        // Without threads; with them, in blocks of a file's size and of
        // their own; and with short reads.
        std::string outputs[4];
        for (int k = 0; k < 4; ++k) {
          ShortReadsOs short_reads;
          testing::CapturingOs whole;
          Os& os =
              k == 3 ? static_cast<Os&>(short_reads) : static_cast<Os&>(whole);
          WriteFile(Path("in.xml"), source);
          const FileOptions files{
              .threads = k == 0 ? FileThreads::kNever : FileThreads::kAlways,
              .thread_block = k == 1 ? kFileBlockSize : kThreadBlock};
          const std::string dest = Path(in_place ? "in.xml" : "out.xml");
          const int code = RunProgram({Path("in.xml"), "--output", dest,
                                       "--toformat", target, "--quiet"},
                                      os, files);
          outputs[k] = ReadFile(dest);
          ASSERT_EQ(code, 0) << name << " to " << target;
        }
        EXPECT_GT(outputs[0].size(), source.size() / 2);
        for (int k = 1; k < 4; ++k) {
          EXPECT_TRUE(outputs[k] == outputs[0])
              << name << " to " << target << (in_place ? " in place" : "")
              << ", form " << k;
        }
      }
    }
  }
}

// By default a file written takes a thread only past a few MiB, and only
// where the process has two processors; a file read never does.
TEST_F(ConversionTest, OnlyALargeFileWithTwoProcessorsTakesThreads) {
  std::string large = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
  while (large.size() < kThreadAfter + kFileBlockSize) {
    large += "<l>caf\xE9</l>\n";
  }
  const std::string small = large.substr(0, kThreadAfter / 2);
  struct Case {
    const char* name;
    const std::string& source;
    unsigned processors;
    bool threads;
  };
  const Case cases[] = {{"large, two processors", large, 2, true},
                        {"large, one processor", large, 1, false},
                        {"small, two processors", small, 2, false}};
  for (const Case& c : cases) {
    WriteFile(Path("in.xml"), c.source);
    testing::ThreadWatchingOs os;
    os.processors = c.processors;
    ASSERT_EQ(RunProgram(
                  {Path("in.xml"), "--output", Path("out.xml"), "--quiet"}, os),
              0)
        << c.name;
    EXPECT_EQ(os.off_the_runs_thread, c.threads) << c.name;
    EXPECT_FALSE(os.read_off_the_runs_thread) << c.name;
  }
}

// Two conversions in one process at once, each with a system and options
// of its own, as the files of a parallel batch are: each file takes the
// threads and the write-out steps its own options say, and each output is
// its own source's text, in place, whatever the other does meanwhile.
TEST_F(ConversionTest, TwoConversionsRunAtOnceEachWithItsOwnOptions) {
  class WatchingOs : public testing::ThreadWatchingOs {
   public:
    IoCode StartWriteOut(Handle h, std::uint64_t offset,
                         std::uint64_t size) override {
      ++write_outs;
      return CapturingOs::StartWriteOut(h, offset, size);
    }
    std::atomic<int> write_outs = 0;
  };
  struct Run {
    std::string source;
    const char* name = nullptr;
    Encoding target = Encoding::kUtf8;
    FileOptions files;
    std::string want;  // what it gives alone
    WatchingOs os;
    std::string failure;
  };
  std::string latin = kDeclaresLatin + "\n";
  std::string utf8 = kDeclaresUtf8 + "\n";
  for (int i = 0; i < 20000; ++i) {
    latin += "<l>caf\xE9 " + std::to_string(i) + "</l>\n";
    utf8 += "<m>\xE2\x82\xAC\xC3\xA9 " + std::to_string(i) + "</m>\n";
  }
  Run runs[2];
  runs[0].source = latin;
  runs[0].name = "a.xml";
  runs[0].files = {.threads = FileThreads::kAlways,
                   .thread_block = kFileBlockSize,
                   .write_out_step = kFileBlockSize};
  runs[1].source = utf8;
  runs[1].name = "b.xml";
  runs[1].target = Encoding::kLatin1;
  runs[1].files = {.threads = FileThreads::kNever};
  auto convert = [this](Run& run) {
    run.os.runs_thread = std::this_thread::get_id();
    Settings settings;
    settings.source_file = settings.dest_file = Path(run.name);
    settings.to_format = run.target;
    try {
      if (ConvertFile(settings, {run.os, run.files}).refusal) {
        run.failure = "refused";
      }
    } catch (const Exception& failure) {
      run.failure = failure.Message();
    }
  };
  for (Run& run : runs) {
    WriteFile(Path(run.name), run.source);
    convert(run);
    run.want = ReadFile(Path(run.name));
    ASSERT_EQ(run.failure, "") << run.name;
    ASSERT_NE(run.want, run.source) << run.name;
  }
  for (int round = 0; round < 5; ++round) {
    for (Run& run : runs) {
      WriteFile(Path(run.name), run.source);
      run.os.off_the_runs_thread = false;
      run.os.write_outs = 0;
    }
    std::thread other(convert, std::ref(runs[1]));
    convert(runs[0]);
    other.join();
    for (const Run& run : runs) {
      EXPECT_EQ(run.failure, "") << run.name;
      EXPECT_TRUE(ReadFile(Path(run.name)) == run.want) << run.name;
    }
    EXPECT_TRUE(runs[0].os.off_the_runs_thread);
    EXPECT_GT(runs[0].os.write_outs, 4);
    EXPECT_FALSE(runs[1].os.off_the_runs_thread);
    EXPECT_EQ(runs[1].os.write_outs, 0);
    EXPECT_TRUE(testing::TempFilesIn(dir_).empty());
  }
}

// A disk file without a label is converted as UTF-8 while it is checked,
// and from its start as Latin1 at its first byte that is not UTF-8: the
// output is what the same text gives under the label it turned out to
// have, to a file and in place (in one pass) as to standard output (whose
// source is checked first), with the files' threads and without.
TEST_F(ConversionTest, AnUnlabelledSourceIsCheckedWhileItIsConverted) {
  const std::string decl = "<?xml version=\"1.0\"?>";
  std::string lines;
  while (lines.size() < 300000) lines += "<l>\xC3\xA9 \xE2\x82\xAC x</l>\n";
  struct Case {
    const char* name;
    std::string body;  // after the declaration
    bool utf8;
  };
  const std::string block_end(kFileBlockSize - decl.size() - 1, 'x');
  const Case cases[] = {
      {"UTF-8 throughout", "\n" + lines, true},
      {"a Latin1 byte on the last line", "\n" + lines + "<l>\xE9</l>\n", false},
      {"a Latin1 byte in the middle", "\n" + lines + "\xE9" + lines, false},
      {"a text that ends inside a sequence", "\n" + lines + "\xC3", false},
      {"a lead byte at a block's end", block_end + "\xC3(" + lines, false},
      {"a sequence across a block's end", block_end + "\xC3\xA9" + lines, true},
      // The comment's U+65E5 is refused in UTF-8, its bytes are not in
      // Latin1.
      {"a refused character, then a Latin1 byte",
       "\n<!-- \xE6\x97\xA5 -->\n" + lines + "\xE9", false},
      {"UTF-8 up to a SUB", "\n" + lines + "\x1A\r\n", true},
  };
  for (const auto& c : cases) {
    for (const char* target : {"utf-8", "latin1", "windows-1252"}) {
      // The same text under the label it has.
      const std::string label =
          c.utf8 ? " encoding=\"utf-8\"" : " encoding=\"windows-1252\"";
      WriteFile(Path("in.xml"),
                decl.substr(0, decl.size() - 2) + label + "?>" + c.body);
      os_.std_error.clear();
      const int want_code = Run({Path("in.xml"), "--output", Path("want.xml"),
                                 "--toformat", target, "--quiet"});
      const std::string want = want_code == 0 ? ReadFile(Path("want.xml")) : "";
      // Lines of both kinds are refused either way, the label named.
      std::string want_report = Report();
      const std::string labelled = "but its label says windows-1252";
      if (const std::size_t at = want_report.find(labelled);
          at != std::string::npos) {
        want_report.replace(at, labelled.size(),
                            "and without a label it would be read as "
                            "Windows-1252");
      }
      for (const FileThreads use :
           {FileThreads::kNever, FileThreads::kAlways}) {
        for (const char* dest : {"out.xml", "in.xml", "-"}) {
          const std::string what =
              std::string(c.name) + " to " + target + " into " + dest +
              (use == FileThreads::kAlways ? ", threads" : "");
          WriteFile(Path("in.xml"), decl + c.body);
          os_.std_output.clear();
          os_.std_error.clear();
          const int code =
              Run({Path("in.xml"), "--output",
                   dest == std::string("-") ? "-" : Path(dest), "--toformat",
                   target, "--quiet"},
                  {.threads = use, .thread_block = kFileBlockSize});
          EXPECT_EQ(code, want_code) << what;
          EXPECT_EQ(Report(), want_report) << what;
          if (code != 0) continue;
          const std::string got =
              dest == std::string("-") ? os_.std_output : ReadFile(Path(dest));
          EXPECT_TRUE(got == want) << what;
        }
      }
    }
  }
}

TEST_F(ConversionTest, PrintsTheEchoLines) {
  WriteFile(Path("in.xml"), kDeclaresLatin);
  EXPECT_EQ(Run({Path("in.xml"), "--output", Path("out.xml")}), 0);
  EXPECT_EQ(os_.std_output,
            "Running...\r\n\r\nSource: " + testing::StoredPath(Path("in.xml")) +
                "\r\nDestination: " + testing::StoredPath(Path("out.xml")) +
                "\r\nToFormat: utf-8\r\n");
}

TEST_F(ConversionTest, InPlaceReplacesTheSourceAndKeepsItsPermissions) {
  for (const std::string name : {"in.xml", "noextension", "in.tar.xml"}) {
    const std::string path = Path(name);
    WriteFile(path, kDeclaresLatin + "\n\xE9\n");
    fs::permissions(path, fs::perms(0640));
    EXPECT_EQ(Run({path, "--output", path}), 0) << name;
    EXPECT_EQ(ReadFile(path), kUtf8Decl + "\xC3\xA9\r\n") << name;
    if (testing::IsPosix()) {
      EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640)) << name;
    }
    EXPECT_TRUE(testing::TempFilesIn(dir_).empty()) << name;
  }
}

TEST_F(ConversionTest, InPlaceOnAnEmptySourceEmptiesIt) {
  WriteFile(Path("in.xml"), "\x1A");
  EXPECT_EQ(Run({Path("in.xml"), "--output", Path("in.xml")}), 0);
  EXPECT_EQ(ReadFile(Path("in.xml")), "");
}

TEST_F(ConversionTest, InPlaceIgnoresAPlantedLink) {
  if (!testing::IsPosix()) GTEST_SKIP() << "needs symbolic links";
  WriteFile(Path("victim"), "victim");
  WriteFile(Path("in.xml"), kDeclaresLatin);
  fs::create_symlink(Path("victim"), Path("in.~tm"));
  EXPECT_EQ(Run({Path("in.xml"), "--output", Path("in.xml")}), 0);
  EXPECT_EQ(ReadFile(Path("victim")), "victim");
  EXPECT_EQ(ReadFile(Path("in.xml")), kUtf8Decl);
  EXPECT_TRUE(fs::is_symlink(Path("in.~tm")));  // not this run's to remove
}

TEST_F(ConversionTest, InPlaceWorksWhateverTheSourcesName) {
  // A name like a temporary file's, and one of the longest a file may
  // have, whose temporary name must be shortened to fit (on POSIX; Windows
  // limits the whole path to 259 bytes).
  std::vector<std::string> names = {"in.~tm"};
  if (testing::IsPosix()) names.push_back(std::string(251, 'n') + ".xml");
  for (const std::string& name : names) {
    const std::string path = Path(name);
    WriteFile(path, kDeclaresLatin + "\n\xE9\n");
    EXPECT_EQ(Run({path, "--output", path}), 0) << os_.std_error;
    EXPECT_EQ(ReadFile(path), kUtf8Decl + "\xC3\xA9\r\n");
    fs::remove(path);
  }
  EXPECT_TRUE(testing::TempFilesIn(dir_).empty());
}

TEST_F(ConversionTest, FailuresReportAndLeaveTheSourceUntouched) {
  const std::string source = kDeclaresLatin + "\n\xE9\n";
  fs::create_directory(Path("folder"));
  struct Case {
    const char* name;
    std::string in;  // written with `source`
    std::string out;
    std::string message;
    std::string words;  // what became of the destination
    bool read_only_source = false;
  };
  const Case cases[] = {
      {"missing folder", "in.xml", Path("none/out.xml"), "Invalid filename.",
       "a folder of its path does not exist, or its name is too long"},
      {"folder as destination", "in.xml", Path("folder"), "File access denied.",
       "is a folder"},
      {"read-only destination", "in.xml", Path("readonly.xml"),
       "File access denied.", "is read-only"},
      {"another link of the source", "in.xml", Path("link.xml"),
       "I/O error 32.", "is the source itself, which writing would destroy"},
      {"full device", "in.xml", "/dev/full", "I/O error 112.",
       "no space left on the disk"},
      {"read-only source in place", "ro.xml", Path("ro.xml"),
       "File access denied.", "is read-only", true},
  };
  WriteFile(Path("readonly.xml"), "old");
  fs::permissions(Path("readonly.xml"), fs::perms(0444));
  WriteFile(Path("in.xml"), source);
  fs::create_hard_link(Path("in.xml"), Path("link.xml"));
  for (const Case& c : cases) {
    const std::string in = Path(c.in);
    WriteFile(in, source);
    if (c.read_only_source) fs::permissions(in, fs::perms(0444));
    os_.std_error.clear();
    EXPECT_EQ(Run({in, "--output", c.out}), 1) << c.name;
    EXPECT_EQ(Report(), "Exception EInOutError in module " +
                            testing::ModuleName("recodex_tests") +
                            " at XXXXXXXX.\r\n" + c.message + "\r\n\r\n" +
                            "recodex: " + testing::StoredPath(c.out) + ": " +
                            c.words + " (" +
                            c.message.substr(0, c.message.size() - 1) + ")\r\n")
        << c.name;
    EXPECT_EQ(ReadFile(in), source) << c.name;
  }
  EXPECT_FALSE(fs::exists(Path("none")));
  EXPECT_FALSE(fs::exists(Path("ro.~tm")));
  EXPECT_EQ(ReadFile(Path("readonly.xml")), "old");
}

// The destination is the source under another spelling: converted in
// place, the temporary file gone, a link still a link.
TEST_F(ConversionTest, TheSourceUnderAnotherNameIsConvertedInPlace) {
  const std::string source = kDeclaresLatin + "\n\xE9\n";
  const std::string converted = kUtf8Decl + "\xC3\xA9\r\n";
  std::vector<std::pair<std::string, std::string>> cases = {
      {"./in.xml", "./in.xml"},
      {"a full path with a dot", dir_.string() + "/./in.xml"},
  };
  if (testing::IsPosix()) {
    fs::create_symlink(Path("in.xml"), Path("link.xml"));
    cases.emplace_back("a link to it", Path("link.xml"));
  } else {
    cases.emplace_back("another case", Path("IN.XML"));
  }
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  for (const auto& [name, dest] : cases) {
    WriteFile(Path("in.xml"), source);
    EXPECT_EQ(Run({"in.xml", "--output", dest}), 0) << name << os_.std_error;
    EXPECT_EQ(ReadFile(Path("in.xml")), converted) << name;
    EXPECT_TRUE(testing::TempFilesIn(dir_).empty()) << name;
  }
  fs::current_path(cwd);
  if (testing::IsPosix()) {
    EXPECT_TRUE(fs::is_symlink(Path("link.xml")));
  }
}

// A destination that is there is replaced whole at the end: it keeps its
// mode, and a link to it stays a link to the converted file; a new one
// gets the mode a new file gets.
TEST_F(ConversionTest, ADestinationKeepsItsModeAndItsLink) {
  if (!testing::IsPosix()) GTEST_SKIP() << "permission bits and links";
  WriteFile(Path("in.xml"), kDeclaresLatin + "\n\xE9\n");
  const std::string converted = kUtf8Decl + "\xC3\xA9\r\n";
  WriteFile(Path("old.xml"), "old");
  fs::permissions(Path("old.xml"), fs::perms(0604));
  EXPECT_EQ(Run({Path("in.xml"), "--output", Path("old.xml")}), 0);
  EXPECT_EQ(ReadFile(Path("old.xml")), converted);
  EXPECT_EQ(fs::status(Path("old.xml")).permissions(), fs::perms(0604));

  WriteFile(Path("target.xml"), "old");
  fs::create_symlink(Path("target.xml"), Path("link.xml"));
  EXPECT_EQ(Run({Path("in.xml"), "--output", Path("link.xml")}), 0);
  EXPECT_TRUE(fs::is_symlink(Path("link.xml")));
  EXPECT_EQ(ReadFile(Path("target.xml")), converted);

#ifndef _WIN32
  const mode_t mask = umask(022);
  EXPECT_EQ(Run({Path("in.xml"), "--output", Path("new.xml")}), 0);
  umask(mask);
  EXPECT_EQ(ReadFile(Path("new.xml")), converted);
  EXPECT_EQ(fs::status(Path("new.xml")).permissions(), fs::perms(0644));
#endif
  EXPECT_TRUE(testing::TempFilesIn(dir_).empty());
}

// A declaration is read up to its "?>" within the first 64 KiB, its label
// too; one that does not end there is refused, never written out beside a
// new one.
TEST_F(ConversionTest, ALongDeclarationIsReadAndAnUnendedOneRefused) {
  const std::string blanks(10000, ' ');
  EXPECT_EQ(Convert("<?xml version=\"1.0\"" + blanks +
                        "encoding=\"utf-8\"?>\n\xC3\xA9\n",
                    "latin1"),
            kLatinDecl + "\xE9\r\n");
  const std::string unended[] = {
      "<?xml version=\"1.0\" encoding=\"utf-8\"\n<a/>\n",
      "<?xml version=\"1.0\"" + std::string(70000, ' ') + "?>\n<a/>\n",
  };
  fs::remove(Path("out.xml"));
  for (const std::string& input : unended) {
    WriteFile(Path("in.xml"), input);
    os_.std_error.clear();
    EXPECT_EQ(Run({Path("in.xml"), "--output", Path("out.xml")}), 1);
    EXPECT_EQ(Report(), "Exception EConvertError in module " +
                            testing::ModuleName("recodex_tests") +
                            " at XXXXXXXX.\r\nThe XML declaration has no end "
                            "(?>) in the first 64 KiB of the source.\r\n\r\n");
    EXPECT_FALSE(fs::exists(Path("out.xml")));
  }
}

// Text after an end-of-file byte is never dropped: the run refuses, names
// the line of the byte, writes nothing and leaves an in-place source.
TEST_F(ConversionTest, TextAfterAnEndOfFileByteIsRefused) {
  struct Case {
    const char* name;
    std::string input;
    int line;
  };
  const std::u16string utf16 = u"<a>x\u001Ay</a>";
  std::string utf16_bytes = "\xFF\xFE";
  for (char16_t unit : utf16) {
    utf16_bytes += static_cast<char>(unit & 0xFF);
    utf16_bytes += static_cast<char>(unit >> 8);
  }
  const Case cases[] = {
      {"in the middle", kDeclaresLatin + "\n<a>x\x1Ay</a>\n", 2},
      {"first byte", "\x1A<a/>", 1},
      {"after blanks", kDeclaresLatin + "\n\n<a/>\x1A \r\n\x1Ax", 3},
      {"a UTF-16 source's U+001A", utf16_bytes, 1},
  };
  for (const bool in_place : {false, true}) {
    for (const Case& c : cases) {
      WriteFile(Path("in.xml"), c.input);
      os_.std_error.clear();
      const std::string dest = Path(in_place ? "in.xml" : "out.xml");
      EXPECT_EQ(Run({Path("in.xml"), "--output", dest}), 1) << c.name;
      EXPECT_EQ(Report(), "Exception EConvertError in module " +
                              testing::ModuleName("recodex_tests") +
                              " at XXXXXXXX.\r\nLine " +
                              std::to_string(c.line) +
                              ": more text follows the end-of-file byte "
                              "(0x1A), which would drop it.\r\n\r\n")
          << c.name;
      EXPECT_EQ(ReadFile(Path("in.xml")), c.input) << c.name;
      EXPECT_FALSE(fs::exists(Path("out.xml"))) << c.name;
      EXPECT_TRUE(testing::TempFilesIn(dir_).empty()) << c.name;
    }
  }
}

// A refusal takes back only what the run made, its temporary file: a file
// that was there stays as it was, and so does one named "-" when the
// document went to standard output.
TEST_F(ConversionTest, ARefusalRemovesOnlyWhatTheRunMade) {
  // U+20AC in a comment, which ISO-8859-1 has no byte or reference for.
  const std::string refused = kDeclaresUtf8 + "\n<a/>\n<!-- \xE2\x82\xAC -->\n";
  struct Case {
    const char* name;
    std::string dest;    // in the test's folder
    const char* before;  // what the destination held, or null for nothing
    bool dest_stays;
  };
  const Case cases[] = {
      {"new file", "out.xml", nullptr, false},
      {"a file that was there", "out.xml", "old", true},
      {"standard output, beside a file named -", "-", "mine", true},
      {"in place", "in.xml", nullptr, true},
  };
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  for (const Case& c : cases) {
    WriteFile("in.xml", refused);
    if (c.before != nullptr) WriteFile(c.dest, c.before);
    os_.std_error.clear();
    EXPECT_EQ(Run({"in.xml", "--output", c.dest, "--toformat", "latin1"}), 1)
        << c.name;
    // Where the document goes to standard output, the console lines go
    // to standard error, before the report.
    const std::string console =
        c.dest == "-" ? "Running...\r\n\r\nSource: in.xml\r\nDestination: "
                        "-\r\nToFormat: latin1\r\n"
                      : "";
    EXPECT_EQ(Report(),
              console + "Exception EConvertError in module " +
                  testing::ModuleName("recodex_tests") +
                  " at XXXXXXXX.\r\nLine 3: U+20AC cannot be written in "
                  "ISO-8859-1, which has no byte for it, and a comment takes "
                  "no character reference; --toformat windows-1252 can write "
                  "it.\r\n\r\n")
        << c.name;
    EXPECT_EQ(fs::exists(c.dest), c.dest_stays) << c.name;
    if (c.dest_stays && c.before != nullptr) {
      EXPECT_EQ(ReadFile(c.dest), c.before) << c.name;
    }
    EXPECT_EQ(ReadFile("in.xml"), refused) << c.name;
    EXPECT_TRUE(testing::TempFilesIn(".").empty()) << c.name;
    std::error_code ignored;
    fs::remove(c.dest, ignored);
  }
  fs::current_path(cwd);
}

// The source vanishes between the check that it is there and the open.
class VanishingSourceOs : public testing::CapturingOs {
 public:
  PathKind KindOf(const std::string& path) override {
    return path.ends_with("gone.xml") ? PathKind::kRegular
                                      : CapturingOs::KindOf(path);
  }
};

TEST_F(ConversionTest, SourceGoneBeforeTheOpenIsFileNotFound) {
  VanishingSourceOs os;
  EXPECT_EQ(RunProgram({Path("gone.xml"), "--output", Path("out.xml")}, os), 1);
  EXPECT_EQ(testing::MaskLocation(os.std_error),
            "Exception EInOutError in module " +
                testing::ModuleName("recodex_tests") +
                " at XXXXXXXX.\r\nFile not found.\r\n\r\nrecodex: " +
                testing::StoredPath(Path("gone.xml")) +
                ": does not exist (File not found)\r\n");
  EXPECT_FALSE(fs::exists(Path("out.xml")));
}

TEST_F(ConversionTest, RandomCommandLinesEndInADocumentedWay) {
  WriteFile(Path("a.xml"), kDeclaresLatin + "\n\xE9\n");
  WriteFile(Path("b.xml"), kDeclaresUtf8 + "\n\xC3\xA9\n");
  const std::vector<std::string> words = {"--output",
                                          "--OUTPUT=x",
                                          "--toformat",
                                          "--ToFormat",
                                          "--help",
                                          "--version",
                                          "utf-8",
                                          "LATIN1",
                                          "utf8",
                                          "'",
                                          "''",
                                          "'quoted'",
                                          "--",
                                          "-",
                                          "x",
                                          Path("a.xml"),
                                          Path("b.xml"),
                                          Path("missing.xml"),
                                          Path("out.xml"),
                                          Path("none/out.xml"),
                                          dir_.string(),
                                          "'" + Path("a.xml") + "'"};
  // Words that become paths land in the scratch folder.
  const fs::path previous = fs::current_path();
  fs::current_path(dir_);
  std::mt19937 random(20261215);  // the same command lines every time
  for (int i = 0; i < 300; ++i) {
    std::vector<std::string> params(random() % 7);
    for (std::string& p : params) p = words[random() % words.size()];
    os_.std_output.clear();
    os_.std_error.clear();
    const int code = Run(params);
    std::string line;
    for (const std::string& p : params) line += p + " ";
    const std::string& out = os_.std_output;
    const std::string& err = os_.std_error;
    // The usage text is the answer to no parameters on a terminal; after
    // an error it goes to standard error.
    const bool usage = out.starts_with("Enter parameters:\r\n");
    const bool usage_after_error = err.starts_with("Enter parameters:\r\n");
    const bool help = out.starts_with("recodex INPUTFILE ");
    const bool version = out.starts_with("recodex 1.0.0\r\nVector form: ");
    const bool running = out.starts_with("Running...\r\n\r\nSource: ");
    // More than one source, an unknown target or option: one line on
    // standard error, nothing else.
    const bool refused = out.empty() && err.starts_with("Error: ") &&
                         err.find("\r\n") + 2 == err.size();
    EXPECT_TRUE(usage || usage_after_error || help || version || running ||
                refused)
        << line;
    switch (code) {
      case 0:
        EXPECT_EQ(err, "") << line;
        EXPECT_FALSE(refused) << line;
        break;
      case 1:  // a missing source, or a reported failure
        EXPECT_TRUE(out.ends_with("Error: Source file does not exist\r\n") ||
                    err.starts_with("Exception EInOutError in module "))
            << line;
        break;
      case 2:
        EXPECT_TRUE(refused || (usage_after_error && (out.empty() || running)))
            << line;
        break;
      default:
        ADD_FAILURE() << "exit code " << code << " for " << line;
    }
  }
  fs::current_path(previous);
}

}  // namespace
}  // namespace recodex
