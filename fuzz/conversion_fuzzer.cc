// The whole program on an arbitrary Latin1 input: converted to UTF-8 and
// back to Windows-1252, the file holds exactly the input's lines, whatever
// bytes they hold (but the five that Windows-1252 leaves undefined); an
// input with text after its end-of-file byte is refused. One whose bytes
// happen to be all UTF-8 may be refused as mislabelled, leaving nothing,
// and --from then reads it as its label says. The same bytes under a
// UTF-8 label, decoded to Windows-1252, are refused where they are not
// UTF-8, leaving nothing. (No "<?xml" in the text: a declaration out of its
// place is refused.)
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/program.h"
#include "platform/os.h"
#include "tests/reference.h"

namespace {

std::string Folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/recodex-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    // The printed settings would flood the fuzzer's output.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    return std::string(name);
  }();
  return folder;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  // Windows-1252 leaves five bytes undefined: they are characters it can't
  // write back, which the run may refuse where no reference can stand.
  for (char& c : body) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) c = '?';
  }
  // A second declaration makes a source no parser reads, which is refused.
  for (std::size_t at; (at = body.find("<?xml")) != std::string::npos;) {
    body[at + 4] = 'L';
  }
  const std::string latin_decl =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  const std::string in = Folder() + "/in.xml", mid = Folder() + "/mid.xml",
                    out = Folder() + "/out.xml";
  {
    std::ofstream file(in, std::ios::binary | std::ios::trunc);
    file << latin_decl << "\n" << body;
  }
  if (recodex::reference::TextAfterSub(body)) {
    // Refused, and nothing left behind.
    unlink(mid.c_str());
    if (recodex::RunProgram({in, "--output", mid}, recodex::SystemOs()) != 1)
      std::abort();
    if (access(mid.c_str(), F_OK) == 0) std::abort();
    return 0;
  }
  {
    // A text that holds bytes that are not UTF-8 before its end is refused,
    // to a file (which is left unmade) and to a stream; one that is
    // converts, but for a character that stands where no reference can.
    const std::string labelled = Folder() + "/utf8.xml";
    {
      std::ofstream file(labelled, std::ios::binary | std::ios::trunc);
      file << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" << body;
    }
    const bool utf8 =
        recodex::reference::IsUtf8(body.substr(0, body.find('\x1A')));
    unlink(out.c_str());
    const int code = recodex::RunProgram(
        {labelled, "--output", out, "-t", "windows-1252", "-q"},
        recodex::SystemOs());
    if (!utf8 && (code != 1 || access(out.c_str(), F_OK) == 0)) std::abort();
    if (utf8 && code == 0 && access(out.c_str(), F_OK) != 0) std::abort();
    if (!utf8 && recodex::RunProgram(
                     {labelled, "--output", "-", "-t", "windows-1252", "-q"},
                     recodex::SystemOs()) != 1) {
      std::abort();
    }
  }
  unlink(mid.c_str());
  if (recodex::RunProgram({in, "--output", mid}, recodex::SystemOs()) != 0) {
    bool high = false;
    for (char c : body) high |= static_cast<unsigned char>(c) >= 0x80;
    if (!high || access(mid.c_str(), F_OK) == 0) std::abort();
    if (recodex::RunProgram({in, "--output", mid, "--from", "iso-8859-1"},
                            recodex::SystemOs()) != 0) {
      std::abort();
    }
  }
  if (recodex::RunProgram({mid, "--output", out, "--toformat", "windows-1252"},
                          recodex::SystemOs()) != 0) {
    std::abort();
  }
  std::string expected =
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n";
  for (const std::string& line : recodex::reference::Lines(body)) {
    expected += line + "\r\n";
  }
  if (ReadAll(out) != expected) std::abort();
  return 0;
}
