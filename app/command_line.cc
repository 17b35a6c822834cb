#include "app/command_line.h"

#include <tuple>

#include "encoding/ascii.h"
#include "encoding/encodings.h"
#include "platform/os.h"

namespace recodex {
namespace {

constexpr std::string_view kOutputOption = "--output";
constexpr std::string_view kToFormatOption = "--toformat";
constexpr std::string_view kEolOption = "--eol";
constexpr std::string_view kQuietOption = "--quiet";
constexpr std::string_view kInPlaceOption = "--in-place";
constexpr std::string_view kCheckOption = "--check";
constexpr std::string_view kShortOutput = "-o";
constexpr std::string_view kShortToFormat = "-t";
constexpr std::string_view kShortQuiet = "-q";
constexpr std::string_view kShortInPlace = "-i";

// An option that takes a value, and where the value stands.
enum class Valued { kNone, kOutput, kToFormat, kEol };

Valued ValuedOption(const std::string& param, bool* inline_value) {
  const std::string lower = AsciiLower(param);
  for (const auto& [word, short_word, option] :
       {std::tuple{kOutputOption, kShortOutput, Valued::kOutput},
        std::tuple{kToFormatOption, kShortToFormat, Valued::kToFormat},
        std::tuple{kEolOption, std::string_view(), Valued::kEol}}) {
    if (!short_word.empty() && param == short_word) {
      *inline_value = false;
      return option;
    }
    if (lower.starts_with(word)) {
      *inline_value = lower.size() > word.size() && lower[word.size()] == '=';
      return option;
    }
  }
  return Valued::kNone;
}

bool IsOptionWord(const std::string& param) {
  bool inline_value;
  return ValuedOption(param, &inline_value) != Valued::kNone && !inline_value;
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

std::optional<Encoding> ParseTargetEncoding(std::string_view value) {
  const EncodingInfo* target = EncodingNamed(value);
  if (target == nullptr) return std::nullopt;
  return target->encoding;
}

std::optional<LineEnds> ParseLineEnds(std::string_view value) {
  if (value == "crlf") return LineEnds::kCrLf;
  if (value == "lf") return LineEnds::kLf;
  if (value == "keep") return LineEnds::kKeep;
  return std::nullopt;
}

std::string_view EncodingName(Encoding encoding) {
  return InfoOf(encoding).name;
}

Settings ReadSettings(const std::vector<std::string>& params) {
  Settings settings;
  const bool fold_paths = PathsIgnoreCase();
  for (std::size_t k = 0; k < params.size();) {
    const std::string& param = params[k];
    bool inline_value = false;
    const Valued option = ValuedOption(param, &inline_value);
    if (option != Valued::kNone) {
      std::string_view value;
      if (inline_value) {
        value = std::string_view(param).substr(param.find('=') + 1);
        k += 1;
      } else {
        if (k + 1 < params.size()) value = params[k + 1];
        k += 2;
      }
      if (option == Valued::kOutput) {
        settings.dest_file = CleanParam(value, fold_paths);
        settings.output_given = true;
        continue;
      }
      const std::string name = CleanParam(value, true);
      if (option == Valued::kEol) {
        const std::optional<LineEnds> ends =
            name.empty() ? LineEnds::kCrLf : ParseLineEnds(name);
        settings.line_ends = ends.value_or(LineEnds::kCrLf);
        settings.unknown_line_ends = ends ? "" : name;
        continue;
      }
      const std::optional<Encoding> target =
          name.empty() ? Encoding::kUtf8 : ParseTargetEncoding(name);
      settings.to_format = target.value_or(Encoding::kUtf8);
      settings.unknown_target = target ? "" : name;
      continue;
    }
    const std::string word = AsciiLower(param);
    if (word == kQuietOption || param == kShortQuiet) {
      settings.quiet = true;
    } else if (word == kInPlaceOption || param == kShortInPlace) {
      settings.in_place = true;
    } else if (word == kCheckOption) {
      settings.check = true;
    } else {
      settings.source_file = CleanParam(param, fold_paths);
      settings.sources.push_back(settings.source_file);
    }
    k += 1;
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
    if (word == "--help" || params[k] == "-h") return Request::kHelp;
    if (word == "--version" || params[k] == "-V") return Request::kVersion;
  }
  return Request::kNone;
}

}  // namespace recodex
