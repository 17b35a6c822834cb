// Throughput of the text re-encoding in each direction and with each scan
// form, on a block of indented XML with short LF lines, on XML lines with
// CR LF and a few accented letters and symbols each, and on text dense
// with accented letters; UTF-8 to ISO-8859-1 with the references that the
// markup allows; and the looks at the text beside the conversion: the line
// count alone, with the scan for suspects of text encoded twice (or for
// UTF-8 pairs in Windows-1252) after it, and the count that notes them in
// the same pass.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "encoding/code_page.h"
#include "encoding/line_by_line.h"
#include "encoding/lines.h"
#include "encoding/reencode.h"
#include "encoding/twice_encoded.h"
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

// How the label watch looks at a text it does not convert: its lines
// counted, and the first suspect (UTF-8) or pair (Windows-1252) found, by
// a scan after the count or in the count's own pass.
enum class Look { kCount, kCountThenScan, kCountNoting };

void RunLook(benchmark::State& state, Text kind, bool utf8, Look look,
             Scan scan) {
  std::string input = LatinText(kind);
  if (utf8) input = recodex::reference::ToUtf8(input, recodex::Windows1252());
  const auto noting =
      utf8 ? recodex::simd::Noting::kSuspects : recodex::simd::Noting::kPairs;
  for (auto _ : state) {
    recodex::LineCounter lines(scan);
    std::size_t found = 0;
    switch (look) {
      case Look::kCount:
        lines.Count(input);
        break;
      case Look::kCountThenScan:
        lines.Count(input);
        found = utf8 ? recodex::FindSuspect(input.data(), input.size(), scan)
                     : recodex::FindUtf8Pair(input.data(), input.size(), scan);
        break;
      case Look::kCountNoting:
        found = lines.CountNoting(input, noting).at;
        break;
    }
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(lines.line());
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
  const std::pair<const char*, Look> looks[] = {
      {"Count", Look::kCount},
      {"CountThenScan", Look::kCountThenScan},
      {"CountNoting", Look::kCountNoting}};
  for (const bool utf8 : {true, false}) {
    for (const auto& [lname, look] : looks) {
      for (const auto& [tname, text] : texts) {
        for (const auto& [sname, scan] : scans) {
          if (!recodex::ScanSupported(scan)) continue;
          const std::string name =
              std::string(utf8 ? "LookUtf8/" : "LookLatin/") + lname + "/" +
              tname + "/" + sname;
          benchmark::RegisterBenchmark(name.c_str(),
                                       [text = text, utf8 = utf8, look = look,
                                        scan = scan](benchmark::State& state) {
                                         RunLook(state, text, utf8, look, scan);
                                       });
        }
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
