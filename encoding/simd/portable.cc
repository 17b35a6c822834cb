// The portable form: eight bytes at a time in a 64-bit word, on every
// processor.
#include <cstddef>
#include <cstdint>

#include "encoding/plain_scan.h"
#include "encoding/simd/kernels.h"

namespace recodex::simd::portable {
namespace {

using scan::Kernel;
using scan::Task;

template <Task kTask, LineEnds kEnds>
void WordsKernel(const std::uint8_t* in, std::size_t size, std::size_t& i,
                 std::uint8_t*& out) {
  scan::CopyPlainWords<kTask != Task::kCopyHigh, kEnds>(in, size, i, out);
}

}  // namespace

Kernel KernelFor(Task task, LineEnds ends) {
  return Instance(PlainTask(task), ends,
                  []<Task kTask, LineEnds kEnds>() -> Kernel {
                    return &WordsKernel<kTask, kEnds>;
                  });
}

}  // namespace recodex::simd::portable
