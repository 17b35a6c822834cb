// Where the run reads its text from: a source file, or a stage in front of
// one that decodes it or counts its lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "encoding/decoder.h"
#include "encoding/lines.h"
#include "platform/io_codes.h"
#include "textfile/block_file.h"

namespace recodex {

/// Unread gives the bytes at hand, filling them when none are left (empty
/// at the end); Peek up to `size` of them (fewer only at the end or a SUB,
/// which it never holds); Skip consumes from either.
class TextSource {
 public:
  virtual IoCode Unread(std::string_view* text) = 0;
  virtual IoCode Peek(std::size_t size, std::string_view* head) = 0;
  virtual void Skip(std::size_t size) = 0;

 protected:
  ~TextSource() = default;
};

/// A source whose lines are counted as it is read: the line of the next
/// byte is known at any point, without reading anything again.
class LineCountingSource final : public TextSource {
 public:
  explicit LineCountingSource(TextSource& source) : source_(source) {}

  IoCode Unread(std::string_view* text) override {
    IoCode code = source_.Unread(text);
    seen_ = text->data();
    ahead_size_ = kNone;
    return code;
  }
  IoCode Peek(std::size_t size, std::string_view* head) override {
    IoCode code = source_.Peek(size, head);
    seen_ = head->data();
    ahead_size_ = kNone;
    return code;
  }
  void Skip(std::size_t size) override {
    if (size == ahead_size_) {
      lines_ = ahead_;
    } else {
      lines_.Count({seen_, size});
    }
    ahead_size_ = kNone;
    seen_ += size;
    source_.Skip(size);
  }

  /// Counts the lines of the next `size` bytes of the last view now, and
  /// notes of them what `what` looks for (LineCounter::CountNoting): one
  /// pass over them for both. Skip(size) then counts them no more.
  LineCounter::Noted CountAhead(std::size_t size, simd::Noting what) {
    ahead_ = lines_;
    ahead_size_ = size;
    return ahead_.CountNoting({seen_, size}, what);
  }

  /// The line of the next byte: 1 plus the line ends skipped.
  std::uint64_t line() const { return lines_.line(); }
  /// The line of `at`, a byte of the last view (Unread, Peek) not yet
  /// skipped.
  std::uint64_t LineAt(const char* at) const {
    LineCounter lines = lines_;
    lines.Count({seen_, static_cast<std::size_t>(at - seen_)});
    return lines.line();
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  TextSource& source_;
  const char* seen_ = nullptr;  // the start of what Skip consumes next
  LineCounter lines_;
  LineCounter ahead_;  // past the next ahead_size_ bytes, counted ahead
  std::size_t ahead_size_ = kNone;
};

/// The text of a file in another encoding, decoded to UTF-8 on the way (or
/// a text with its line ends read, Xml11LineEnds). It keeps at most a block
/// of the file and what that decodes to.
class DecodingSource final : public TextSource {
 public:
  DecodingSource(TextSource& file, Decoder& decoder);

  IoCode Unread(std::string_view* text) override;
  IoCode Peek(std::size_t size, std::string_view* head) override;
  void Skip(std::size_t size) override;

  /// Whether the decoder met bytes that are no character, or the text
  /// ended inside one; the text ends there.
  bool invalid() const { return invalid_; }

 private:
  // Decodes until `want` bytes are at hand or the text ends.
  IoCode Fill(std::size_t want);

  static constexpr std::size_t kCapacity = 4 * kFileBlockSize + 64;
  TextSource& file_;
  Decoder& decoder_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool done_ = false;
  bool invalid_ = false;
};

}  // namespace recodex
