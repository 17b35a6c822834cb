/*
 * Expands string_table.inc into a constant array, which lookups scan from the start by id.
 */
#include "resources/string_table.h"

namespace recodex {
namespace {

struct Entry {
  StringId id;
  const char* text;
};

constexpr Entry kEntries[] = {
#define RECODEX_STRING(name, id, text) {name, text},
#include "resources/string_table.inc"
#undef RECODEX_STRING
};

}  // namespace

const char* LoadStringEntry(StringId id) {
  for (const Entry& e : kEntries) {
    // Where two entries share an id, the first listed wins.
    if (e.id == id) return e.text;
  }
  return nullptr;
}

}  // namespace recodex
