#include "resources/string_table.h"

namespace recodex {
namespace {

struct Entry {
  int id;
  const char* text;
};

constexpr Entry kEntries[] = {
#define RECODEX_STRING(id, text) {id, text},
#include "resources/string_table.inc"
#undef RECODEX_STRING
};

}  // namespace

const char* LoadStringEntry(int id) {
  for (const Entry& e : kEntries) {
    if (e.id == id) return e.text;
  }
  return nullptr;
}

}  // namespace recodex
