// Reading lines gives what a plain reference reader gives, whatever the
// block size and however the system splits its reads.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "failure/failure.h"
#include "fuzz/reference.h"
#include "platform/os.h"
#include "textfile/text_file.h"

namespace {

// Serves one file from memory in reads of the sizes it is given.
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
    std::size_t want =
        sizes_.empty()
            ? size
            : 1 + static_cast<unsigned char>(sizes_[reads_++ % sizes_.size()]);
    std::size_t n = std::min({size, want, data_.size() - pos_});
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    *got = n;
    return 0;
  }
  int Close(recodex::Handle) override { return 0; }
  int OpenWrite(const std::string&, recodex::Handle*) override { return 5; }
  int CreateTemp(const std::string&, recodex::Handle,
                 recodex::Handle*) override {
    return 5;
  }
  int Write(recodex::Handle, const char*, std::size_t) override { return 5; }
  int Sync(recodex::Handle) override { return 0; }
  recodex::FileType TypeOf(recodex::Handle) override {
    return recodex::FileType::kDisk;
  }
  recodex::Handle StdOutput() override { return recodex::kNoHandle; }
  void WriteStdError(const char*, std::size_t) override {}
  bool IsExistingFile(const std::string&) override { return true; }
  int CheckReplaceable(const std::string&) override { return 0; }
  int Replace(const std::string&, const std::string&) override { return 5; }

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
  const std::size_t split = data[1] % (size - 1);
  const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string input =
      rest.substr(0, rest.size() - std::min(rest.size(), split));
  const std::string read_sizes = rest.substr(input.size());

  MemoryOs os(input, read_sizes);
  recodex::SetCurrentOs(&os);
  std::vector<std::string> lines;
  {
    recodex::TextFile file(block);
    file.OpenRead("memory");
    while (!file.AtEnd()) {
      lines.emplace_back();
      file.ReadLine(&lines.back());
    }
  }
  recodex::SetCurrentOs(nullptr);
  if (recodex::PendingIoCode() != 0 ||
      lines != recodex::reference::Lines(input))
    std::abort();
  return 0;
}
