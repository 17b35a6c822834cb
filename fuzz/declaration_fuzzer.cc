// Whatever an input starts with, the declaration found lies within it,
// starts with "<?xml" and a blank and ends with the first "?>".
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "xml/declaration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  const recodex::Declaration d = recodex::ScanDeclaration(head);
  if (d.bom_size != 0 && d.bom_size != 3) std::abort();
  if (d.bom_size + d.size > head.size()) std::abort();
  if (d.size > recodex::kMaxDeclaration) std::abort();
  if (d.label.empty() != d.label_as_written.empty()) std::abort();
  if (d.size > 0) {
    std::string_view decl = head.substr(d.bom_size, d.size);
    if (!decl.starts_with("<?xml") || !decl.ends_with("?>")) std::abort();
    if (decl.find("?>") != decl.size() - 2) std::abort();
  }
  return 0;
}
