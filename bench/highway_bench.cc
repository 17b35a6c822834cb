// Two kernels written once with Google's Highway (its AVX2 target, built
// for it here) beside the program's hand-written AVX2 forms, on the same
// 64 KiB blocks: the count of line ends, and UTF-8 to Latin1 of text whose
// characters Latin1 all has (the pairs to their bytes, the leads
// compressed away). The Highway forms do only that; the program's do the
// line rules and stop where the byte loop must take over, so they are the
// ones at a disadvantage. It tells whether a kernel should be Highway's.
//
//   build/bench/bench/highway_bench
#include <benchmark/benchmark.h>
#include <hwy/highway.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "encoding/code_page.h"
#include "encoding/lines.h"
#include "encoding/reencode.h"
#include "tests/reference.h"

namespace {

namespace hn = hwy::HWY_NAMESPACE;

// Latin1 text with CR LF lines and an accented letter every few bytes.
std::string LatinText() {
  const std::string line =
      "  <item id=\"42\"><name>Caf\xE9 de la Gare</name><note>d\xE9j\xE0 vu "
      "\xAB\xE7\xE0\xBB</note></item>\r\n";
  std::string text;
  while (text.size() < 64 * 1024) text += line;
  return text;
}

// Every CR, and every LF that no CR stands before.
std::uint64_t HighwayLineEnds(const std::uint8_t* p, std::size_t size) {
  const hn::ScalableTag<std::uint8_t> d;
  const std::size_t n = hn::Lanes(d);
  const auto cr = hn::Set(d, '\r');
  const auto lf = hn::Set(d, '\n');
  std::uint64_t ends = p[0] == '\r' || p[0] == '\n';
  std::size_t i = 1;
  for (; i + n <= size; i += n) {
    const auto v = hn::LoadU(d, p + i);
    const auto before = hn::LoadU(d, p + i - 1);
    ends += hn::CountTrue(
        d,
        hn::Or(hn::Eq(v, cr), hn::AndNot(hn::Eq(before, cr), hn::Eq(v, lf))));
  }
  for (; i < size; ++i)
    ends += p[i] == '\r' || (p[i] == '\n' && p[i - 1] != '\r');
  return ends;
}

// Valid UTF-8 of U+0000 to U+00FF to Latin1; gives the bytes written.
std::size_t HighwayUtf8ToLatin1(const std::uint8_t* p, std::size_t size,
                                std::uint8_t* out) {
  const hn::ScalableTag<std::uint8_t> d;
  const std::size_t n = hn::Lanes(d);
  std::uint8_t* o = out;
  // The first character by itself, so that every step has a byte before.
  std::size_t i = size > 1 && p[0] >= 0xC0 ? 2 : size > 0 ? 1 : 0;
  if (i == 2)
    *o++ = static_cast<std::uint8_t>(((p[0] & 3) << 6) | (p[1] & 0x3F));
  if (i == 1) *o++ = p[0];
  while (i + n + 1 <= size) {
    const auto v = hn::LoadU(d, p + i);
    // A lead in the last lane waits for the next step.
    const std::size_t take = p[i + n - 1] >= 0xC0 ? n - 1 : n;
    const auto after_c3 = hn::Eq(hn::LoadU(d, p + i - 1), hn::Set(d, 0xC3));
    const auto values =
        hn::IfThenElse(after_c3, hn::Add(v, hn::Set(d, 0x40)), v);
    const auto kept = hn::And(hn::Lt(v, hn::Set(d, 0xC0)), hn::FirstN(d, take));
    o += hn::CompressStore(values, kept, d, o);
    i += take;
  }
  for (; i < size; ++i) {
    if (p[i] >= 0xC0) {
      *o++ = static_cast<std::uint8_t>(((p[i] & 3) << 6) | (p[i + 1] & 0x3F));
      ++i;
    } else {
      *o++ = p[i];
    }
  }
  return static_cast<std::size_t>(o - out);
}

void LineEndsHandWritten(benchmark::State& state) {
  const std::string text = LatinText();
  for (auto _ : state) {
    recodex::LineCounter lines(recodex::Scan::kAvx2);
    lines.Count(text);
    benchmark::DoNotOptimize(lines.line());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void LineEndsHighway(benchmark::State& state) {
  const std::string text = LatinText();
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  recodex::LineCounter check(recodex::Scan::kWords);
  check.Count(text);
  if (HighwayLineEnds(p, text.size()) + 1 != check.line()) {
    state.SkipWithError("the Highway count is wrong");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(HighwayLineEnds(p, text.size()));
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void Utf8ToLatin1HandWritten(benchmark::State& state) {
  const recodex::CodePage& cp = recodex::Iso88591();
  const std::string input = recodex::reference::ToUtf8(LatinText(), cp);
  recodex::LineReencoder reencoder(recodex::Conversion::kFromUtf8, cp, cp,
                                   nullptr, recodex::Scan::kAvx2,
                                   recodex::LineEnds::kKeep);
  std::string out(reencoder.MaxOutput(input.size()), '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        reencoder.ConvertText(input.data(), input.size(), out.data()));
  }
  state.SetBytesProcessed(state.iterations() * input.size());
}

void Utf8ToLatin1Highway(benchmark::State& state) {
  const std::string latin = LatinText();
  const std::string input =
      recodex::reference::ToUtf8(latin, recodex::Iso88591());
  const auto* p = reinterpret_cast<const std::uint8_t*>(input.data());
  std::string out(input.size() + 64, '\0');
  auto* o = reinterpret_cast<std::uint8_t*>(out.data());
  if (std::string(out.data(), HighwayUtf8ToLatin1(p, input.size(), o)) !=
      latin) {
    state.SkipWithError("the Highway conversion is wrong");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(HighwayUtf8ToLatin1(p, input.size(), o));
  }
  state.SetBytesProcessed(state.iterations() * input.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (!recodex::ScanSupported(recodex::Scan::kAvx2)) {
    std::fprintf(stderr, "skipped: this processor has no AVX2\n");
    return 0;
  }
  std::fprintf(stderr, "Highway target: %s\n",
               hwy::TargetName(HWY_STATIC_TARGET));
  benchmark::RegisterBenchmark("LineEnds/HandWritten", LineEndsHandWritten);
  benchmark::RegisterBenchmark("LineEnds/Highway", LineEndsHighway);
  benchmark::RegisterBenchmark("Utf8ToLatin1/HandWritten",
                               Utf8ToLatin1HandWritten);
  benchmark::RegisterBenchmark("Utf8ToLatin1/Highway", Utf8ToLatin1Highway);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
