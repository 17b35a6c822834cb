#include "app/command_line.h"

#include <iterator>
#include <span>

#include "encoding/ascii.h"
#include "encoding/encodings.h"
#include "platform/os.h"
#include "resources/options.h"

namespace recodex {
namespace {

// The option that `param` is, if any, and whether its value follows "="
// in it: a word that begins with a valued option's word (any case) or is
// its short word; a flag's word (any case) or its short word.
const OptionSpec* OptionOf(const std::string& param, bool* inline_value) {
  const std::string lower = AsciiLower(param);
  *inline_value = false;
  for (const OptionSpec& option : kOptions) {
    if (option.value == ValueKind::kNone) continue;
    if (!option.short_name.empty() && param == option.short_name) {
      return &option;
    }
    if (lower.starts_with(option.long_name)) {
      const std::size_t word = option.long_name.size();
      *inline_value = lower.size() > word && lower[word] == '=';
      return &option;
    }
  }
  for (const OptionSpec& option : kOptions) {
    if (option.value != ValueKind::kNone) continue;
    if (lower == option.long_name ||
        (!option.short_name.empty() && param == option.short_name)) {
      return &option;
    }
  }
  return nullptr;
}

// "a|b|c", or "a, b and c" with `last` " and ".
std::string Join(std::span<const std::string_view> names,
                 std::string_view separator, std::string_view last) {
  std::string text;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) text += k + 1 == names.size() ? last : separator;
    text += names[k];
  }
  return text;
}

// The name of an option's value in the help.
std::string ValueName(const OptionSpec& option) {
  if (option.value == ValueKind::kLineEnds) {
    return Join(kLineEndsNames, "|", "|");
  }
  return std::string(option.value_name);
}

// A row of the help: its names, then its lines, after the names on the same
// line where one line says it all and the names leave room.
void AddHelpRow(std::vector<std::string>& lines, const std::string& names,
                std::span<const std::string_view> help) {
  constexpr std::size_t kColumn = 18;
  const std::string row = "  " + names;
  if (help.size() == 1 && row.size() < kColumn) {
    lines.push_back(row + std::string(kColumn - row.size(), ' ') +
                    std::string(help[0]));
    return;
  }
  lines.push_back(row);
  for (std::string_view line : help) {
    lines.push_back("        " + std::string(line));
  }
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
  for (std::size_t k = 0; k < std::size(kLineEndsNames); ++k) {
    if (value == kLineEndsNames[k]) return static_cast<LineEnds>(k);
  }
  return std::nullopt;
}

std::string KnownLineEnds() { return Join(kLineEndsNames, ", ", " and "); }

std::string_view EncodingName(Encoding encoding) {
  return InfoOf(encoding).name;
}

Settings ReadSettings(const std::vector<std::string>& params) {
  Settings settings;
  const bool fold_paths = PathsIgnoreCase();
  for (std::size_t k = 0; k < params.size();) {
    const std::string& param = params[k];
    bool inline_value = false;
    const OptionSpec* option = OptionOf(param, &inline_value);
    if (option == nullptr) {
      settings.source_file = CleanParam(param, fold_paths);
      settings.sources.push_back(settings.source_file);
      k += 1;
      continue;
    }
    std::string_view value;
    if (option->value == ValueKind::kNone) {
      k += 1;
    } else if (inline_value) {
      value = std::string_view(param).substr(param.find('=') + 1);
      k += 1;
    } else {
      if (k + 1 < params.size()) value = params[k + 1];
      k += 2;
    }
    switch (option->id) {
      case OptionId::kOutput:
        settings.dest_file = CleanParam(value, fold_paths);
        settings.output_given = true;
        break;
      case OptionId::kToFormat: {
        const std::string name = CleanParam(value, true);
        const std::optional<Encoding> target =
            name.empty() ? Encoding::kUtf8 : ParseTargetEncoding(name);
        settings.to_format = target.value_or(Encoding::kUtf8);
        settings.unknown_target = target ? "" : name;
        break;
      }
      case OptionId::kEol: {
        const std::string name = CleanParam(value, true);
        const std::optional<LineEnds> ends =
            name.empty() ? LineEnds::kCrLf : ParseLineEnds(name);
        settings.line_ends = ends.value_or(LineEnds::kCrLf);
        settings.unknown_line_ends = ends ? "" : name;
        break;
      }
      case OptionId::kQuiet:
        settings.quiet = true;
        break;
      case OptionId::kInPlace:
        settings.in_place = true;
        break;
      case OptionId::kCheck:
        settings.check = true;
        break;
      case OptionId::kHelp:  // a request, which FindRequest finds
      case OptionId::kVersion:
        break;
    }
  }
  return settings;
}

Request FindRequest(const std::vector<std::string>& params) {
  for (std::size_t k = 0; k < params.size(); ++k) {
    bool inline_value = false;
    const OptionSpec* option = OptionOf(params[k], &inline_value);
    if (option == nullptr) continue;
    if (option->value != ValueKind::kNone && !inline_value) {
      ++k;  // its value is never a request
      continue;
    }
    if (option->id == OptionId::kHelp) return Request::kHelp;
    if (option->id == OptionId::kVersion) return Request::kVersion;
  }
  return Request::kNone;
}

std::vector<std::string> OptionHelpLines() {
  std::vector<std::string> lines = {"", std::string(kOptionsHeading)};
  for (const OptionSpec& option : kOptions) {
    std::string names;
    if (!option.short_name.empty()) {
      names = std::string(option.short_name) + ", ";
    }
    names += option.long_name;
    if (option.value != ValueKind::kNone) {
      const std::string value = ValueName(option);
      names += " ";
      names += value;
      names += ", ";
      names += option.long_name;
      names += "=";
      names += value;
    }
    if (!option.operands.empty()) {
      names += " " + std::string(option.operands);
    }
    AddHelpRow(lines, names, option.help);
    if (option.value != ValueKind::kTarget) continue;
    // Every target, each with the other names it goes by.
    for (const EncodingInfo& row : Encodings()) {
      std::string line = "          " + std::string(row.name);
      std::string others;
      for (std::string_view name : row.names) {
        if (name == row.name) continue;
        others += others.empty() ? " (" : ", ";
        others += name;
      }
      if (!others.empty()) line += others + ")";
      lines.push_back(std::move(line));
    }
  }
  for (const OperandSpec& operand : kOperands) {
    AddHelpRow(lines, std::string(operand.name), operand.help);
  }
  return lines;
}

}  // namespace recodex
