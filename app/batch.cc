#include "app/batch.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/check.h"
#include "app/conversion.h"
#include "app/outcome.h"
#include "app/program.h"
#include "encoding/ascii.h"
#include "failure/failure.h"
#include "failure/format.h"
#include "failure/report.h"
#include "platform/os.h"
#include "resources/messages.h"
#include "textfile/console.h"
#include "textfile/source_file.h"

namespace recodex {
namespace {

// Why `source` is not taken at all; none when it is.
std::optional<MessageId> Unfit(Os& os, const std::string& source,
                               bool in_place) {
  if (source == kStandardStream) {
    if (in_place) return MessageId::kStdInputInPlace;
    return std::nullopt;
  }
  switch (os.KindOf(source)) {
    case PathKind::kNothing:
      return MessageId::kMissingSource;
    case PathKind::kFolder:
      return MessageId::kFolder;
    case PathKind::kRegular:
    case PathKind::kOther:
      break;
  }
  return std::nullopt;
}

// Whether `name` ends in ".xml", in any case, after something.
bool IsXmlName(std::string_view name) {
  return name.size() > 4 && AsciiLower(name.substr(name.size() - 4)) == ".xml";
}

}  // namespace

bool GlobMatches(std::string_view pattern_as_given,
                 std::string_view name_as_given) {
  // Both in one case where the system's names ignore it.
  const bool fold = PathsIgnoreCase();
  const std::string folded_pattern =
      fold ? AsciiLower(pattern_as_given) : std::string();
  const std::string folded_name =
      fold ? AsciiLower(name_as_given) : std::string();
  const std::string_view pattern = fold ? folded_pattern : pattern_as_given;
  const std::string_view name = fold ? folded_name : name_as_given;
  // The length of the UTF-8 character at `at`, so that "?" takes it whole.
  auto length = [](std::string_view s, std::size_t at) {
    std::size_t n = 1;
    while (at + n < s.size() &&
           (static_cast<unsigned char>(s[at + n]) & 0xC0) == 0x80) {
      ++n;
    }
    return n;
  };
  std::size_t p = 0, n = 0;
  // Where the last "*" stands, and the name's place it has taken up to.
  std::size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
      continue;
    }
    if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += length(name, n);
      continue;
    }
    if (p < pattern.size() && pattern[p] == '[') {
      const std::size_t close = pattern.find(']', p + 2);
      if (close != std::string_view::npos) {
        const bool negated = pattern[p + 1] == '!';
        bool in = false;
        for (std::size_t k = p + 1 + negated; k < close; ++k) {
          if (k + 2 < close && pattern[k + 1] == '-') {
            in |= name[n] >= pattern[k] && name[n] <= pattern[k + 2];
            k += 2;
          } else {
            in |= pattern[k] == name[n];
          }
        }
        if (in != negated) {
          p = close + 1;
          ++n;
          continue;
        }
      } else if (name[n] == '[') {
        ++p;
        ++n;
        continue;
      }
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
      continue;
    }
    // No match here: the last "*" takes one character more.
    if (star == std::string_view::npos) return false;
    p = star + 1;
    n = star_n += length(name, star_n);
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

// The folders of other tools, which hold copies of the files, never walked.
bool IsToolsFolder(std::string_view name) {
  return name == ".git" || name == ".hg" || name == ".svn";
}

// Gives each file the batch takes to `take`, in order: each source as
// given, and with --recursive each folder among them walked in name order
// (its files named *.xml, or as --include says; links not followed but
// counted, skipped()); a folder that can't be listed to `unreadable`.
class Walk {
 public:
  Walk(Os& os, std::function<void(const std::string&)> take,
       std::function<void(const std::string&, IoCode)> unreadable)
      : os_(os), take_(std::move(take)), unreadable_(std::move(unreadable)) {}

  void Sources(const Settings& settings) {
    include_ = &settings.include;
    for (const std::string& source : settings.sources) {
      if (settings.recursive && source != kStandardStream &&
          os_.KindOf(source) == PathKind::kFolder) {
        Folder(source);
      } else {
        take_(source);
      }
    }
  }
  std::int64_t skipped() const { return skipped_; }

 private:
  void Folder(const std::string& folder) {
    std::vector<FolderEntry> entries;
    if (const IoCode code = os_.ListFolder(folder, &entries); code.failed()) {
      unreadable_(folder, code);
      return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) {
                return a.name < b.name;
              });
    const bool ends = !folder.empty() && IsPathSeparator(folder.back());
    for (const FolderEntry& entry : entries) {
      const std::string path = folder + (ends ? "" : "/") + entry.name;
      switch (entry.kind) {
        case FolderEntry::Kind::kFolder:
          if (!IsToolsFolder(entry.name)) Folder(path);
          break;
        case FolderEntry::Kind::kFile:
          if (Takes(entry.name)) take_(path);
          break;
        case FolderEntry::Kind::kLink:
          ++skipped_;
          break;
        case FolderEntry::Kind::kOther:
          break;
      }
    }
  }

  // Whether a walk takes the file `name`: by --include, else *.xml.
  bool Takes(std::string_view name) const {
    if (include_->empty()) return IsXmlName(name);
    return std::any_of(
        include_->begin(), include_->end(),
        [name](const std::string& glob) { return GlobMatches(glob, name); });
  }

  Os& os_;
  const std::vector<std::string>* include_ = nullptr;
  std::function<void(const std::string&)> take_;
  std::function<void(const std::string&, IoCode)> unreadable_;
  std::int64_t skipped_ = 0;
};

