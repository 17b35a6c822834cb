/*
 * Reports failures and ends the run. An EOutOfMemory made in advance lets the new handler raise a
 * shortage without asking for memory; ReportFailure writes a failure's line, and FailureInWords
 * builds the one that names its file. ExitProgram prints a recorded start-up error, takes the
 * handler down and closes the console. The handler, the prepared object and the recorded error are
 * shared state, so the order of these steps matters.
 */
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

// Owned here, and not null as long as RaiseOutOfMemory is the installed handler.
EOutOfMemory* out_of_memory = nullptr;
int run_error = 0;
// Null means that no start-up error is recorded; ExitProgram tests this, not `run_error`.
const void* run_error_address = nullptr;

// operator new calls its handler again after each return, so leaving by a throw is what ends the
// attempts.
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
    // Ends up after the last separator, so "a/b/tool" gives "tool"; a path without one is kept
    // whole.
    if (IsPathSeparator(*p)) name = p + 1;
  }
  // `module` is a reference to an array, so sizeof gives 261 and a longer name is cut to 260
  // bytes.
  const std::size_t size = std::min(std::strlen(name), sizeof module - 1);
  std::memcpy(module, name, size);
  module[size] = '\0';
  // The offset doesn't depend on where the image was loaded: 0x401234 in an image at 0x400000
  // gives 0x1234.
  return reinterpret_cast<std::uintptr_t>(address) - base;
}

}  // namespace

bool StartRaisingOutOfMemory() {
  out_of_memory = new (std::nothrow) EOutOfMemory();
  if (out_of_memory == nullptr) return false;
  // Installed after the object exists, because the handler reads it without a test.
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
  // The cast picks the FormatArg constructor: an unsigned address would convert equally well to
  // int and to int64_t, which is ambiguous.
  std::size_t size =
      FormatText(report, sizeof report, LoadStringEntry(kReportFormatId),
                 {failure.ClassName(), module, static_cast<std::int64_t>(shown),
                  message, end_mark});

  // Should that write-out fail too, the report still names the first
  // failure: it is the cause, and the lost output follows from it.
  static_cast<void>(console.WriteOut());

  os.WriteStdError(report, size);
  // Written apart from the report, so that a text cut to fit the buffer still ends its line.
  os.WriteStdError("\r\n", 2);
}

namespace {

std::string_view Words(const EInOutError& failure) {
  // A known cause is more exact than the code and wins over it; the code decides when the cause is
  // kNone.
  switch (failure.Cause()) {
    case IoCause::kFolder:
      return kWordsFolder;
    case IoCause::kReadOnly:
      return kWordsReadOnly;
    case IoCause::kNotRegular:
      return kWordsNotRegular;
    case IoCause::kGroupNotKept:
      return kWordsGroupNotKept;
    case IoCause::kAclNotKept:
      return kWordsAclNotKept;
    case IoCause::kIsTheInput:
      return kWordsIsTheInput;
    case IoCause::kIsTheSource:
      return kWordsIsTheSource;
    case IoCause::kNone:
      break;
  }
  const IoCode code(failure.Code());
  if (code == kErrorFileNotFound) return kWordsMissing;
  if (code == kErrorPathNotFound) return kWordsNoFolder;
  if (code == kErrorTooManyOpenFiles) return kWordsTooManyOpen;
  if (code == kErrorAccessDenied) {
    // Any role but the source, kNone included, is worded as a failure to write.
    return failure.Role() == FileRole::kSource ? kWordsMayNotBeRead
                                               : kWordsMayNotBeWritten;
  }
  if (code == kErrorInvalidHandle) return kWordsNotOpen;
  if (code == kErrorNotEnoughMemory) return kWordsNoMemory;
  if (code == kErrorNotSameDevice) return kWordsOtherDisk;
  if (code == kErrorSharingViolation) return kWordsInUse;
  if (code == kErrorFileExists) return kWordsExists;
  if (code == kErrorInvalidParameter) return kWordsInvalid;
  if (code.value() == 105) return kWordsClosed;  // the text files' own
  if (code == kErrorBrokenPipe || code == kErrorNoData ||
      code.value() == 233) {  // Windows: no process at the pipe's other end
    return kWordsReaderGone;
  }
  if (code == kErrorDiskFull) return kWordsDiskFull;
  if (code == kErrorFileTooLarge) return kWordsTooLarge;
  if (code == kErrorIoDevice) return kWordsDeviceFailed;
  if (code == kErrorCantResolveFilename) return kWordsLinkLoop;
  return kWordsFailed;
}

}  // namespace

std::string FailureWords(const EInOutError& failure) {
  std::string_view message = failure.Message();
  // The message goes inside brackets, so one closing full stop is dropped.
  if (message.ends_with('.')) message.remove_suffix(1);
  const FormatArg args[] = {Words(failure), message};
  return FormatString(kFailureWordsOfFile, args);
}

std::string FailureInWords(const EInOutError& failure, std::string_view file) {
  // Kept in a variable because `args` holds a view of it until the line is built.
  const std::string words = FailureWords(failure);
  const FormatArg args[] = {file, std::string_view(words)};
  return FormatString(kFailureWordsFormat, args);
}

int ExitProgram(int code, ConsoleChannel& console, Os& os) {
  if (run_error_address != nullptr) {
    char module[261];
    char line[64];
    const std::uintptr_t shown = ImageOffset(run_error_address, module);
    std::size_t size =
        FormatText(line, sizeof line, kRunErrorFormat,
                   {run_error, static_cast<std::int64_t>(shown)});
    // Lines printed earlier go out first, since the write below bypasses the channel that holds
    // them.
    static_cast<void>(console.WriteOut());
    // Straight to the system: the channel itself may need memory to open.
    Handle out = os.StdOutput();
    if (out != kNoHandle) static_cast<void>(os.Write(out, line, size));
  }
  // The handler goes before its object: a shortage after the delete would otherwise copy freed
  // memory. From here operator new throws std::bad_alloc. After a failed start-up the pointer may
  // be null, which delete accepts.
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
  // Cleared so that a later ExitProgram doesn't print the line again; `code` is already 203.
  run_error_address = nullptr;
  return code;
}

}  // namespace recodex
