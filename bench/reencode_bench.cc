// Throughput of the text re-encoding in each direction and with each scan
// form, on a block of indented XML with short LF lines, on XML lines with
// CR LF and a few accented letters and symbols each, and on text dense
// with accented letters; and UTF-8 to ISO-8859-1 with the references that
// the markup allows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "encoding/code_page.h"
#include "encoding/reencode.h"
#include "encoding/utf8.h"
#include "tests/reference.h"
#include "xml/markup_lexer.h"

namespace {

using recodex::Conversion;
using recodex::Scan;

enum class Text { kIndented, kItems, kAccented };

// About 64 KiB of Windows-1252 text, the size of one file block.
std::string LatinText(Text kind) {
  const char* line = "";
  switch (kind) {
    case Text::kIndented:
      line =
          "\t<iso_639_3_entry\n\t\tid=\"fra\"\n\t\tname=\"French\" />\n"
          "\t<iso_639_3_entry\n\t\tid=\"frc\"\n\t\tname=\"Cajun Fran\xE7"
          "ais\" />\n";
      break;
    case Text::kItems:
      line =
          "  <item id=\"42\"><name>Caf\xE9 de la Gare</name><price>3,50 "
          "\x80</price><note>\x93"
          "fresh\x94</note></item>\r\n";
      break;
    case Text::kAccented:
      line =
          "\xC9t\xE9 \xE0 Z\xFCrich: \x93na\xEFve\x94 \xE7\xE0 et l\xE0, "
          "\xDF\xF6\xE4\xFC \xF1\xE9\xE8\xEA";
      break;
  }
  std::string text;
  while (text.size() < 64 * 1024) text += line;
  return text;
}

void Run(benchmark::State& state, Conversion conversion, Text kind, Scan scan) {
  const recodex::CodePage& cp = recodex::Windows1252();
  std::string input = LatinText(kind);
  if (conversion == Conversion::kFromUtf8 || conversion == Conversion::kCopy)
    input = recodex::reference::ToUtf8(input, cp);
  recodex::LineReencoder reencoder(conversion, cp, cp, nullptr, scan);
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

// UTF-8 to ISO-8859-1 as a run converts it: the lexer follows the markup
// up to each character that the target lacks (the euro sign, the curly
// quotes), which becomes a reference where it stands.
void RunWithReferences(benchmark::State& state, Text kind, Scan scan) {
  const recodex::CodePage& cp = recodex::Windows1252();
  const std::string input = recodex::reference::ToUtf8(LatinText(kind), cp);
  std::string out(input.size() * 10 + 32, '\0');
  for (auto _ : state) {
    recodex::ReferencePlace place(false);
    recodex::LineReencoder reencoder(Conversion::kFromUtf8, cp,
                                     recodex::Iso88591Target(), &place, scan);
    place.Begin(input.data());
    recodex::TextProgress p =
        reencoder.ConvertText(input.data(), input.size(), out.data());
    place.End(input.data() + p.consumed);
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

// The check of an unlabelled source: is it all UTF-8?
void RunCheck(benchmark::State& state, Text kind, Scan scan) {
  const std::string input =
      recodex::reference::ToUtf8(LatinText(kind), recodex::Windows1252());
  const auto* p = reinterpret_cast<const std::uint8_t*>(input.data());
  for (auto _ : state) {
    recodex::Utf8Validator check(scan);
    benchmark::DoNotOptimize(check.Feed(p, input.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::pair<const char*, Conversion> conversions[] = {
      {"LatinToUtf8", Conversion::kToUtf8},
      {"Utf8ToLatin", Conversion::kFromUtf8},
      {"Utf8ToUtf8", Conversion::kCopy}};
  const std::pair<const char*, Text> texts[] = {{"Indented", Text::kIndented},
                                                {"Items", Text::kItems},
                                                {"Accented", Text::kAccented}};
  const std::pair<const char*, Scan> scans[] = {
      {"Words", Scan::kWords},   {"Sse2", Scan::kSse2},
      {"Ssse3", Scan::kSsse3},   {"Avx2", Scan::kAvx2},
      {"Avx512", Scan::kAvx512}, {"Neon", Scan::kNeon}};
  // A form this processor or build lacks is said to be skipped, never run
  // as another.
  for (const auto& [sname, scan] : scans) {
    if (!recodex::ScanSupported(scan)) {
      std::fprintf(stderr, "skipped: the %s form does not run here\n", sname);
    }
  }
  for (const auto& [cname, conversion] : conversions) {
    for (const auto& [tname, text] : texts) {
      for (const auto& [sname, scan] : scans) {
        if (!recodex::ScanSupported(scan)) continue;
        const std::string name = std::string(cname) + "/" + tname + "/" + sname;
        benchmark::RegisterBenchmark(name.c_str(),
                                     [conversion = conversion, text = text,
                                      scan = scan](benchmark::State& state) {
                                       Run(state, conversion, text, scan);
                                     });
      }
    }
  }
  for (const auto& [tname, text] : texts) {
    for (const auto& [sname, scan] : scans) {
      if (!recodex::ScanSupported(scan)) continue;
      const std::string name = std::string("Utf8Check/") + tname + "/" + sname;
      benchmark::RegisterBenchmark(
          name.c_str(), [text = text, scan = scan](benchmark::State& state) {
            RunCheck(state, text, scan);
          });
    }
  }
  for (const auto& [tname, text] : texts) {
    for (const auto& [sname, scan] : scans) {
      if (!recodex::ScanSupported(scan)) continue;
      const std::string name =
          std::string("Utf8ToLatin1Refs/") + tname + "/" + sname;
      benchmark::RegisterBenchmark(
          name.c_str(), [text = text, scan = scan](benchmark::State& state) {
            RunWithReferences(state, text, scan);
          });
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
