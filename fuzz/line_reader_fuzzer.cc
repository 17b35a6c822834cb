// The run's copy of a file's text gives the lines a plain reference reader
// gives, each ended with CR LF, whatever the block size and however the
// system splits its reads.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/conversion.h"
#include "encoding/code_page.h"
#include "encoding/reencode.h"
#include "failure/failure.h"
#include "fuzz/reference.h"
#include "platform/os.h"
#include "textfile/text_file.h"

namespace {

// Serves one file from memory in reads of the sizes it is given, and keeps
// what is written.
class MemoryOs final : public recodex::Os {
 public:
  MemoryOs(std::string data, std::string read_sizes)
      : data_(std::move(data)), sizes_(std::move(read_sizes)) {}
  int OpenRead(const std::string&, recodex::Handle* h) override {
    *h = 3;
    return 0;
  }
  int Read(recodex::Handle, char* buffer, std::size_t size,
           std::size_t* got) override {
    // The bytes of sizes_ are used in turn, starting over at the end, and each caps one read at 1
    // to 256 bytes. The added 1 keeps a zero byte from causing an empty read, which would look
    // like the end of the file.
    std::size_t want =
        sizes_.empty()
            ? size
            : 1 + static_cast<unsigned char>(sizes_[reads_++ % sizes_.size()]);
    // With a nonzero size, this is 0 only once pos_ has reached the end of the data.
    std::size_t n = std::min({size, want, data_.size() - pos_});
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    *got = n;
    return 0;
  }
  int Close(recodex::Handle) override { return 0; }
  int OpenWrite(const std::string&, recodex::Handle* h) override {
    *h = 4;
    return 0;
  }
  int CreateTemp(const std::string&, recodex::Handle,
                 recodex::Handle*) override {
    // Fails with 5, the Windows code for access denied, as Replace does.
    return 5;
  }
  int Write(recodex::Handle, const char* data, std::size_t size) override {
    written.append(data, size);
    return 0;
  }
  int Sync(recodex::Handle) override { return 0; }
  recodex::FileType TypeOf(recodex::Handle) override {
    return recodex::FileType::kDisk;
  }
  recodex::Handle StdOutput() override { return recodex::kNoHandle; }
  void WriteStdError(const char*, std::size_t) override {}
  bool IsExistingFile(const std::string&) override { return true; }
  int CheckReplaceable(const std::string&) override { return 0; }
  int Replace(const std::string&, const std::string&) override { return 5; }

  std::string written;

 private:
  std::string data_;
  std::string sizes_;
  std::size_t pos_ = 0;
  std::size_t reads_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) return 0;
  const std::size_t block = 1 + data[0] % 16;
  // As size is at least 2, the divisor is never 0 and split is at most size - 2, the length of
  // rest. With size 10 and data[1] 20, split is 20 % 9 = 2: six bytes of text, then two read
  // sizes.
  const std::size_t split = data[1] % (size - 1);
  const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string input =
      rest.substr(0, rest.size() - std::min(rest.size(), split));
  const std::string read_sizes = rest.substr(input.size());

  MemoryOs os(input, read_sizes);
  // The files below are handed no Os, so it is set here first. The inner block destroys them while
  // os is still set.
  recodex::SetCurrentOs(&os);
  {
    recodex::TextFile in_file(block);
    in_file.OpenRead("memory");
    recodex::TextFile out_file;
    out_file.OpenWrite("out");
    // Expected lines hold the input's own bytes, so this conversion may change nothing but line
    // ends.
    recodex::LineReencoder reencoder(recodex::Conversion::kCopy,
                                     recodex::Windows1252());
    recodex::CopyText(in_file, out_file, reencoder);
    out_file.Close();
  }
  recodex::SetCurrentOs(nullptr);
  std::string expected;
  // For example, "a\rb\x1A" followed by "c" gives "a\r\nb\r\n": the last line gains an end, and
  // what follows SUB is dropped.
  for (const std::string& line : recodex::reference::Lines(input)) {
    expected += line + "\r\n";
  }
  // Checked after the files are gone, so a code left pending by their destruction counts too.
  if (recodex::PendingIoCode() != 0 || os.written != expected) std::abort();
  return 0;
}
