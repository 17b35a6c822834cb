#include "textfile/text_file.h"

#include <algorithm>
#include <cstring>

#include "failure/failure.h"
#include "failure/io_codes.h"

namespace recodex {

TextFile::TextFile(std::size_t block_size)
    : capacity_(block_size), buffer_(new char[block_size + kMinRoom]) {}

TextFile::TextFile(std::size_t block_size, ChannelTag) : TextFile(block_size) {
  is_channel_ = true;
}

TextFile::~TextFile() {
  if (state_ != State::kClosed && !is_channel_) CurrentOs().Close(handle_);
}

TextFile& TextFile::StdOutput() {
  static TextFile channel(kChannelBlockSize, ChannelTag{});
  return channel;
}

void TextFile::Fail(int code) { PendingIoCode() = code; }

void TextFile::OpenRead(const std::string& path) {
  Handle handle;
  if (int code = CurrentOs().OpenRead(path, &handle)) {
    Fail(code);
    return;
  }
  handle_ = handle;
  state_ = State::kReading;
  pos_ = end_ = 0;
  at_end_of_data_ = false;
}

bool TextFile::OpenedForWriting(Handle handle) {
  Os& os = CurrentOs();
  FileType type = os.TypeOf(handle);
  if (type == FileType::kUnknown) {
    if (!is_channel_) os.Close(handle);  // the process's own stays open
    Fail(kErrorFileNotOpen);
    return false;
  }
  handle_ = handle;
  state_ = State::kWriting;
  line_flushed_ = type == FileType::kChar;
  pos_ = end_ = 0;
  return true;
}

void TextFile::OpenWrite(const std::string& path) {
  Handle handle;
  if (int code = CurrentOs().OpenWrite(path, &handle)) {
    Fail(code);
    return;
  }
  OpenedForWriting(handle);
}

void TextFile::OpenTemp(const std::string& path, const TextFile& source) {
  Handle handle;
  if (int code = CurrentOs().CreateTemp(path, source.handle_, &handle)) {
    Fail(code);
    return;
  }
  OpenedForWriting(handle);
}

bool TextFile::ReadMore() {
  if (at_end_of_data_) return false;
  if (pos_ == end_) pos_ = end_ = 0;
  std::size_t got = 0;
  int code =
      CurrentOs().Read(handle_, buffer_.get() + end_, capacity_ - end_, &got);
  // A broken pipe is how a pipe's writer says it is done.
  if (code != 0 && code != kErrorBrokenPipe) Fail(code);
  if (code != 0 || got == 0) {
    at_end_of_data_ = true;
    return false;
  }
  end_ += got;
  return true;
}

bool TextFile::Available() { return pos_ < end_ || ReadMore(); }

bool TextFile::AtEndAfterFill() {
  return !Available() || buffer_[pos_] == kSub;
}

std::string_view TextFile::Unread() {
  if (!Available()) return {};
  return {buffer_.get() + pos_, end_ - pos_};
}

std::string_view TextFile::Peek(std::size_t size) {
  if (size > capacity_) size = capacity_;
  if (capacity_ - pos_ < size) {  // make room behind the unread bytes
    std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  while (end_ - pos_ < size && ReadMore()) {
  }
  std::string_view unread(buffer_.get() + pos_, std::min(size, end_ - pos_));
  return unread.substr(0, unread.find(kSub));
}

void TextFile::Skip(std::size_t size) { pos_ += size; }

// A channel that can't be opened stays closed; a later write tries again.
bool TextFile::OpenChannel() {
  Handle handle = CurrentOs().StdOutput();
  if (handle == kNoHandle) {
    Fail(kErrorFileNotOpen);
    return false;
  }
  return OpenedForWriting(handle);
}

bool TextFile::WriteOut() {
  if (end_ == 0) return true;
  int code = CurrentOs().Write(handle_, buffer_.get(), end_);
  end_ = 0;
  if (code != 0) {
    Fail(code);
    return false;
  }
  return true;
}

void TextFile::WriteOutBlock() {
  int code = CurrentOs().Write(handle_, buffer_.get(), capacity_);
  if (code != 0) {
    end_ = 0;
    Fail(code);
    return;
  }
  end_ -= capacity_;
  std::memmove(buffer_.get(), buffer_.get() + capacity_, end_);
}

void TextFile::Write(std::string_view text) {
  if (state_ != State::kWriting && !(is_channel_ && OpenChannel())) return;
  while (!text.empty()) {
    std::size_t n = std::min(text.size(), capacity_ - end_);
    std::memcpy(buffer_.get() + end_, text.data(), n);
    end_ += n;
    text.remove_prefix(n);
    if (end_ == capacity_ && !WriteOut()) return;  // the rest is not written
  }
}

void TextFile::WriteLineBreakSlowly() {
  Write("\r\n");
  if (line_flushed_ && state_ == State::kWriting) WriteOut();
}

void TextFile::Flush() {
  if (state_ == State::kWriting) WriteOut();
}

void TextFile::Sync() {
  if (!WriteOut()) return;
  if (int code = CurrentOs().Sync(handle_)) Fail(code);
}

void TextFile::Close() {
  if (state_ == State::kClosed) return;
  if (state_ == State::kWriting && !WriteOut()) return;  // not closed further
  // The channel's handle belongs to the process and stays open; a later
  // write would look it up again.
  int code = is_channel_ ? 0 : CurrentOs().Close(handle_);
  state_ = State::kClosed;
  handle_ = kNoHandle;
  if (code != 0) Fail(code);
}

}  // namespace recodex
