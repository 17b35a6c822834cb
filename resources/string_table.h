// Entries of the program's string table, by identifier.
#pragma once

namespace recodex {

inline constexpr int kReportFormatId = 65511;
inline constexpr int kIoErrorFormatId = 65521;
/// The messages of codes 2, 3, 4, 5, 100, 101 and 106, in this order.
inline constexpr int kFirstIoMessageId = 65522;

/// The text of entry `id`, or nullptr when the table has none.
const char* LoadStringEntry(int id);

}  // namespace recodex