// The words of a failed file operation, for a batch's line.
std::string WordsOf(IoCode code) {
  try {
    Check(code, FileRole::kSource);
  } catch (const EInOutError& failure) {
    return FailureWords(failure);
  }
  return {};
}

// What a file of the batch that is not converted gives: the reason the
// single run's report would give, cut as the report cuts it.
std::string Reason(const Finding& refusal) {
  std::string reason = ReportText(refusal);
  if (reason.size() > Exception::kMaxMessage) {
    reason.resize(Exception::kMaxMessage);
  }
  return reason + EndMark(reason);
}

// The batch's lines on standard error: the first that fails is the run's
// failure once the files are done, which go on meanwhile.
class ErrorLines {
 public:
  explicit ErrorLines(Os& os) : console_(os, Console::Stream::kStdError) {}
  void Tell(std::string_view text, std::string_view more = {}) {
    const IoCode code = console_.WriteLine(text, more);
    if (!failure_.failed()) failure_ = code;
  }
  // Raises the first failure, after writing out what is left.
  void Finish() {
    const IoCode code = console_.WriteOut();
    Check(failure_.failed() ? failure_ : code, FileRole::kStdError);
  }

 private:
  Console console_;
  IoCode failure_;
};

}  // namespace

int ConvertEachInPlace(const Settings& settings, const RunContext& context) {
  Os& os = context.os;
  ErrorLines lines(os);
  std::int64_t converted = 0;
  std::int64_t unchanged = 0;
  std::int64_t refused = 0;
  // The settings of one file's run: not a copy of all the names.
  Settings one;
  one.to_format = settings.to_format;
  one.line_ends = settings.line_ends;
  one.bom = settings.bom;
  one.from = settings.from;
  one.quiet = true;
  auto refuse = [&](const std::string& source, const Finding& refusal) {
    ++refused;
    lines.Tell(ShownName(source) + ": ", Reason(refusal));
  };
  Walk walk(
      os,
      [&](const std::string& source) {
        std::optional<Finding> refusal;
        if (const std::optional<MessageId> unfit = Unfit(os, source, true)) {
          refusal = Finding{Severity::kError, 0, *unfit, {}};
        } else {
          one.source_file = one.dest_file = source;
          try {
            const Outcome outcome = ConvertFile(one, context);
            refusal = outcome.refusal;
            if (!refusal && outcome.unchanged) {
              ++unchanged;
              return;
            }
          } catch (const EInOutError& failure) {
            // In words: the line names the file already.
            refusal = Finding{Severity::kError,
                              0,
                              MessageId::kFailure,
                              {FailureWords(failure)}};
          } catch (const Exception& failure) {
            refusal = Finding{
                Severity::kError, 0, MessageId::kFailure, {failure.Message()}};
          }
        }
        if (!refusal) {
          ++converted;
          return;
        }
        refuse(source, *refusal);
      },
      [&](const std::string& folder, IoCode code) {
        refuse(folder,
               {Severity::kError, 0, MessageId::kFailure, {WordsOf(code)}});
      });
  walk.Sources(settings);
  if (!settings.quiet) {
    char line[96];
    std::size_t size = FormatText(line, sizeof line, kBatchSummaryFormat,
                                  {converted, unchanged, refused});
    if (walk.skipped() > 0) {
      size += FormatText(line + size, sizeof line - size, kSkippedFormat,
                         {walk.skipped()});
    }
    lines.Tell(std::string_view(line, size));
  }
  lines.Finish();
  return refused == 0 ? kExitSuccess : kExitFailure;
}

void AddListedSources(const std::string& list, const RunContext& context,
                      std::vector<std::string>* sources) {
  SourceFile file(context.os, context.files);
  Check(list == kStandardStream ? file.OpenStdInput() : file.OpenRead(list),
        FileRole::kList);
  std::string name;
  for (;;) {
    std::string_view text;
    Check(file.Unread(&text), FileRole::kList);
    if (text.empty()) break;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find('\0', at), text.size());
      name.append(text, at, end - at);
      if (end < text.size()) {
        if (!name.empty()) sources->push_back(std::move(name));
        name.clear();
      }
      at = end + 1;
    }
    file.Skip(text.size());
  }
  if (!name.empty()) sources->push_back(std::move(name));
  Check(file.Close(), FileRole::kList);
}

int CheckEach(const Settings& settings, const RunContext& context,
              Console& console) {
  Verdict worst = Verdict::kClean;
  Walk walk(
      context.os,
      [&](const std::string& source) {
        Verdict verdict = Verdict::kRefused;
        if (const std::optional<MessageId> unfit =
                Unfit(context.os, source, false)) {
          PrintFinding(console, source, {Severity::kError, 0, *unfit, {}});
        } else {
          verdict = CheckSource(settings, source, context, console);
        }
        if (verdict > worst) worst = verdict;
      },
      [&](const std::string& folder, IoCode code) {
        PrintFinding(
            console, folder,
            {Severity::kError, 0, MessageId::kFailure, {WordsOf(code)}});
        worst = Verdict::kRefused;
      });
  walk.Sources(settings);
  switch (worst) {
    case Verdict::kClean:
      return kExitSuccess;
    case Verdict::kWarned:
      return kExitWarned;
    case Verdict::kRefused:
      break;
  }
  return kExitFailure;
}

}  // namespace recodex
