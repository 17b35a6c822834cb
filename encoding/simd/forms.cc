// The one place that knows which forms there are: what this processor
// runs, what each is called, and which one the kernels get.
#include "encoding/simd/forms.h"

#include <atomic>

#include "encoding/simd/kernels.h"

namespace recodex {
namespace {

// The forms of this build, the fastest first.
constexpr Scan kFastestFirst[] = {
#if defined(RECODEX_AVX)
    Scan::kAvx512, Scan::kAvx2,
#endif
#if defined(RECODEX_SSE2)
    Scan::kSsse3,  Scan::kSse2,
#endif
#if defined(RECODEX_NEON)
    Scan::kNeon,
#endif
    Scan::kWords,
};

// What the processor has, for the forms this build has; the features are
// named by literals, as the built-in asks. The call to init: this may run
// before the constructors that make it.
#if defined(RECODEX_SSE2)
#define RECODEX_HAS(feature) \
  (__builtin_cpu_init(), __builtin_cpu_supports(feature) != 0)
constexpr bool kSse2Built = true;
#else
// The feature names vanish in a build without SSE2, so Runs can keep its x86 cases there without
// the built-in ever seeing them.
#define RECODEX_HAS(feature) false
constexpr bool kSse2Built = false;
#endif
#if defined(RECODEX_AVX)
constexpr bool kAvxBuilt = true;
#else
constexpr bool kAvxBuilt = false;
#endif
#if defined(RECODEX_NEON)
constexpr bool kNeonBuilt = true;  // every ARM64 processor has NEON
#else
constexpr bool kNeonBuilt = false;
#endif

// Pairs what the build holds with what the processor reports, and both must be true. It asks the
// processor anew at each call; ScanSupported keeps the answers.
bool Runs(Scan scan) {
  switch (scan) {
    case Scan::kWords:
      return true;
    // No question to the processor: SSE2 is part of the x86-64 baseline.
    case Scan::kSse2:
      return kSse2Built;
    case Scan::kSsse3:
      return kSse2Built && RECODEX_HAS("ssse3");
    case Scan::kAvx2:
      return kAvxBuilt && RECODEX_HAS("avx2");
    case Scan::kAvx512:
      // All of these features are needed together. A processor with avx512bw but no avx512vbmi2
      // answers false here, and SupportedScan then steps down to a lower form.
      return kAvxBuilt && RECODEX_HAS("avx512bw") && RECODEX_HAS("avx512vl") &&
             RECODEX_HAS("avx512vbmi") && RECODEX_HAS("avx512vbmi2") &&
             RECODEX_HAS("bmi2");
    case Scan::kNeon:
      return kNeonBuilt;
  }
  return false;
}

#undef RECODEX_HAS

// Relies on the order of kFastestFirst, where the first form that runs wins. kWords closes that
// table and always runs, so the loop itself returns.
Scan Fastest() {
  for (Scan scan : kFastestFirst) {
    if (Runs(scan)) return scan;
  }
  return Scan::kWords;
}

// Set before the run's threads start, read by every kernel made after; -1
// until then, for the fastest.
std::atomic<int> chosen{-1};

}  // namespace

bool ScanSupported(Scan scan) {
  // Filled once, at the first call. The entries must stand in the order of the enumerators of
  // Scan, since the value of `scan` is the index: kAvx2 is 3 and reads the fourth entry. A new
  // form needs its entry at the matching place.
  static const bool runs[] = {Runs(Scan::kWords),  Runs(Scan::kSse2),
                              Runs(Scan::kSsse3),  Runs(Scan::kAvx2),
                              Runs(Scan::kAvx512), Runs(Scan::kNeon)};
  return runs[static_cast<int>(scan)];
}

Scan SupportedScan(Scan scan) {
  if (ScanSupported(scan)) return scan;
  // kNeon has the highest value in the enum, so stepping down from it would go through the x86
  // forms; it goes straight to the portable one.
  if (scan == Scan::kNeon) return Scan::kWords;
  // The values of Scan serve as a ranking here. Where the processor has AVX2 but not AVX-512,
  // kAvx512 (4) steps to 3 and returns kAvx2. The walk ends at kWords (0) at the latest, so the
  // cast stays within the enum.
  for (Scan below = scan; below != Scan::kWords;) {
    below = static_cast<Scan>(static_cast<int>(below) - 1);
    if (ScanSupported(below)) return below;
  }
  return Scan::kWords;
}

namespace simd {

// FormNamed compares against these strings, so a name changed here changes what it accepts, except
// for "sse", which it spells out itself.
std::string_view FormName(Scan scan) {
  switch (scan) {
    case Scan::kWords:
      return "portable";
    case Scan::kSse2:
      return "sse2";
    case Scan::kSsse3:
      return "sse";
    case Scan::kAvx2:
      return "avx2";
    case Scan::kAvx512:
      return "avx512";
    case Scan::kNeon:
      return "neon";
  }
  return "portable";
}

std::optional<Scan> FormNamed(std::string_view name) {
  if (name == "sse") {
    // kSse2 is given only where SSE2 runs and SSSE3 does not. Where neither runs, as on ARM64, the
    // answer is kSsse3, the form that FormName calls "sse".
    return ScanSupported(Scan::kSsse3) || !ScanSupported(Scan::kSse2)
               ? Scan::kSsse3
               : Scan::kSse2;
  }
  // kSsse3 is left out because its name was dealt with above. The match is exact, including case.
  for (Scan scan :
       {Scan::kWords, Scan::kSse2, Scan::kAvx2, Scan::kAvx512, Scan::kNeon}) {
    if (name == FormName(scan)) return scan;
  }
  return std::nullopt;
}

// Never empty: kWords runs everywhere and comes last.
std::vector<Scan> RunnableForms() {
  std::vector<Scan> forms;
  for (Scan scan : kFastestFirst) {
    if (ScanSupported(scan)) forms.push_back(scan);
  }
  return forms;
}

Scan ChosenForm() {
  static const Scan fastest = Fastest();
  // Relaxed order is enough, as no other data is published through this value.
  const int form = chosen.load(std::memory_order_relaxed);
  // The test is for a negative value because 0 is kWords: a chosen portable form must not pass for
  // no choice.
  return form < 0 ? fastest : static_cast<Scan>(form);
}

void ChooseForm(Scan scan) {
  // Stores the form after the fallback, so ChosenForm never gives one that cannot run here.
  chosen.store(static_cast<int>(SupportedScan(scan)),
               std::memory_order_relaxed);
}

// Like the selectors below, it resolves `scan` first, so a form that does not run here gets the
// function of its fallback. The cases sit under the same macros as the declarations in kernels.h.
Utf8Taker Utf8TakerFor(Scan scan) {
  switch (SupportedScan(scan)) {
#if defined(RECODEX_AVX)
    case Scan::kAvx512:
      return &avx512::TakeUtf8;
    case Scan::kAvx2:
      return &avx2::TakeUtf8;
#endif
#if defined(RECODEX_SSE2)
    // SSSE3 has its own check, built on lookups; the counts and skips below share one function
    // between the two SSE forms.
    case Scan::kSsse3:
      return &sse::TakeUtf8Ssse3;
    case Scan::kSse2:
      return &sse::TakeUtf8;
#endif
#if defined(RECODEX_NEON)
    case Scan::kNeon:
      return &neon::TakeUtf8;
#endif
    default:
      return nullptr;
  }
}

LineEndCounter LineEndCounterFor(Scan scan) {
  switch (SupportedScan(scan)) {
#if defined(RECODEX_AVX)
    case Scan::kAvx512:
      return &avx512::CountLineEnds;
    case Scan::kAvx2:
      return &avx2::CountLineEnds;
#endif
#if defined(RECODEX_SSE2)
    case Scan::kSsse3:
    case Scan::kSse2:
      return &sse::CountLineEnds;
#endif
#if defined(RECODEX_NEON)
    case Scan::kNeon:
      return &neon::CountLineEnds;
#endif
    default:
      return nullptr;
  }
}

NotingLineEndCounter NotingCounterFor(Scan scan, Noting what) {
  // Unused in a build with no vector form, where only the default case is left.
  [[maybe_unused]] const bool suspects = what == Noting::kSuspects;
  switch (SupportedScan(scan)) {
#if defined(RECODEX_AVX)
    case Scan::kAvx512:
      return suspects ? &avx512::CountNotingSuspects
                      : &avx512::CountNotingPairs;
    case Scan::kAvx2:
      return suspects ? &avx2::CountNotingSuspects : &avx2::CountNotingPairs;
#endif
#if defined(RECODEX_SSE2)
    case Scan::kSsse3:
    case Scan::kSse2:
      return suspects ? &sse::CountNotingSuspects : &sse::CountNotingPairs;
#endif
#if defined(RECODEX_NEON)
    case Scan::kNeon:
      return suspects ? &neon::CountNotingSuspects : &neon::CountNotingPairs;
#endif
    default:
      return nullptr;
  }
}

// A null result can go straight to FindAfterSkips, which then tests every position with its byte
// loop.
SuspectSkipper SuspectSkipperFor(Scan scan) {
  switch (SupportedScan(scan)) {
#if defined(RECODEX_AVX)
    case Scan::kAvx512:
      return &avx512::SkipUnsuspected;
    case Scan::kAvx2:
      return &avx2::SkipUnsuspected;
#endif
#if defined(RECODEX_SSE2)
    case Scan::kSsse3:
    case Scan::kSse2:
      return &sse::SkipUnsuspected;
#endif
#if defined(RECODEX_NEON)
    case Scan::kNeon:
      return &neon::SkipUnsuspected;
#endif
    default:
      return nullptr;
  }
}

PairSkipper PairSkipperFor(Scan scan) {
  switch (SupportedScan(scan)) {
#if defined(RECODEX_AVX)
    case Scan::kAvx512:
      return &avx512::SkipPairless;
    case Scan::kAvx2:
      return &avx2::SkipPairless;
#endif
#if defined(RECODEX_SSE2)
    case Scan::kSsse3:
    case Scan::kSse2:
      return &sse::SkipPairless;
#endif
#if defined(RECODEX_NEON)
    case Scan::kNeon:
      return &neon::SkipPairless;
#endif
    default:
      return nullptr;
  }
}

DeclarationSkipper DeclarationSkipperFor(Scan scan) {
#if defined(RECODEX_AVX)
  // Compares the resolved form, so asking for kAvx512 on a processor that lacks it gives null.
  if (SupportedScan(scan) == Scan::kAvx512) return &avx512::SkipUndeclared;
#endif
  // Keeps the parameter used in builds without the AVX forms.
  static_cast<void>(scan);
  return nullptr;
}

}  // namespace simd

namespace scan {

// Here SSSE3 and SSE2 part again, each with its own kernels. The portable form has kernels too, so
// the default case hands out one of those where the selectors above give null.
Kernel KernelFor(Scan scan, Task task, LineEnds ends) {
  switch (SupportedScan(scan)) {
#if defined(RECODEX_AVX)
    case Scan::kAvx512:
      return simd::avx512::KernelFor(task, ends);
    case Scan::kAvx2:
      return simd::avx2::KernelFor(task, ends);
#endif
#if defined(RECODEX_SSE2)
    case Scan::kSsse3:
      return simd::sse::Ssse3KernelFor(task, ends);
    case Scan::kSse2:
      return simd::sse::Sse2KernelFor(task, ends);
#endif
#if defined(RECODEX_NEON)
    case Scan::kNeon:
      return simd::neon::KernelFor(task, ends);
#endif
    default:
      return simd::portable::KernelFor(task, ends);
  }
}

}  // namespace scan
}  // namespace recodex
