#include "app/command_line.h"

#include "encoding/ascii.h"
#include "encoding/encodings.h"
#include "platform/os.h"

namespace recodex {
namespace {

constexpr std::string_view kOutputOption = "--output";
constexpr std::string_view kToFormatOption = "--toformat";
constexpr std::string_view kQuietOption = "--quiet";

bool IsOptionWord(const std::string& param) {
  std::string lower = AsciiLower(param);
  return lower.starts_with(kOutputOption) || lower.starts_with(kToFormatOption);
}

}  // namespace

// Bytes are stepped one at a time: a trail byte of a double-byte code page
// is never a blank, a control byte or a double quote, so this splits as
// stepping by characters would.
std::vector<std::string> SplitParams(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  std::vector<std::string> params;
  std::size_t i = 0;
  auto at = [&](std::size_t k) -> unsigned char {
    return k < line.size() ? static_cast<unsigned char>(line[k]) : 0;
  };
  for (;;) {
    for (;;) {
      if (at(i) >= 1 && at(i) <= 32) {
        ++i;
      } else if (at(i) == '"' && at(i + 1) == '"') {
        i += 2;
      } else {
        break;
      }
    }
    if (i >= line.size()) break;
    std::string param;
    while (at(i) > 32) {
      if (at(i) == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') param += line[i++];
        if (i < line.size()) ++i;  // the closing quote
      } else {
        param += line[i++];
      }
    }
    params.push_back(std::move(param));
  }
  return params;
}

std::vector<std::string> ProgramParams(int argc, char** argv) {
  std::vector<std::string> params;
  if (std::optional<std::string> line = WholeCommandLine()) {
    params = SplitParams(*line);
    if (!params.empty()) params.erase(params.begin());
    return params;
  }
  for (int k = 1; k < argc; ++k) {
    // The split of a whole command line never gives an empty parameter.
    if (argv[k][0] != '\0') params.emplace_back(argv[k]);
  }
  return params;
}

std::string CleanParam(std::string_view value, bool fold_case) {
  std::string clean = fold_case ? AsciiLower(value) : std::string(value);
  if (clean.starts_with('\'')) clean.erase(0, 1);
  if (clean.ends_with('\'')) clean.pop_back();
  return clean;
}

Encoding ParseTargetEncoding(std::string_view value) {
  const EncodingInfo* target = TargetNamed(value);
  return target != nullptr ? target->encoding : Encoding::kUtf8;
}

std::string_view EncodingName(Encoding encoding) {
  return InfoOf(encoding).name;
}

Settings ReadSettings(const std::vector<std::string>& params) {
  Settings settings;
  const bool fold_paths = PathsIgnoreCase();
  auto value_after = [&](std::size_t k) -> std::string_view {
    return k + 1 < params.size() ? std::string_view(params[k + 1]) : "";
  };
  for (std::size_t k = 0; k < params.size();) {
    std::string word = AsciiLower(params[k]);
    if (word.starts_with(kOutputOption)) {
      settings.dest_file = CleanParam(value_after(k), fold_paths);
      k += 2;
    } else if (word.starts_with(kToFormatOption)) {
      settings.to_format =
          ParseTargetEncoding(CleanParam(value_after(k), true));
      k += 2;
    } else if (word == kQuietOption) {
      settings.quiet = true;
      k += 1;
    } else {
      settings.source_file = CleanParam(params[k], fold_paths);
      k += 1;
    }
  }
  return settings;
}

Request FindRequest(const std::vector<std::string>& params) {
  for (std::size_t k = 0; k < params.size(); ++k) {
    if (IsOptionWord(params[k])) {
      ++k;  // its value is never a request
      continue;
    }
    std::string word = AsciiLower(params[k]);
    if (word == "--help") return Request::kHelp;
    if (word == "--version") return Request::kVersion;
  }
  return Request::kNone;
}

}  // namespace recodex
