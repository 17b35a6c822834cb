#include "textfile/source_file.h"

#include <algorithm>
#include <cstring>

#include "encoding/ascii.h"

namespace recodex {

// A source's buffer needs no room past its block: nothing is written to it.
SourceFile::SourceFile(Os& os, const FileOptions& options,
                       std::size_t block_size)
    : BlockFile(os, options, block_size, 0) {}

IoCode SourceFile::OpenRead(const std::string& path) {
  Handle handle;
  if (IoCode code = os_.OpenRead(path, &handle); code.failed()) return code;
  Opened(handle, true);
  return kSuccess;
}

IoCode SourceFile::OpenRead(Folder& folder, const std::string& name) {
  Handle handle;
  if (IoCode code = folder.OpenRead(name, &handle); code.failed()) {
    return code;
  }
  Opened(handle, true);
  return kSuccess;
}

IoCode SourceFile::OpenStdInput() {
  const Handle handle = os_.StdInput();
  if (handle == kNoHandle) return kErrorFileNotOpen;
  Opened(handle, false);
  return kSuccess;
}

void SourceFile::Opened(Handle handle, bool owned) {
  BlockFile::Opened(handle, owned, os_.TypeOf(handle));
  pos_ = end_ = 0;
  bytes_read_ = 0;
  at_end_of_data_ = false;
}

IoCode SourceFile::StopReadAhead() {
  const IoCode code = StopThread();
  left_pos_ = left_end_ = 0;
  return code;
}

IoCode SourceFile::Rewind() {
  // What it read ahead is the old reading's, but not a failed read.
  if (IoCode code = StopReadAhead(); code.failed()) return code;
  AllowThread();
  if (IoCode code = os_.Rewind(handle_); code.failed()) return code;
  pos_ = end_ = 0;
  bytes_read_ = 0;
  at_end_of_data_ = false;
  return kSuccess;
}

IoCode SourceFile::ReadMore() {
  if (at_end_of_data_) return kSuccess;
  if (pos_ == end_) pos_ = end_ = 0;
  // The file takes its block between two reads.
  if (end_ == 0) {
    StartThreadWhenDue(FileThread::Job::kRead, bytes_read_, 0, WriteOutPace());
  }
  std::size_t got = 0;
  IoCode code;
  if (thread_ == nullptr) {
    code = os_.Read(handle_, buffer_.get() + end_, capacity_ - end_, &got);
  } else if (end_ == 0 && left_pos_ == left_end_) {
    code = thread_->TakeRead(&buffer_, &got);  // the block as it was read
  } else {
    // A Peek wants more than the bytes at hand: the next block's start
    // goes behind them, and its rest waits for the next call.
    if (left_pos_ == left_end_) {
      if (left_ == nullptr) left_.reset(new char[capacity_ + spare_]);
      code = thread_->TakeRead(&left_, &left_end_);
      left_pos_ = 0;
    }
    got = std::min(left_end_ - left_pos_, capacity_ - end_);
    std::memcpy(buffer_.get() + end_, left_.get() + left_pos_, got);
    left_pos_ += got;
  }
  if (code.failed() || got == 0) {
    at_end_of_data_ = true;
    return code;
  }
  end_ += got;
  bytes_read_ += got;
  return kSuccess;
}

IoCode SourceFile::Unread(std::string_view* text) {
  IoCode code;
  if (pos_ == end_) code = ReadMore();
  *text = {buffer_.get() + pos_, end_ - pos_};
  return code;
}

IoCode SourceFile::Peek(std::size_t size, std::string_view* head) {
  if (size > capacity_) size = capacity_;
  if (capacity_ - pos_ < size) {  // make room behind the unread bytes
    std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  IoCode code;
  while (end_ - pos_ < size && !at_end_of_data_ && !code.failed()) {
    code = ReadMore();
  }
  std::string_view unread(buffer_.get() + pos_, std::min(size, end_ - pos_));
  *head = unread.substr(0, unread.find(kSub));
  return code;
}

IoCode SourceFile::Close() {
  if (!is_open()) return kSuccess;
  left_pos_ = left_end_ = 0;
  return CloseHandle();
}

}  // namespace recodex
