// The run's loop over a file's text gives the reference's lines, each
// converted alone and ended as the line ends say (CR LF, LF, or its own),
// whatever the conversion and scan,
// the block sizes, the room past the write buffer's block (small rooms put
// the output bounds to the test under the address sanitizer) and however
// the system splits its reads.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/conversion.h"
#include "encoding/code_page.h"
#include "encoding/reencode.h"
#include "fuzz/picks.h"
#include "platform/os.h"
#include "tests/reference.h"
#include "textfile/destination_file.h"
#include "textfile/source_file.h"

namespace {

using recodex::Conversion;
using recodex::Handle;
using recodex::IoCode;
using recodex::kSuccess;

// Serves one file from memory in reads of the sizes it is given, and keeps
// what is written.
class MemoryOs final : public recodex::Os {
 public:
  MemoryOs(std::string data, std::string read_sizes)
      : data_(std::move(data)), sizes_(std::move(read_sizes)) {}
  IoCode OpenRead(const std::string&, Handle* h) override {
    *h = 3;
    return kSuccess;
  }
  IoCode Read(Handle, char* buffer, std::size_t size,
              std::size_t* got) override {
    std::size_t want =
        sizes_.empty()
            ? size
            : 1 + static_cast<unsigned char>(sizes_[reads_++ % sizes_.size()]);
    std::size_t n = std::min({size, want, data_.size() - pos_});
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    *got = n;
    return kSuccess;
  }
  IoCode Close(Handle) override { return kSuccess; }
  IoCode OpenWrite(const std::string&, Handle* h) override {
    *h = 4;
    return kSuccess;
  }
  IoCode OpenFolder(const std::string&,
                    std::unique_ptr<recodex::Folder>*) override {
    return recodex::kErrorAccessDenied;
  }
  IoCode Write(Handle, const char* data, std::size_t size) override {
    written.append(data, size);
    return kSuccess;
  }
  IoCode Rewind(Handle) override { return recodex::kErrorAccessDenied; }
  IoCode Empty(Handle) override { return recodex::kErrorAccessDenied; }
  IoCode StartWriteOut(Handle, std::uint64_t, std::uint64_t) override {
    return kSuccess;
  }
  IoCode Sync(Handle) override { return kSuccess; }
  recodex::FileType TypeOf(Handle) override { return recodex::FileType::kDisk; }
  Handle StdInput() override { return recodex::kNoHandle; }
  Handle StdOutput() override { return recodex::kNoHandle; }
  Handle StdError() override { return recodex::kNoHandle; }
  bool IsTerminal(Handle) override { return false; }
  std::optional<bool> IsSameFile(const std::string&, Handle) override {
    return false;
  }
  std::optional<bool> AreSameFile(Handle, Handle) override { return false; }
  std::optional<std::uint64_t> SizeOf(Handle) override { return std::nullopt; }
  std::uint64_t Milliseconds() override { return 0; }
  unsigned Processors() override { return 1; }
  std::optional<std::string> Variable(const std::string&) override {
    return std::nullopt;
  }
  void WriteStdError(const char*, std::size_t) override {}
  recodex::PathKind KindOf(const std::string&) override {
    return recodex::PathKind::kOther;
  }
  std::string RealPath(const std::string& path) override { return path; }
  recodex::IoCode ListFolder(const std::string&,
                             std::vector<recodex::FolderEntry>*) override {
    return recodex::kErrorAccessDenied;
  }

  std::string written;

 private:
  std::string data_;
  std::string sizes_;
  std::size_t pos_ = 0;
  std::size_t reads_ = 0;
};

}  // namespace

// The input: a byte for the conversion, scan and line ends, the read and write
// block sizes, the room past the write block, the length of the read sizes at
// the end; then the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 5) return 0;
  const Conversion conversion = recodex::fuzz::PickConversion(data[0]);
  const recodex::Scan scan = recodex::fuzz::PickScan(data[0]);
  const recodex::LineEnds ends = recodex::fuzz::PickEnds(data[0]);
  const std::size_t in_block = 1 + data[1] % 64;
  const std::size_t out_block = 1 + data[2] % 64;
  const std::size_t spare = data[3];  // the file keeps at least kLeastRoom
  const std::string rest(reinterpret_cast<const char*>(data) + 5, size - 5);
  const std::size_t split = std::min<std::size_t>(data[4], rest.size());
  const std::string input = rest.substr(0, rest.size() - split);
  const std::string read_sizes = rest.substr(input.size());

  MemoryOs os(input, read_sizes);
  {
    recodex::SourceFile in_file(os, {}, in_block);
    recodex::DestinationFile out_file(os, {}, out_block, spare);
    if (in_file.OpenRead("memory").failed() ||
        out_file.OpenWrite("out").failed()) {
      std::abort();
    }
    // The reference recodes from Windows-1252 to ISO-8859-1.
    recodex::LineReencoder reencoder(conversion, recodex::Windows1252(),
                                     conversion == Conversion::kRecode
                                         ? recodex::Iso88591()
                                         : recodex::Windows1252(),
                                     nullptr, scan, ends);
    recodex::CopyText(in_file, out_file, reencoder);
    if (out_file.Close().failed()) std::abort();
  }
  if (os.written != recodex::reference::ConvertLines(
                        conversion, input, recodex::Windows1252(), ends)) {
    std::abort();
  }
  return 0;
}
