#include "app/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <span>

#include "encoding/ascii.h"
#include "encoding/encodings.h"
#include "platform/os.h"
#include "resources/options.h"
#include "xml/declaration.h"

namespace recodex {
namespace {

// getopt_long's value for the option at `k` of the table: past every value
// that a short option's character can have.
constexpr int kLongValue = 0x100;

// What getopt_long is given for the table: its long options (their words
// without "--"), and its short ones, each with ":" where it takes a value.
// "+" parses in order, so that the operands between the options are taken
// here; ":" reports a missing value as ':'.
struct GetoptTable {
  GetoptTable() {
    names.reserve(std::size(kOptions));
    for (std::size_t k = 0; k < std::size(kOptions); ++k) {
      const OptionSpec& option = kOptions[k];
      names.emplace_back(option.long_name.substr(2));
      if (!option.short_name.empty()) {
        shorts += option.short_name[1];
        if (option.value != ValueKind::kNone) shorts += ':';
      }
    }
    for (std::size_t k = 0; k < std::size(kOptions); ++k) {
      longs.push_back({names[k].c_str(),
                       kOptions[k].value != ValueKind::kNone ? required_argument
                                                             : no_argument,
                       nullptr, kLongValue + static_cast<int>(k)});
    }
    longs.push_back({nullptr, 0, nullptr, 0});
  }
  std::vector<std::string> names;
  std::vector<option> longs;
  std::string shorts = "+:";
};

const GetoptTable& Getopt() {
  static const GetoptTable table;
  return table;
}

// getopt_long keeps its place in globals: forgotten before each command
// line, so that one is read whole from its start.
void ResetGetopt() {
  char name[] = "recodex";
  char* argv[] = {name, nullptr};
  optind = 0;
  opterr = 0;
  static_cast<void>(getopt_long(1, argv, Getopt().shorts.c_str(),
                                Getopt().longs.data(), nullptr));
  optind = 1;
}

const OptionSpec* ShortOption(char c) {
  for (const OptionSpec& option : kOptions) {
    if (option.short_name.size() == 2 && option.short_name[1] == c) {
      return &option;
    }
  }
  return nullptr;
}

// The edits that make `a` into `b`: characters put in, left out or changed.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The option that `word` (an option's word as given, without its value)
// was probably meant for: one that users of other tools type for it, else
// the nearest name, where it is near enough; empty when none is.
std::string NearestOption(std::string_view word) {
  const std::string lower = AsciiLower(word);
  std::string_view nearest;
  std::size_t best = SIZE_MAX;
  for (const OptionSpec& option : kOptions) {
    for (std::string_view typed : option.typed_for_it) {
      if (lower == typed) return std::string(option.long_name);
    }
    // A short word is one edit from every other: only one that differs
    // from it by case is near.
    if (word.size() == 2) {
      if (option.short_name.size() == 2 && option.short_name != word &&
          AsciiLower(option.short_name) == lower) {
        return std::string(option.short_name);
      }
      continue;
    }
    const std::string_view name = option.long_name;
    const std::size_t distance = EditDistance(lower, name);
    if (distance < best) {
      best = distance;
      nearest = name;
    }
  }
  const bool near = best <= 2 || best * 3 <= word.size();
  return near ? std::string(nearest) : std::string();
}

// Records the first slip of the command line.
void NoteSlip(Settings& settings, OptionSlip::Kind kind, std::string word,
              std::string nearest = {}) {
  if (!settings.slip) {
    settings.slip = OptionSlip{kind, std::move(word), std::move(nearest)};
  }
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
  if (option.value == ValueKind::kReport) return Join(kReportNames, "|", "|");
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

std::string CleanParam(std::string_view value, bool fold_case,
                       bool take_apostrophes) {
  std::string clean = fold_case ? AsciiLower(value) : std::string(value);
  if (!take_apostrophes) return clean;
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

std::optional<unsigned> ParseJobs(std::string_view value) {
  unsigned count = 0;
  if (value.empty() || value.size() > 4) return std::nullopt;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + static_cast<unsigned>(c - '0');
  }
  if (count == 0 || count > kMostJobs) return std::nullopt;
  return count;
}

std::string KnownLineEnds() { return Join(kLineEndsNames, ", ", " and "); }

std::string_view EncodingName(Encoding encoding) {
  return InfoOf(encoding).name;
}

namespace {

// What the option `option` sets, with `value` as given.
void Apply(Settings& settings, const OptionSpec& option, std::string_view value,
           bool fold_paths, bool take_apostrophes) {
  switch (option.id) {
    case OptionId::kOutput:
      settings.dest_file = CleanParam(value, fold_paths, take_apostrophes);
      settings.output_given = true;
      break;
    case OptionId::kToFormat: {
      const std::string name = CleanParam(value, true, take_apostrophes);
      const std::optional<Encoding> target =
          name.empty() ? Encoding::kUtf8 : ParseTargetEncoding(name);
      settings.to_format = target.value_or(Encoding::kUtf8);
      settings.unknown_target = target ? "" : name;
      break;
    }
    case OptionId::kFrom: {
      const std::string name = CleanParam(value, true, take_apostrophes);
      const bool known = name == kFromAuto || IsEncodingName(name);
      settings.from = known ? name : "";
      settings.unknown_from.reset();
      if (!known) settings.unknown_from = name;
      break;
    }
    case OptionId::kEol: {
      const std::string name = CleanParam(value, true, take_apostrophes);
      const std::optional<LineEnds> ends =
          name.empty() ? LineEnds::kCrLf : ParseLineEnds(name);
      settings.line_ends = ends.value_or(LineEnds::kCrLf);
      settings.unknown_line_ends = ends ? "" : name;
      break;
    }
    case OptionId::kBom:
      settings.bom = true;
      break;
    case OptionId::kFixDoubleEncoding:
      settings.fix_double_encoding = true;
      break;
    case OptionId::kQuiet:
      settings.quiet = true;
      break;
    case OptionId::kInPlace:
      settings.in_place = true;
      break;
    case OptionId::kCheck:
      settings.check = true;
      break;
    case OptionId::kRecursive:
      settings.recursive = true;
      break;
    case OptionId::kInclude:
      settings.include.push_back(CleanParam(value, false, take_apostrophes));
      break;
    case OptionId::kFiles0From:
      settings.files0_from = CleanParam(value, fold_paths, take_apostrophes);
      break;
    case OptionId::kJobs: {
      const std::string count = CleanParam(value, false, take_apostrophes);
      settings.jobs = ParseJobs(count);
      settings.unknown_jobs.reset();
      if (!settings.jobs) settings.unknown_jobs = count;
      break;
    }
    case OptionId::kReport: {
      const std::string name = CleanParam(value, true, take_apostrophes);
      settings.report = name == kReportNames[0];
      settings.unknown_report.reset();
      if (!settings.report) settings.unknown_report = name;
      break;
    }
    case OptionId::kHelp:
      if (settings.request == Request::kNone) settings.request = Request::kHelp;
      break;
    case OptionId::kVersion:
      if (settings.request == Request::kNone) {
        settings.request = Request::kVersion;
      }
      break;
  }
}

// What getopt_long could not take, judged from the word itself: a long word
// that names no option or more than one, a flag given a value, a short
// option no option has; a valued option at the end takes an empty value.
void TakeMistake(Settings& settings, const std::string& word, int short_char,
                 bool fold_paths, bool take_apostrophes) {
  if (!word.starts_with("--")) {
    const OptionSpec* option = ShortOption(static_cast<char>(short_char));
    if (option != nullptr) {  // a value missing at the end
      Apply(settings, *option, "", fold_paths, take_apostrophes);
      return;
    }
    // A word with a dot or a slash is more likely a file's name.
    if (word.find_first_of("./") != std::string::npos) {
      NoteSlip(settings, OptionSlip::Kind::kFileLike, word);
      return;
    }
    // A byte of a letter beyond ASCII is named by the whole word.
    if (short_char <= ' ' || short_char > '~') {
      NoteSlip(settings, OptionSlip::Kind::kUnknown, word);
      return;
    }
    const std::string name = {'-', static_cast<char>(short_char)};
    NoteSlip(settings, OptionSlip::Kind::kUnknown, name, NearestOption(name));
    return;
  }
  const std::size_t equals = word.find('=');
  const std::string name = word.substr(0, equals);
  if (name.size() <= 2) {  // "--=x": no word at all
    NoteSlip(settings, OptionSlip::Kind::kUnknown, name);
    return;
  }
  std::vector<const OptionSpec*> found;
  for (const OptionSpec& option : kOptions) {
    if (option.long_name == name) {
      found = {&option};
      break;
    }
    if (option.long_name.starts_with(name)) found.push_back(&option);
  }
  if (found.empty()) {
    NoteSlip(settings, OptionSlip::Kind::kUnknown, name, NearestOption(name));
  } else if (found.size() > 1) {
    std::string names;
    for (const OptionSpec* option : found) {
      if (!names.empty()) names += ", ";
      names += option->long_name;
    }
    NoteSlip(settings, OptionSlip::Kind::kAmbiguous, name, names);
  } else if (found[0]->value == ValueKind::kNone) {
    NoteSlip(settings, OptionSlip::Kind::kTakesNoValue,
             std::string(found[0]->long_name));
  } else {  // a value missing at the end
    Apply(settings, *found[0], "", fold_paths, take_apostrophes);
  }
}

}  // namespace

Settings ReadSettings(const std::vector<std::string>& params) {
  Settings settings;
  const bool fold_paths = PathsIgnoreCase();
  const bool take_apostrophes = !ParamsComeFromTheShell();
  // getopt_long's argv: a copy of each parameter after a name, which it
  // may change (an option's long word is lower-cased when its turn comes,
  // never a value).
  std::vector<std::string> words = {"recodex"};
  words.insert(words.end(), params.begin(), params.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  auto take_source = [&](const std::string& word) {
    settings.source_file = CleanParam(word, fold_paths, take_apostrophes);
    settings.sources.push_back(settings.source_file);
  };
  const GetoptTable& table = Getopt();
  ResetGetopt();
  bool inside = false;  // within a word of short options
  while (optind < argc) {
    const int at = optind;
    std::string& word = words[at];
    if (!inside) {
      if (word == "--") {  // the end of the options
        for (int k = at + 1; k < argc; ++k) take_source(words[k]);
        break;
      }
      if (word.size() < 2 || word[0] != '-') {  // "-" is standard input
        take_source(word);
        ++optind;
        continue;
      }
      if (word.starts_with("--")) {
        const std::size_t equals = std::min(word.find('='), word.size());
        for (std::size_t k = 2; k < equals; ++k) {
          if (word[k] >= 'A' && word[k] <= 'Z') word[k] += 'a' - 'A';
        }
      }
    }
    const int c = getopt_long(argc, argv.data(), table.shorts.c_str(),
                              table.longs.data(), nullptr);
    inside = optind == at;
    if (c == -1) break;
    if (c == '?' || c == ':') {
      TakeMistake(settings, word, optopt, fold_paths, take_apostrophes);
      continue;
    }
    const bool is_long = c >= kLongValue;
    const OptionSpec& option =
        is_long ? kOptions[c - kLongValue] : *ShortOption(static_cast<char>(c));
    std::string_view value = optarg != nullptr ? optarg : "";
    // "-o=file" is file, as "--output=file" is: its "=" in the same word.
    const bool attached = optarg != nullptr && optarg > word.data() &&
                          optarg < word.data() + word.size();
    if (!is_long && attached && value.starts_with('=')) value.remove_prefix(1);
    Apply(settings, option, value, fold_paths, take_apostrophes);
  }
  return settings;
}

Request FindRequest(const std::vector<std::string>& params) {
  return ReadSettings(params).request;
}

std::vector<std::string> SynopsisLines() {
  std::vector<std::string> lines;
  for (const FormSpec& form : kForms) {
    std::string line = "recodex ";
    line += form.needs;
    for (const OptionSpec& option : kOptions) {
      if ((option.forms & form.form) == 0) continue;
      line += " [";
      if (!option.short_name.empty()) {
        line += option.short_name;
        line += '|';
      }
      line += option.long_name;
      if (option.value != ValueKind::kNone) {
        line += ' ';
        line += ValueName(option);
      }
      line += ']';
    }
    lines.push_back(std::move(line));
  }
  return lines;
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
