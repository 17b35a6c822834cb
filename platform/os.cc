#include "platform/os.h"

namespace recodex {
namespace {

// The longest file name the systems take, in bytes (NAME_MAX) or in UTF-16
// units (Windows), which a name in bytes never has fewer of.
constexpr std::size_t kMaxName = 255;

}  // namespace

std::string_view NameOf(std::string_view path) {
  for (std::size_t i = path.size(); i-- > 0;) {
    if (IsPathSeparator(path[i])) return path.substr(i + 1);
  }
  return path;
}

std::size_t CutBetweenCharacters(std::string_view name, std::size_t size) {
  if (size >= name.size()) return name.size();
  // Back over the trail bytes to the start of the character at `size`.
  while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) {
    --size;
  }
  return size;
}

std::string UniqueTempName(const std::string& pattern, std::uint64_t unique) {
  std::size_t name_at = 0;
  for (std::size_t i = pattern.size(); i-- > 0;) {
    if (IsPathSeparator(pattern[i])) {
      name_at = i + 1;
      break;
    }
  }
  std::size_t dot = pattern.rfind('.');
  if (dot == std::string::npos || dot < name_at) dot = pattern.size();
  std::string_view stem(pattern.data() + name_at, dot - name_at);
  const std::string_view extension(pattern.data() + dot, pattern.size() - dot);
  std::string part = ".";
  for (int i = 0; i < 12; ++i, unique >>= 4) {
    part += "0123456789abcdef"[unique & 15];
  }
  const std::size_t fixed = part.size() + extension.size();
  const std::size_t room = fixed < kMaxName ? kMaxName - fixed : 0;
  if (stem.size() > room)
    stem = stem.substr(0, CutBetweenCharacters(stem, room));
  std::string name = pattern.substr(0, name_at);
  name += stem;
  name += part;
  name += extension;
  return name;
}

}  // namespace recodex
