#include "textfile/text_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>

namespace recodex {

TextFile::TextFile(std::size_t block_size, std::size_t spare)
    : capacity_(block_size),
      spare_(std::max(spare, kLeastRoom)),
      buffer_(new char[capacity_ + spare_]) {}

TextFile::TextFile(std::size_t block_size, ChannelTag) : TextFile(block_size) {
  is_channel_ = true;
  owns_handle_ = false;
}

namespace {
bool console_on_std_error = false;
FileThreads thread_use = FileThreads::kAuto;
std::size_t thread_block = kThreadBlock;
std::uint64_t write_out_step = kWriteOutStep;
std::uint64_t sync_step = kSyncStep;
}  // namespace

void TextFile::PutConsoleOnStdError(bool on_std_error) {
  console_on_std_error = on_std_error;
}

void TextFile::UseThreads(FileThreads use, std::size_t block) {
  thread_use = use;
  thread_block = block;
}

void TextFile::WriteOutEvery(std::uint64_t bytes, std::uint64_t sync_bytes) {
  write_out_step = bytes;
  sync_step = sync_bytes;
}

TextFile::~TextFile() {
  static_cast<void>(StopThread());  // before the handle it uses goes
  if (handle_ != kNoHandle && owns_handle_) {
    static_cast<void>(CurrentOs().Close(handle_));
  }
}

TextFile& TextFile::StdOutput() {
  static TextFile channel(kChannelBlockSize, ChannelTag{});
  return channel;
}

IoCode TextFile::OpenRead(const std::string& path) {
  Handle handle;
  if (IoCode code = CurrentOs().OpenRead(path, &handle); code.failed()) {
    return code;
  }
  return OpenedForReading(handle);
}

IoCode TextFile::OpenedForReading(Handle handle) {
  handle_ = handle;
  writing_ = false;
  on_disk_ = CurrentOs().TypeOf(handle) == FileType::kDisk;
  may_thread_ = ThreadAllowed();
  pos_ = end_ = 0;
  bytes_read_ = 0;
  at_end_of_data_ = false;
  return kSuccess;
}

IoCode TextFile::OpenStdInput() {
  const Handle handle = CurrentOs().StdInput();
  if (handle == kNoHandle) return kErrorFileNotOpen;
  owns_handle_ = false;
  return OpenedForReading(handle);
}

IoCode TextFile::OpenStdOutput() {
  const Handle handle = CurrentOs().StdOutput();
  if (handle == kNoHandle) return kErrorFileNotOpen;
  owns_handle_ = false;
  return OpenedForWriting(handle);
}

IoCode TextFile::OpenedForWriting(Handle handle) {
  Os& os = CurrentOs();
  FileType type = os.TypeOf(handle);
  if (type == FileType::kUnknown) {
    // The process's own handle stays open.
    if (owns_handle_) static_cast<void>(os.Close(handle));
    return kErrorFileNotOpen;
  }
  handle_ = handle;
  writing_ = true;
  line_flushed_ = type == FileType::kChar;
  on_disk_ = type == FileType::kDisk;
  may_thread_ = ThreadAllowed();
  pos_ = end_ = 0;
  bytes_written_ = 0;
  pace_ = WriteOutPace(0, kNoStep, kNoStep);
  return kSuccess;
}

// Only a disk file: a read of a pipe or a terminal, or a write to one, may
// wait for ever, and a stopped run would wait for it.
bool TextFile::ThreadAllowed() const {
  return on_disk_ && !is_channel_ && thread_use != FileThreads::kNever;
}

bool TextFile::StartThreadWhenDue(std::uint64_t bytes) {
  // A file being read takes its block between two reads.
  if (!may_thread_ || thread_ != nullptr || (!writing_ && end_ > 0)) {
    return false;
  }
  if (thread_use == FileThreads::kAuto) {
    if (bytes < kThreadAfter) return false;
    may_thread_ = false;  // asked once
    if (CurrentOs().Processors() < 2) return false;
  }
  may_thread_ = false;
  const std::size_t block = std::max(thread_block, capacity_);
  try {
    thread_ = std::make_unique<FileThread>(
        writing_ ? FileThread::Job::kWrite : FileThread::Job::kRead, handle_,
        block, block + spare_, pace_);
  } catch (const std::system_error&) {
    return false;  // no thread to be had: the file goes on as it began
  }
  // The buffer of the block, holding what the old one held.
  std::unique_ptr<char[]> larger(new char[block + spare_]);
  std::memcpy(larger.get(), buffer_.get(), end_);
  buffer_ = std::move(larger);
  capacity_ = block;
  return true;
}

IoCode TextFile::StopThread() {
  IoCode code = thread_ != nullptr ? thread_->Stop() : kSuccess;
  thread_.reset();
  left_pos_ = left_end_ = 0;
  return code;
}

IoCode TextFile::OpenWrite(const std::string& path) {
  Handle handle;
  if (IoCode code = CurrentOs().OpenWrite(path, &handle); code.failed()) {
    return code;
  }
  return OpenedForWriting(handle);
}

void TextFile::OpenDiscard() {
  writing_ = true;
  discard_ = true;
  line_flushed_ = on_disk_ = may_thread_ = false;
  pos_ = end_ = 0;
  bytes_written_ = 0;
}

IoCode TextFile::OpenTemp(const std::string& pattern, const TextFile* like,
                          std::unique_ptr<TempFile>* temp) {
  Handle handle;
  if (IoCode code = CurrentOs().CreateTemp(
          pattern, like != nullptr ? like->handle_ : kNoHandle, temp, &handle);
      code.failed()) {
    return code;
  }
  if (IoCode code = OpenedForWriting(handle); code.failed()) return code;
  // The file the run syncs at the end goes to the disk in steps; a file it
  // does not sync (standard output) is left to the system.
  pace_ = WriteOutPace(0, write_out_step,
                       SyncsBesideWrites() ? sync_step : kNoStep);
  return kSuccess;
}

IoCode TextFile::Rewind() {
  // What it read ahead is the old reading's, but not a failed read.
  if (IoCode code = StopThread(); code.failed()) return code;
  may_thread_ = ThreadAllowed();
  if (IoCode code = CurrentOs().Rewind(handle_); code.failed()) return code;
  pos_ = end_ = 0;
  bytes_read_ = 0;
  at_end_of_data_ = false;
  return kSuccess;
}

IoCode TextFile::Empty() {
  if (IoCode code = StopThread(); code.failed()) return code;
  may_thread_ = ThreadAllowed();
  pos_ = end_ = 0;
  bytes_written_ = 0;
  pace_ = WriteOutPace(0, pace_.step(), pace_.sync_step());
  return CurrentOs().Empty(handle_);
}

IoCode TextFile::ReadMore() {
  if (at_end_of_data_) return kSuccess;
  if (pos_ == end_) pos_ = end_ = 0;
  StartThreadWhenDue(bytes_read_);
  std::size_t got = 0;
  IoCode code;
  if (thread_ == nullptr) {
    code =
        CurrentOs().Read(handle_, buffer_.get() + end_, capacity_ - end_, &got);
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

IoCode TextFile::Unread(std::string_view* text) {
  IoCode code;
  if (pos_ == end_) code = ReadMore();
  *text = {buffer_.get() + pos_, end_ - pos_};
  return code;
}

IoCode TextFile::Peek(std::size_t size, std::string_view* head) {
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

// A channel that can't be opened stays closed; a later write tries again.
IoCode TextFile::OpenChannel() {
  Handle handle =
      console_on_std_error ? CurrentOs().StdError() : CurrentOs().StdOutput();
  if (handle == kNoHandle) return kErrorFileNotOpen;
  return OpenedForWriting(handle);
}

IoCode TextFile::WriteOut() {
  if (discard_) end_ = 0;
  if (thread_ != nullptr) {
    if (end_ > 0) {
      IoCode code = thread_->HandWrite(&buffer_, end_, 0);
      bytes_written_ += end_;
      end_ = 0;
      if (code.failed()) return code;
    }
    return thread_->Settle();
  }
  if (end_ == 0) return kSuccess;
  IoCode code = WriteToSystem(end_);
  bytes_written_ += end_;
  end_ = 0;
  return code;
}

IoCode TextFile::WriteToSystem(std::size_t size) {
  IoCode code = CurrentOs().Write(handle_, buffer_.get(), size);
  return code.failed() ? code : pace_.Wrote(CurrentOs(), handle_, size);
}

IoCode TextFile::WriteOutBlock() {
  if (discard_) {
    end_ -= capacity_;
    std::memmove(buffer_.get(), buffer_.get() + capacity_, end_);
    return kSuccess;
  }
  // A larger block is not full yet.
  if (StartThreadWhenDue(bytes_written_) && end_ < capacity_) return kSuccess;
  bytes_written_ += capacity_;
  if (thread_ != nullptr) {
    IoCode code = thread_->HandWrite(&buffer_, capacity_, end_ - capacity_);
    if (code.failed()) {
      end_ = 0;
      return code;
    }
    end_ -= capacity_;
    return kSuccess;
  }
  IoCode code = WriteToSystem(capacity_);
  if (code.failed()) {
    end_ = 0;
    return code;
  }
  end_ -= capacity_;
  std::memmove(buffer_.get(), buffer_.get() + capacity_, end_);
  return kSuccess;
}

IoCode TextFile::Write(std::string_view text) {
  if (!writing_) {
    if (!is_channel_) return kErrorFileNotOpen;
    if (IoCode code = OpenChannel(); code.failed()) return code;
  }
  while (!text.empty()) {
    std::size_t n = std::min(text.size(), capacity_ - end_);
    std::memcpy(buffer_.get() + end_, text.data(), n);
    end_ += n;
    text.remove_prefix(n);
    if (end_ == capacity_) {
      // The rest is not written after a failure.
      if (IoCode code = WriteOutBlock(); code.failed()) return code;
    }
  }
  return kSuccess;
}

IoCode TextFile::WriteLineBreakSlowly() {
  if (IoCode code = Write("\r\n"); code.failed()) return code;
  return line_flushed_ ? WriteOut() : kSuccess;
}

IoCode TextFile::Flush() { return writing_ ? WriteOut() : kSuccess; }

IoCode TextFile::Settle() {
  return thread_ != nullptr ? thread_->Settle() : kSuccess;
}

IoCode TextFile::Sync() {
  if (IoCode code = WriteOut(); code.failed()) return code;
  return CurrentOs().Sync(handle_);
}

IoCode TextFile::Close() {
  if (discard_) writing_ = discard_ = false;
  if (handle_ == kNoHandle) return kSuccess;
  if (writing_) {
    // A file whose buffer can't be written out is not closed further.
    if (IoCode code = WriteOut(); code.failed()) return code;
  }
  const IoCode stopped = StopThread();
  // The channel's and the standard handles belong to the process and stay
  // open; a later write to the channel looks its handle up again.
  IoCode code = owns_handle_ ? CurrentOs().Close(handle_) : kSuccess;
  handle_ = kNoHandle;
  writing_ = false;
  return stopped.failed() ? stopped : code;
}

DecodingSource::DecodingSource(TextSource& file, Decoder& decoder)
    : file_(file), decoder_(decoder), buffer_(new char[kCapacity]) {}

IoCode DecodingSource::Fill(std::size_t want) {
  while (end_ - pos_ < want && !done_) {
    if (pos_ > 0) {  // room behind what is at hand
      std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    std::string_view raw;
    if (IoCode code = file_.Unread(&raw); code.failed()) return code;
    if (raw.empty()) {
      done_ = true;
      invalid_ = !decoder_.Finished();
      // Room: at most a block is at hand, and the buffer holds four.
      end_ += decoder_.Flush(buffer_.get() + end_);
      break;
    }
    const std::size_t take = std::min(raw.size(), (kCapacity - end_ - 16) / 4);
    if (take == 0) break;
    const Decoder::Result result =
        decoder_.Decode(raw.data(), take, buffer_.get() + end_);
    file_.Skip(result.consumed);
    end_ += result.written;
    // A decoder that takes nothing can't go on either.
    if (result.invalid || (result.consumed == 0 && result.written == 0)) {
      done_ = true;
      invalid_ = true;
    }
  }
  return kSuccess;
}

IoCode DecodingSource::Unread(std::string_view* text) {
  IoCode code = pos_ == end_ ? Fill(1) : kSuccess;
  *text = {buffer_.get() + pos_, end_ - pos_};
  return code;
}

IoCode DecodingSource::Peek(std::size_t size, std::string_view* head) {
  IoCode code = Fill(std::min(size, kFileBlockSize));
  std::string_view unread(buffer_.get() + pos_, std::min(size, end_ - pos_));
  *head = unread.substr(0, unread.find(kSub));
  return code;
}

void DecodingSource::Skip(std::size_t size) { pos_ += size; }

ConsoleChannel& StdOutputConsole() {
  class Console final : public ConsoleChannel {
   public:
    IoCode WriteOut() override { return TextFile::StdOutput().Flush(); }
    IoCode Close() override { return TextFile::StdOutput().Close(); }
  };
  static Console console;
  return console;
}

}  // namespace recodex
