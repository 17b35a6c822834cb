/*
 * Fills placeholders through one template, Format, which walks the format once, takes the values
 * in order and writes to a sink. BufferSink serves FormatText with a fixed buffer, StringSink
 * serves FormatString with a growing one. Finish comes last, as it closes the buffer or moves the
 * string out.
 */
#include "failure/format.h"

#include <utility>

namespace recodex {
namespace {

// A fixed buffer, cut at its capacity; it asks for no memory.
class BufferSink {
 public:
  BufferSink(char* out, std::size_t capacity)
      : out_(out), capacity_(capacity) {}
  void Put(char c) {
    // One byte stays free for the closing zero: a capacity of 4 keeps three characters. A capacity
    // of 0 stores nothing, where `capacity_ - 1` would wrap round.
    if (size_ + 1 < capacity_) out_[size_++] = c;
  }
  void Put(std::string_view text) {
    for (char c : text) Put(c);
  }
  std::size_t Finish() {
    if (capacity_ > 0) out_[size_] = '\0';
    return size_;
  }

 private:
  char* out_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

class StringSink {
 public:
  void Put(char c) { text_ += c; }
  void Put(std::string_view text) { text_ += text; }
  std::string Finish() { return std::move(text_); }

 private:
  std::string text_;
};

template <typename Sink>
void PutDecimal(Sink& sink, std::int64_t value) {
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    sink.Put('-');
    // Negated as unsigned, since the lowest 64-bit value has no positive counterpart.
    magnitude = ~magnitude + 1;
  }
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (n > 0) sink.Put(digits[--n]);
}

// Upper-case hexadecimal digits, at least `digits` of them.
template <typename Sink>
void PutHex(Sink& sink, std::uint64_t value, int digits) {
  // Starts at the highest required digit and widens while higher bits remain: 0x1F600 with four
  // digits goes from shift 12 to 16 and prints 1F600. The bound of 60 keeps the shifts below the
  // type's width.
  int shift = (digits - 1) * 4;
  while (shift < 60 && (value >> (shift + 4)) != 0) shift += 4;
  for (; shift >= 0; shift -= 4) {
    sink.Put("0123456789ABCDEF"[(value >> shift) & 0xF]);
  }
}

template <typename Sink>
void Format(Sink& sink, std::string_view format,
            std::span<const FormatArg> args) {
  auto arg = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A percent sign that ends the format is plain text; the test also keeps the read of the next
    // character in range.
    if (c != '%' || i + 1 == format.size()) {
      sink.Put(c);
      continue;
    }
    char kind = format[++i];
    if (kind == '%') {
      sink.Put('%');
      continue;
    }
    if (arg == args.end()) continue;
    switch (kind) {
      case 's':
        sink.Put(arg->text);
        break;
      case 'd':
        PutDecimal(sink, arg->number);
        break;
      case 'p':
        // Without the mask PutHex would widen past eight digits; 0x7F1234567890 prints as
        // 34567890.
        PutHex(sink, static_cast<std::uint64_t>(arg->number) & 0xFFFFFFFF, 8);
        break;
      case 'x':
        PutHex(sink, static_cast<std::uint64_t>(arg->number), 4);
        break;
      default:
        sink.Put('%');
        sink.Put(kind);
        continue;  // not a placeholder: takes no value
    }
    ++arg;
  }
}

}  // namespace

std::size_t FormatText(char* out, std::size_t capacity, std::string_view format,
                       std::initializer_list<FormatArg> args) {
  BufferSink sink(out, capacity);
  Format(sink, format, std::span(args.begin(), args.size()));
  return sink.Finish();
}

std::string FormatString(std::string_view format,
                         std::span<const FormatArg> args) {
  StringSink sink;
  Format(sink, format, args);
  return sink.Finish();
}

}  // namespace recodex
