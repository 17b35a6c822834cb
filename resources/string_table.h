// Entries of the program's string table, by name.
#pragma once

namespace recodex {

enum StringId : int {
#define RECODEX_STRING(name, id, text) name = (id),
#include "resources/string_table.inc"
#undef RECODEX_STRING
};

/// The text of entry `id`, or nullptr when the table has none.
const char* LoadStringEntry(StringId id);

}  // namespace recodex
