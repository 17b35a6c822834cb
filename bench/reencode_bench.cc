// Throughput of the line re-encoding in both directions, on mostly-ASCII XML
// and on text dense with accented letters.
#include <benchmark/benchmark.h>

#include <string>

#include "encoding/code_page.h"
#include "encoding/reencode.h"
#include "fuzz/reference.h"

namespace {

using recodex::Conversion;

// About 64 KiB of Windows-1252 text, the size of one file block; `breaks`
// ends each line with CR LF, as a file holds it.
std::string LatinText(bool dense, bool breaks = false) {
  const std::string ascii_line =
      "  <item id=\"42\"><name>Caf\xE9 de la Gare</name><price>3,50 "
      "\x80</price></item>";
  const std::string dense_line =
      "\xC9t\xE9 \xE0 Z\xFCrich: \x93na\xEFve\x94 \xE7\xE0 et l\xE0, "
      "\xDF\xF6\xE4\xFC \xF1\xE9\xE8\xEA";
  std::string text;
  while (text.size() < 64 * 1024) {
    text += dense ? dense_line : ascii_line;
    if (breaks) text += "\r\n";
  }
  return text;
}

// One text converted as the run converts a block: with its line breaks
// when `breaks`, else as one long line.
void Run(benchmark::State& state, Conversion conversion, bool dense,
         bool breaks = false) {
  const recodex::CodePage& cp = recodex::Windows1252();
  std::string input = LatinText(dense, breaks);
  if (conversion == Conversion::kFromUtf8)
    input = recodex::reference::ToUtf8(input, cp);
  recodex::LineReencoder reencoder(conversion, cp, cp);
  std::string out(reencoder.MaxOutput(input.size()), '\0');
  for (auto _ : state) {
    recodex::TextProgress p =
        reencoder.ConvertText(input.data(), input.size(), out.data());
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

void BM_LatinToUtf8_MostlyAscii(benchmark::State& s) {
  Run(s, Conversion::kToUtf8, false);
}
void BM_LatinToUtf8_Accented(benchmark::State& s) {
  Run(s, Conversion::kToUtf8, true);
}
void BM_Utf8ToLatin_MostlyAscii(benchmark::State& s) {
  Run(s, Conversion::kFromUtf8, false);
}
void BM_Utf8ToLatin_Accented(benchmark::State& s) {
  Run(s, Conversion::kFromUtf8, true);
}
void BM_Copy(benchmark::State& s) { Run(s, Conversion::kCopy, false); }
void BM_LatinToUtf8_Text(benchmark::State& s) {
  Run(s, Conversion::kToUtf8, false, true);
}
void BM_Utf8ToLatin_Text(benchmark::State& s) {
  Run(s, Conversion::kFromUtf8, false, true);
}
void BM_Copy_Text(benchmark::State& s) {
  Run(s, Conversion::kCopy, false, true);
}

BENCHMARK(BM_LatinToUtf8_MostlyAscii);
BENCHMARK(BM_LatinToUtf8_Accented);
BENCHMARK(BM_Utf8ToLatin_MostlyAscii);
BENCHMARK(BM_Utf8ToLatin_Accented);
BENCHMARK(BM_Copy);
BENCHMARK(BM_LatinToUtf8_Text);
BENCHMARK(BM_Utf8ToLatin_Text);
BENCHMARK(BM_Copy_Text);

}  // namespace

BENCHMARK_MAIN();
