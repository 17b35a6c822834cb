#include "failure/report.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "failure/failure.h"
#include "failure/format.h"
#include "platform/os.h"
#include "resources/messages.h"
#include "resources/string_table.h"

namespace recodex {
namespace {

constexpr int kOutOfMemoryRunError = 203;

EOutOfMemory* out_of_memory = nullptr;
int run_error = 0;
const void* run_error_address = nullptr;

[[noreturn]] void RaiseOutOfMemory() {
  EOutOfMemory failure = *out_of_memory;
  // The memory routine itself is the location: the shortage is found in
  // the library's allocator, outside the program's image.
  failure.SetLocation(reinterpret_cast<const void*>(&RaiseOutOfMemory));
  throw failure;
}

// An address as its distance from the start of the image that holds it,
// and that image's file name without its folder in `module`.
std::uintptr_t ImageOffset(const void* address, char (&module)[261]) {
  char path[4096];
  const std::uintptr_t base = ImageOf(address, path, sizeof path);
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (IsPathSeparator(*p)) name = p + 1;
  }
  const std::size_t size = std::min(std::strlen(name), sizeof module - 1);
  std::memcpy(module, name, size);
  module[size] = '\0';
  return reinterpret_cast<std::uintptr_t>(address) - base;
}

}  // namespace

bool StartRaisingOutOfMemory() {
  out_of_memory = new (std::nothrow) EOutOfMemory();
  if (out_of_memory == nullptr) return false;
  std::set_new_handler(&RaiseOutOfMemory);
  return true;
}

const char* EndMark(std::string_view message) {
  return !message.empty() && message.back() != '.' ? "." : "";
}

void ReportFailure(const Exception& failure, ConsoleChannel& console, Os& os) {
  char module[261];
  const std::uintptr_t shown = ImageOffset(failure.Location(), module);
  const std::string_view message = failure.Message();
  const char* end_mark = EndMark(message);
  char report[1024];
  std::size_t size =
      FormatText(report, sizeof report, LoadStringEntry(kReportFormatId),
                 {failure.ClassName(), module, static_cast<std::int64_t>(shown),
                  message, end_mark});

  // Should that write-out fail too, the report still names the first
  // failure: it is the cause, and the lost output follows from it.
  static_cast<void>(console.WriteOut());

  os.WriteStdError(report, size);
  os.WriteStdError("\r\n", 2);
}

int ExitProgram(int code, ConsoleChannel& console, Os& os) {
  if (run_error_address != nullptr) {
    char module[261];
    char line[64];
    const std::uintptr_t shown = ImageOffset(run_error_address, module);
    std::size_t size =
        FormatText(line, sizeof line, kRunErrorFormat,
                   {run_error, static_cast<std::int64_t>(shown)});
    static_cast<void>(console.WriteOut());
    // Straight to the system: the channel itself may need memory to open.
    Handle out = os.StdOutput();
    if (out != kNoHandle) static_cast<void>(os.Write(out, line, size));
  }
  std::set_new_handler(nullptr);
  delete out_of_memory;
  out_of_memory = nullptr;
  static_cast<void>(console.Close());  // the last write-out is not checked
  return code;
}

int ExitOnStartUpFailure(const void* address, ConsoleChannel& console, Os& os) {
  run_error = kOutOfMemoryRunError;
  run_error_address = address;
  int code = ExitProgram(run_error, console, os);
  run_error_address = nullptr;
  return code;
}

}  // namespace recodex
