// Plain reference versions of the program's rules, for the fuzz targets to
// compare the fast ones against.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace recodex::reference {

// The lines of an input: LF, CR LF and a lone CR end a line; SUB ends the
// input; a last line without a break counts when it is not empty.
inline std::vector<std::string> Lines(const std::string& input) {
  std::vector<std::string> lines;
  std::string line;
  const std::size_t end = std::min(input.find('\x1A'), input.size());
  for (std::size_t i = 0; i < end;) {
    char c = input[i++];
    if (c == '\n' || c == '\r') {
      if (c == '\r' && i < end && input[i] == '\n') ++i;
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace recodex::reference
