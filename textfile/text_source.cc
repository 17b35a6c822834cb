/*
 * Decodes a file piece by piece into one buffer: Unread and Peek call Fill when too little is at
 * hand and return views into the buffer, and Skip moves past what was used.
 */
#include "textfile/text_source.h"

#include <algorithm>
#include <cstring>

#include "encoding/ascii.h"

namespace recodex {

DecodingSource::DecodingSource(TextSource& file, Decoder& decoder)
    : file_(file), decoder_(decoder), buffer_(new char[kCapacity]) {}

IoCode DecodingSource::Fill(std::size_t want) {
  while (end_ - pos_ < want && !done_) {
    // The move overwrites bytes that earlier views point to, so a view holds only until the next
    // Unread or Peek.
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
    const std::size_t room = kCapacity - end_ - 16;
    const std::size_t held = decoder_.HeldRoom();
    // Allows four bytes of output for each byte taken: with an empty buffer and nothing held,
    // (262208 - 16) / 4 = 65548, so a whole 65536-byte block fits.
    const std::size_t take =
        room > held ? std::min(raw.size(), (room - held) / 4) : 0;
    if (take == 0) break;
    const Decoder::Result result =
        decoder_.Decode(raw.data(), take, buffer_.get() + end_);
    file_.Skip(result.consumed);
    end_ += result.written;
    // A decoder that takes nothing can't go on either.
    if (result.invalid || (result.consumed == 0 && result.written == 0)) {
      // Text decoded before this point is already counted in end_ and is still handed out.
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
  // Without a SUB, find gives npos and substr keeps the whole view.
  std::string_view unread(buffer_.get() + pos_, std::min(size, end_ - pos_));
  *head = unread.substr(0, unread.find(kSub));
  return code;
}

void DecodingSource::Skip(std::size_t size) { pos_ += size; }

}  // namespace recodex
