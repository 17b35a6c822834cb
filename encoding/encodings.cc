#include "encoding/encodings.h"

#include <algorithm>

namespace recodex {
namespace {

// A target is chosen by the names its sources are labelled with.
constexpr std::string_view kUtf8Names[] = {"utf-8", "utf8"};
constexpr std::string_view kLatin1Names[] = {
    "latin1",    "l1",         "latin-1", "iso-8859-1",
    "iso8859-1", "iso_8859-1", "cp819",   "ibm819"};
constexpr std::string_view kWindows1252Names[] = {"windows-1252", "cp1252",
                                                  "x-cp1252"};
constexpr std::string_view kAsciiNames[] = {"ascii", "us-ascii"};

constexpr EncodingInfo kRows[] = {
    {Encoding::kUtf8, "utf-8", "UTF-8", kUtf8Names, Encoding::kUtf8, nullptr},
    {Encoding::kLatin1, "latin1", "ISO-8859-1", kLatin1Names,
     Encoding::kWindows1252, &Iso88591Target},
    {Encoding::kWindows1252, "windows-1252", "windows-1252", kWindows1252Names,
     Encoding::kWindows1252, &Windows1252Target},
    // US-ASCII is a subset of ISO-8859-1, and its files are read the same
    // way.
    {Encoding::kAscii, "ascii", "US-ASCII", kAsciiNames, Encoding::kWindows1252,
     &Ascii},
};

}  // namespace

std::span<const EncodingInfo> Encodings() { return kRows; }

const EncodingInfo& InfoOf(Encoding encoding) {
  for (const EncodingInfo& row : kRows) {
    if (row.encoding == encoding) return row;
  }
  return kRows[0];
}

const EncodingInfo* EncodingNamed(std::string_view name) {
  for (const EncodingInfo& row : kRows) {
    if (std::find(row.names.begin(), row.names.end(), name) !=
        row.names.end()) {
      return &row;
    }
  }
  return nullptr;
}

}  // namespace recodex
