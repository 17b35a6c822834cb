// The string table from the executable's resources (resources/strings.rc).
#include "platform/win32/windows_api.h"
#include "resources/string_table.h"

namespace recodex {

const char* LoadStringEntry(StringId id) {
  // One buffer per entry, so a text stays valid while another is loaded;
  // the ids in use differ in their low five bits.
  static char buffers[32][256];
  const int slot = id & 31;
  int n = LoadStringA(GetModuleHandleA(nullptr), static_cast<UINT>(id),
                      buffers[slot], sizeof buffers[slot]);
  return n > 0 ? buffers[slot] : nullptr;
}

}  // namespace recodex
