/*
 * Each call makes sure the stream is open, then passes its text to a DestinationFile that is built
 * on first use and never given a thread. The first failing step ends the call, so earlier pieces
 * may already be buffered.
 */
#include "textfile/console.h"

namespace recodex {

IoCode Console::Open() {
  if (!file_) {
    // A console line never waits for a thread: a terminal may block for
    // ever.
    file_.emplace(os_, FileOptions{.threads = FileThreads::kNever}, block_size_,
                  kLeastRoom);
  }
  // A file built earlier may be closed again, after Close or a failed open; the same object is
  // reopened.
  if (file_->is_open()) return kSuccess;
  return stream_ == Stream::kStdError ? file_->OpenStdError()
                                      : file_->OpenStdOutput();
}

IoCode Console::WriteLine(std::string_view text, std::string_view more) {
  if (IoCode code = Open(); code.failed()) return code;
  if (IoCode code = file_->Write(text); code.failed()) return code;
  if (IoCode code = file_->Write(more); code.failed()) return code;
  if (IoCode code = file_->Write("\r\n"); code.failed()) return code;
  return file_->writes_out_at_once() ? file_->Flush() : kSuccess;
}

IoCode Console::Write(std::string_view text) {
  if (IoCode code = Open(); code.failed()) return code;
  if (IoCode code = file_->Write(text); code.failed()) return code;
  return file_->writes_out_at_once() ? file_->Flush() : kSuccess;
}

}  // namespace recodex
