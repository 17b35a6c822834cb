// What each vector form gives the selector: its kernels by task and line
// ends, its fast path of the UTF-8 check and its count of line ends. Only
// the forms this build has are declared; the selector calls a form only
// where the processor runs it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoding/scan.h"
#include "encoding/simd/arch.h"

namespace recodex::simd {

/// Takes blocks from p[i] on, up to `size`, while they are well-formed
/// UTF-8 (the lookup forms: any sequence; the SSE2 form and AVX-512's
/// first pass: ASCII and sequences of two bytes or of three that need no
/// check of their second byte), and gives where it stopped: always where a
/// sequence starts, so that the byte loop takes one that a block's end
/// cuts, or the one at fault. `i` is where a sequence starts.
using Utf8Taker = std::size_t (*)(const std::uint8_t* p, std::size_t i,
                                  std::size_t size);

/// Counts the line ends (every CR, and every LF that no CR stands before)
/// of p[i] on in whole vectors, p[i - 1] being there, and advances `i`
/// over what it counted.
using LineEndCounter = std::uint64_t (*)(const std::uint8_t* p, std::size_t& i,
                                         std::size_t size);

/// What a count of line ends notes besides them: where a suspect of text
/// encoded twice may end (a byte C2 or above but C3 two bytes after C3,
/// or EF), or a UTF-8 pair (a byte of 80 to BF after one of C2 and above).
enum class Noting { kSuspects, kPairs };

/// As a LineEndCounter, p[i - 2] being there, and sets `noted`, where it is
/// not set yet, to where the first vector starts that holds such a byte;
/// from there on it only counts. Sets `high` where a vector it read up to
/// there holds a byte of 80 or above (which one it notes always does).
using NotingLineEndCounter = std::uint64_t (*)(const std::uint8_t* p,
                                               std::size_t& i, std::size_t size,
                                               std::size_t& noted, bool& high);

/// Advances `i` over whole vectors of p[i] on in which no suspect of text
/// encoded twice starts (twice_encoded.h: a byte C3 two bytes before C2,
/// C5, C6, CB or E2, or EF before BF), reading no byte at or past `size`;
/// gives where it stopped, for the byte loop.
using SuspectSkipper = std::size_t (*)(const std::uint8_t* p, std::size_t i,
                                       std::size_t size);

/// Advances `i` over whole vectors of p[i] on in which no byte of C2 to F4
/// stands before a byte of 80 to BF (what a multi-byte UTF-8 sequence
/// starts with), reading no byte at or past `size`; gives where it stopped.
using PairSkipper = std::size_t (*)(const std::uint8_t* p, std::size_t i,
                                    std::size_t size);

/// Advances `i` over whole vectors of p[i] on in which no "<" stands before
/// a "!" or a "?" (where a comment, CDATA section, processing instruction
/// or document type declaration may start), reading no byte at or past
/// `size`; gives where it stopped.
using DeclarationSkipper = std::size_t (*)(const std::uint8_t* p, std::size_t i,
                                           std::size_t size);

/// The first i of p[0..size) where `starts(p, i, size)`, or `size`: the
/// vectors of `skip` (a SuspectSkipper, PairSkipper or DeclarationSkipper;
/// null: none) step over what holds no such start, and the byte loop takes
/// 64 bytes from where they stop.
template <typename Skipper, typename Starts>
std::size_t FindAfterSkips(const std::uint8_t* p, std::size_t size,
                           Skipper skip, Starts starts) {
  std::size_t i = 0;
  for (;;) {
    if (skip != nullptr) i = skip(p, i, size);
    const std::size_t stop = skip != nullptr && size - i > 64 ? i + 64 : size;
    for (; i < stop; ++i) {
      if (starts(p, i, size)) return i;
    }
    if (i >= size) return size;
  }
}

/// From the masks of a block's high bytes, lead bytes and trail bytes, of
/// `bits` bytes, how many of its bytes a Utf8Taker takes (0: none): every
/// high byte must be a lead or a trail, and the trails exactly the bytes
/// that the leads want.
inline std::size_t Taken(std::uint64_t high, std::uint64_t lead2,
                         std::uint64_t lead3, std::uint64_t trail,
                         unsigned bits) {
  const std::uint64_t in_block = bits == 64 ? ~0ULL : (1ULL << bits) - 1;
  const std::uint64_t wanted =
      ((lead2 << 1) | (lead3 << 1) | (lead3 << 2)) & in_block;
  if ((lead2 | lead3 | trail) != high || trail != wanted) return 0;
  // The leads whose trails lie past the block.
  const std::uint64_t cut =
      (lead2 & (1ULL << (bits - 1))) | (lead3 & (3ULL << (bits - 2)));
  return cut == 0 ? bits : static_cast<std::size_t>(__builtin_ctzll(cut));
}

/// The instance of `kernel_of` (a lambda of <Task, LineEnds>) for the two.
template <typename KernelOf>
scan::Kernel Instance(scan::Task task, LineEnds ends, KernelOf kernel_of) {
  using scan::Task;
  auto by_ends = [ends, kernel_of]<Task kTask>() -> scan::Kernel {
    switch (ends) {
      case LineEnds::kCrLf:
        return kernel_of.template operator()<kTask, LineEnds::kCrLf>();
      case LineEnds::kLf:
        return kernel_of.template operator()<kTask, LineEnds::kLf>();
      case LineEnds::kKeep:
        return kernel_of.template operator()<kTask, LineEnds::kKeep>();
    }
    return nullptr;
  };
  switch (task) {
    case Task::kCopyHigh:
      return by_ends.template operator()<Task::kCopyHigh>();
    case Task::kStopAtHigh:
      return by_ends.template operator()<Task::kStopAtHigh>();
    case Task::kLatinToUtf8:
      return by_ends.template operator()<Task::kLatinToUtf8>();
    case Task::kUtf8ToLatin:
      return by_ends.template operator()<Task::kUtf8ToLatin>();
  }
  return nullptr;
}

// The forms convert no character where the plain forms only copy or stop.
inline scan::Task PlainTask(scan::Task task) {
  return task == scan::Task::kCopyHigh ? scan::Task::kCopyHigh
                                       : scan::Task::kStopAtHigh;
}

namespace portable {
scan::Kernel KernelFor(scan::Task task, LineEnds ends);
}

#if defined(RECODEX_SSE2)
namespace sse {
scan::Kernel Sse2KernelFor(scan::Task task, LineEnds ends);
scan::Kernel Ssse3KernelFor(scan::Task task, LineEnds ends);
std::size_t TakeUtf8(const std::uint8_t* p, std::size_t i, std::size_t size);
std::size_t TakeUtf8Ssse3(const std::uint8_t* p, std::size_t i,
                          std::size_t size);
std::uint64_t CountLineEnds(const std::uint8_t* p, std::size_t& i,
                            std::size_t size);
std::uint64_t CountNotingSuspects(const std::uint8_t* p, std::size_t& i,
                                  std::size_t size, std::size_t& noted,
                                  bool& high);
std::uint64_t CountNotingPairs(const std::uint8_t* p, std::size_t& i,
                               std::size_t size, std::size_t& noted,
                               bool& high);
std::size_t SkipUnsuspected(const std::uint8_t* p, std::size_t i,
                            std::size_t size);
std::size_t SkipPairless(const std::uint8_t* p, std::size_t i,
                         std::size_t size);
}  // namespace sse
#endif

#if defined(RECODEX_AVX)
namespace avx2 {
scan::Kernel KernelFor(scan::Task task, LineEnds ends);
std::size_t TakeUtf8(const std::uint8_t* p, std::size_t i, std::size_t size);
std::uint64_t CountLineEnds(const std::uint8_t* p, std::size_t& i,
                            std::size_t size);
std::uint64_t CountNotingSuspects(const std::uint8_t* p, std::size_t& i,
                                  std::size_t size, std::size_t& noted,
                                  bool& high);
std::uint64_t CountNotingPairs(const std::uint8_t* p, std::size_t& i,
                               std::size_t size, std::size_t& noted,
                               bool& high);
std::size_t SkipUnsuspected(const std::uint8_t* p, std::size_t i,
                            std::size_t size);
std::size_t SkipPairless(const std::uint8_t* p, std::size_t i,
                         std::size_t size);
}  // namespace avx2
namespace avx512 {
scan::Kernel KernelFor(scan::Task task, LineEnds ends);
std::size_t TakeUtf8(const std::uint8_t* p, std::size_t i, std::size_t size);
std::uint64_t CountLineEnds(const std::uint8_t* p, std::size_t& i,
                            std::size_t size);
std::uint64_t CountNotingSuspects(const std::uint8_t* p, std::size_t& i,
                                  std::size_t size, std::size_t& noted,
                                  bool& high);
std::uint64_t CountNotingPairs(const std::uint8_t* p, std::size_t& i,
                               std::size_t size, std::size_t& noted,
                               bool& high);
std::size_t SkipUnsuspected(const std::uint8_t* p, std::size_t i,
                            std::size_t size);
std::size_t SkipPairless(const std::uint8_t* p, std::size_t i,
                         std::size_t size);
std::size_t SkipUndeclared(const std::uint8_t* p, std::size_t i,
                           std::size_t size);
}  // namespace avx512
#endif

#if defined(RECODEX_NEON)
namespace neon {
scan::Kernel KernelFor(scan::Task task, LineEnds ends);
std::size_t TakeUtf8(const std::uint8_t* p, std::size_t i, std::size_t size);
std::uint64_t CountLineEnds(const std::uint8_t* p, std::size_t& i,
                            std::size_t size);
std::uint64_t CountNotingSuspects(const std::uint8_t* p, std::size_t& i,
                                  std::size_t size, std::size_t& noted,
                                  bool& high);
std::uint64_t CountNotingPairs(const std::uint8_t* p, std::size_t& i,
                               std::size_t size, std::size_t& noted,
                               bool& high);
std::size_t SkipUnsuspected(const std::uint8_t* p, std::size_t i,
                            std::size_t size);
std::size_t SkipPairless(const std::uint8_t* p, std::size_t i,
                         std::size_t size);
}  // namespace neon
#endif

/// The fast path of the UTF-8 check of `scan`, a form that runs here (null
/// for the portable one).
Utf8Taker Utf8TakerFor(Scan scan);

/// The line end count of `scan` (null for the portable one).
LineEndCounter LineEndCounterFor(Scan scan);

/// The line end count of `scan` that notes `what` (null for the portable
/// one).
NotingLineEndCounter NotingCounterFor(Scan scan, Noting what);

/// The skip over text without suspects of `scan` (null for the portable
/// one).
SuspectSkipper SuspectSkipperFor(Scan scan);

/// The skip over text without a UTF-8 pair of `scan` (null for the
/// portable one).
PairSkipper PairSkipperFor(Scan scan);

/// The skip over text where no declaration may start of `scan`: only the
/// AVX-512 form has one (null for the others, whose markup lexer steps 16
/// bytes at a time).
DeclarationSkipper DeclarationSkipperFor(Scan scan);

}  // namespace recodex::simd
