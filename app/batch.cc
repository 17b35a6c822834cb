#include "app/batch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/check.h"
#include "app/conversion.h"
#include "app/jobs.h"
#include "app/outcome.h"
#include "app/output.h"
#include "app/program.h"
#include "app/progress.h"
#include "app/report.h"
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

// A file the batch takes, in the order it reports them: a name, or a
// folder of the walk that could not be listed.
struct Entry {
  std::string name;
  IoCode unreadable;  // failed() for such a folder
};

// The files the batch takes, in order: each source as given, and with
// --recursive each folder among them walked in name order (its files
// named *.xml, or as --include says; links not followed but counted).
class Walk {
 public:
  Walk(Os& os, const Settings& settings) : os_(os), settings_(settings) {
    for (const std::string& source : settings.sources) {
      if (settings.recursive && source != kStandardStream &&
          os_.KindOf(source) == PathKind::kFolder) {
        Folder(source);
      } else {
        entries_.push_back({source, {}});
      }
    }
  }
  const std::vector<Entry>& entries() const { return entries_; }
  std::int64_t skipped() const { return skipped_; }

 private:
  void Folder(const std::string& folder) {
    std::vector<FolderEntry> entries;
    if (const IoCode code = os_.ListFolder(folder, &entries); code.failed()) {
      entries_.push_back({folder, code});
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
          if (Takes(entry.name)) entries_.push_back({path, {}});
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
    if (settings_.include.empty()) return IsXmlName(name);
    return std::any_of(
        settings_.include.begin(), settings_.include.end(),
        [name](const std::string& glob) { return GlobMatches(glob, name); });
  }

  Os& os_;
  const Settings& settings_;
  std::vector<Entry> entries_;
  std::int64_t skipped_ = 0;
};

// The words of a failed file operation, for a batch's line.
std::string WordsOf(IoCode code, FileRole role = FileRole::kSource) {
  try {
    Check(code, role);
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

// What each file writes, held (InTurn) until its turn: the lines for
// people on `lines`, the report on standard output, and on a terminal the
// progress line. The first channel that fails is the run's failure once
// the files are done; a check stops at it (stopped()).
class BatchOutput {
 public:
  // A held text of this many bytes makes its file wait for its turn.
  static constexpr std::size_t kHold = std::size_t{1} << 20;

  BatchOutput(const Settings& settings, const RunContext& context,
              Console& lines, FileRole lines_role, std::size_t files)
      : os_(context.os),
        lines_(lines),
        lines_role_(lines_role),
        in_place_(!settings.check),
        quiet_(settings.quiet),
        files_(files),
        turns_(kHold, [this](Channel channel, std::string_view text) {
          if (progress_) progress_->Finish();
          Console& console = channel == Channel::kLines ? lines_ : *report_;
          const IoCode code = console.Write(text);
          if (code.failed() && !failure_.failed()) {
            failure_ = code;
            failure_role_ =
                channel == Channel::kLines ? lines_role_ : FileRole::kConsole;
            failed_.store(true);
          }
        }) {
    if (settings.report) {
      report_.emplace(os_, Console::Stream::kStdOutput, kFileBlockSize);
    }
    const Handle std_error = os_.StdError();
    if (!quiet_ && std_error != kNoHandle && os_.IsTerminal(std_error)) {
      progress_.emplace(os_, std::nullopt, files);
    }
    if (in_place_) TellLastWords();
  }
  ~BatchOutput() { SetLastWords({}); }
  BatchOutput(const BatchOutput&) = delete;
  BatchOutput& operator=(const BatchOutput&) = delete;

  // The file numbered `file` writes `text`, lines ended already.
  void Lines(std::size_t file, std::string_view text) {
    turns_.Write(file, Channel::kLines, text);
  }
  // The file numbered `file` is done: its object in the report, its
  // verdict in the counts.
  void Done(std::size_t file, const FileRecord& record) {
    if (report_) turns_.Write(file, Channel::kReport, ReportLine(record));
    turns_.Between([&] {
      ++counts_[record.verdict];
      ++done_;
      bytes_ += record.bytes_in;
      if (in_place_) TellLastWords();
      if (progress_) progress_->Update(bytes_, done_);
    });
    turns_.Done(file);
  }
  bool stopped() const { return !in_place_ && failed_.load(); }

  const Counts& counts() const { return counts_; }
  // The end: the summary (in place, unless quiet), the report's last line,
  // everything written out; raises the first failure.
  void Finish(std::int64_t skipped) {
    counts_.links_skipped = skipped;
    if (progress_) progress_->Finish();
    SetLastWords({});
    if (in_place_ && !quiet_) turns_.Between([&] { Write(Summary(false)); });
    if (report_) {
      const IoCode code = report_->Write(SummaryLine(counts_, in_place_));
      Keep(code, FileRole::kConsole);
      Keep(report_->WriteOut(), FileRole::kConsole);
    }
    Keep(lines_.WriteOut(), lines_role_);
    Check(failure_, failure_role_);
  }

 private:
  void Keep(IoCode code, FileRole role) {
    if (code.failed() && !failure_.failed()) {
      failure_ = code;
      failure_role_ = role;
    }
  }
  void Write(const std::string& line) { Keep(lines_.Write(line), lines_role_); }

  // "N converted, U unchanged, M refused" (a failed file is refused here),
  // the links skipped, and where a signal ends the run, the files it
  // leaves as they were.
  std::string Summary(bool ended) const {
    char line[kLastWordsSize];
    const std::int64_t refused =
        counts_[FileVerdict::kRefused] + counts_[FileVerdict::kFailed];
    std::size_t size = FormatText(line, sizeof line, kBatchSummaryFormat,
                                  {counts_[FileVerdict::kConverted],
                                   counts_[FileVerdict::kUnchanged], refused});
    if (counts_.links_skipped > 0) {
      size += FormatText(line + size, sizeof line - size, kSkippedFormat,
                         {counts_.links_skipped});
    }
    if (ended) {
      size += FormatText(line + size, sizeof line - size, kNotReachedFormat,
                         {static_cast<std::int64_t>(files_ - done_)});
    }
    return std::string(line, std::min(size, sizeof line - 2)) + "\r\n";
  }
  // What a signal that ends the run now leaves said.
  void TellLastWords() {
    if (!quiet_) SetLastWords(Summary(true));
  }

  Os& os_;
  Console& lines_;
  const FileRole lines_role_;
  const bool in_place_;
  const bool quiet_;
  const std::size_t files_;
  std::optional<Console> report_;
  std::optional<ProgressLine> progress_;
  Counts counts_;  // under the turns' lock
  std::size_t done_ = 0;
  std::uint64_t bytes_ = 0;
  IoCode failure_;
  FileRole failure_role_ = FileRole::kConsole;
  std::atomic<bool> failed_{false};
  InTurn turns_;
};

// The descriptors a batch counts on besides those its rounds hold: the
// process's own, each job's own files (the source twice, its folder
// twice, its temporary file twice, and room), and the replaced files that
// the freeing threads may hold.
constexpr std::size_t kProcessHeld = 32;
constexpr std::size_t kJobHeld = 8;
constexpr std::size_t kFreedHeld = 64;

// How many files at once: --jobs, else one for each processor the run
// may use; never more than there are files, nor than the files the
// process may open (`most_open`) let each job open its own.
unsigned JobsFor(const Settings& settings, std::size_t files,
                 std::optional<std::size_t> most_open) {
  std::size_t jobs = settings.jobs.value_or(UsableProcessors());
  if (most_open) {
    jobs = std::min(jobs, *most_open > kProcessHeld
                              ? (*most_open - kProcessHeld) / kJobHeld
                              : std::size_t{1});
  }
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min(jobs, files)));
}

// The settings of each file's run in place: the batch's, each option as
// given, without the lists of names that a copy for each file would repeat.
Settings OneFileSettings(const Settings& batch) {
  Settings one = batch;
  one.sources.clear();
  one.include.clear();
  one.quiet = true;
  return one;
}

// One file of --in-place, with `one_file` (OneFileSettings): converted by
// the rules of a single in-place run; with `later`, its temporary file is
// left there to be synced and kept with others (KeepTogether).
FileRecord ConvertOne(const Entry& entry, const Settings& one_file,
                      const RunContext& context, PendingKeep* later) {
  FileRecord record;
  record.file = entry.name;
  std::optional<Finding> refusal;
  if (entry.unreadable.failed()) {
    record.verdict = FileVerdict::kFailed;
    refusal = Finding{
        Severity::kError, 0, MessageId::kFailure, {WordsOf(entry.unreadable)}};
  } else if (const std::optional<MessageId> unfit =
                 Unfit(context.os, entry.name, true)) {
    refusal = Finding{Severity::kError, 0, *unfit, {}};
  } else {
    Settings one = one_file;
    one.source_file = one.dest_file = entry.name;
    try {
      const Outcome outcome = ConvertFile(one, context, false, later);
      for (const Finding& warning : outcome.warnings) record.Add(warning);
      record.reading = outcome.reading;
      record.bytes_in = outcome.bytes_in;
      record.bytes_out = outcome.refusal ? 0 : outcome.bytes_out;
      refusal = outcome.refusal;
      if (!refusal) {
        record.verdict = outcome.unchanged ? FileVerdict::kUnchanged
                                           : FileVerdict::kConverted;
      }
    } catch (const EInOutError& failure) {
      // In words: the line names the file already.
      record.verdict = FileVerdict::kFailed;
      refusal = Finding{
          Severity::kError, 0, MessageId::kFailure, {FailureWords(failure)}};
    } catch (const Exception& failure) {
      record.verdict = FileVerdict::kFailed;
      refusal = Finding{
          Severity::kError, 0, MessageId::kFailure, {failure.Message()}};
    }
  }
  if (refusal) record.Add(*refusal);
  return record;
}

// A check's findings: each line written in its file's turn, each finding
// kept for the report; false once the output failed, which stops the
// check.
class TurnFindings final : public FindingSink {
 public:
  TurnFindings(BatchOutput& output, std::size_t file, FileRecord& record,
               bool quiet)
      : output_(output), file_(file), record_(record), quiet_(quiet) {}

  bool Take(const Finding& finding) override {
    record_.Add(finding);
    if (!(quiet_ && finding.severity == Severity::kNote)) {
      output_.Lines(file_, CheckLine(record_.file, finding) + "\r\n");
    }
    return !output_.stopped();
  }

 private:
  BatchOutput& output_;
  std::size_t file_;
  FileRecord& record_;
  bool quiet_;
};

// One file of --check.
FileRecord CheckOne(const Entry& entry, std::size_t file,
                    const Settings& settings, const RunContext& context,
                    BatchOutput& output) {
  FileRecord record;
  record.file = entry.name;
  TurnFindings findings(output, file, record, settings.quiet);
  if (entry.unreadable.failed()) {
    record.verdict = FileVerdict::kFailed;
    findings.Take({Severity::kError,
                   0,
                   MessageId::kFailure,
                   {WordsOf(entry.unreadable)}});
    return record;
  }
  if (const std::optional<MessageId> unfit =
          Unfit(context.os, entry.name, false)) {
    record.verdict = FileVerdict::kRefused;
    findings.Take({Severity::kError, 0, *unfit, {}});
    return record;
  }
  const Outcome outcome = CheckSource(settings, entry.name, context, findings);
  record.reading = outcome.reading;
  record.bytes_in = outcome.bytes_in;
  record.bytes_out = outcome.bytes_out;
  record.verdict = outcome.failed ? FileVerdict::kFailed
                   : outcome.verdict == Verdict::kRefused
                       ? FileVerdict::kRefused
                   : outcome.verdict == Verdict::kWarned ? FileVerdict::kWarned
                                                         : FileVerdict::kClean;
  return record;
}

// A file of a round: what became of it, and its temporary file while it
// waits for the round's sync.
struct RoundFile {
  FileRecord record;
  PendingKeep pending;
};

// Puts the data of the round's temporary files on the disk with one wait,
// then each in its file's place, then their new entries with one more
// wait: each file is its old or its new self whenever the machine stops.
// A file whose data could not be synced, or that could not be kept, has
// failed and stays as it was. `done(k)` is called for each file in order
// as soon as it is what it stays, so that a signal meanwhile counts every
// file already replaced.
template <typename Done>
void KeepTogether(SyncRound& round, std::span<RoundFile> files,
                  const Done& done) {
  IoCode synced;
  for (RoundFile& file : files) {
    if (file.pending.temp != nullptr && !synced.failed()) {
      synced = round.Add(*file.pending.temp);
    }
  }
  if (!synced.failed()) synced = round.Sync();
  for (std::size_t k = 0; k < files.size(); ++k) {
    RoundFile& file = files[k];
    if (file.pending.temp != nullptr) {
      IoCode kept = synced;
      if (!kept.failed()) {
        file.pending.temp->DeferFolderSync();
        file.pending.temp->FreeReplacedBehind();
        kept = file.pending.temp->Keep(file.pending.name);
      }
      file.pending.temp.reset();  // removed, where it was not kept
      if (kept.failed()) {
        file.record.verdict = FileVerdict::kFailed;
        file.record.bytes_out = 0;
        file.record.findings.clear();
        file.record.Add({Severity::kError,
                         0,
                         MessageId::kFailure,
                         {WordsOf(kept, FileRole::kDestination)}});
      }
    }
    done(k);
  }
  // As a single run's sync of its folder: the new entries are in place,
  // and their data on the disk, whatever this gives.
  static_cast<void>(round.Sync());
}

// The files of a round in place: each job takes this many files in a row,
// and syncs them together in as few groups as the bytes they hold allow
// (kSyncGroupBytes). Each sync is a wait for the disk, so the more files to
// one the better; but each file waiting for it holds its temporary file
// and folder open, and every job's round must stay within what the system
// lets a process open (`most_open`), beside what the jobs and the freeing
// of replaced files hold. The jobs still share the files out evenly.
std::size_t RoundSize(std::size_t files, unsigned jobs,
                      std::optional<std::size_t> most_open) {
  constexpr std::size_t kMost = 256;
  constexpr std::size_t kEachWaiting = 3;  // two descriptors, and room
  const std::size_t others = kProcessHeld + kFreedHeld + kJobHeld * jobs;
  const std::size_t most = !most_open ? kMost
                           : *most_open > others
                               ? (*most_open - others) / kEachWaiting / jobs
                               : 0;
  return std::clamp<std::size_t>(files / (std::size_t{jobs} * 8), 1,
                                 std::clamp<std::size_t>(most, 1, kMost));
}

// The bytes of temporary files a job's group holds before it syncs them:
// the disk space a batch needs beyond its files stays bounded, however
// large they are, and a group of large files waits no longer for being
// one.
constexpr std::uint64_t kSyncGroupBytes = std::uint64_t{64} << 20;

// Runs `run(first, last, &done)` on the files the batch takes, `round` of
// them in a row at a time (`done`: the first whose turn has not passed), as
// many rounds at once as `jobs`, and ends with the output's summary. Every
// file's turn passes (Done), also when `run` raises.
template <typename Run>
void EachRound(const Walk& walk, unsigned jobs, std::size_t round,
               BatchOutput& output, const Run& run) {
  const std::size_t files = walk.entries().size();
  const std::size_t rounds = (files + round - 1) / round;
  RunJobs(
      rounds, jobs,
      [&](std::size_t k) {
        const std::size_t first = k * round;
        const std::size_t last = std::min(files, first + round);
        std::size_t done = first;
        try {
          run(first, last, &done);
        } catch (...) {
          for (; done < last; ++done) output.Done(done, FileRecord{});
          throw;
        }
      },
      [&] { return output.stopped(); });
  output.Finish(walk.skipped());
}

}  // namespace

int ConvertEachInPlace(const Settings& settings, const RunContext& context) {
  const Walk walk(context.os, settings);
  Console lines(context.os, Console::Stream::kStdError);
  BatchOutput output(settings, context, lines, FileRole::kStdError,
                     walk.entries().size());
  const std::vector<Entry>& entries = walk.entries();
  const std::optional<std::size_t> most_open = context.os.MostOpenFiles();
  const unsigned jobs = JobsFor(settings, entries.size(), most_open);
  const Settings one_file = OneFileSettings(settings);
  EachRound(
      walk, jobs, RoundSize(entries.size(), jobs, most_open), output,
      [&](std::size_t first, std::size_t last, std::size_t* done) {
        std::vector<RoundFile> files(last - first);
        const auto tell = [&](std::size_t k) {
          const FileRecord& record = files[k].record;
          for (const Finding& finding : record.findings) {
            output.Lines(*done, finding.severity == Severity::kError
                                    ? ShownName(record.file) + ": " +
                                          Reason(finding) + "\r\n"
                                    : CheckLine(record.file, finding) + "\r\n");
          }
          output.Done(*done, record);
          ++*done;
        };
        // The files converted since the last sync, and their bytes.
        std::unique_ptr<SyncRound> round;
        std::size_t group = 0;
        std::uint64_t bytes = 0;
        for (std::size_t k = 0; k < files.size(); ++k) {
          if (!round && files.size() > 1) round = context.os.NewSyncRound();
          RoundFile& file = files[k];
          file.record = ConvertOne(entries[first + k], one_file, context,
                                   round ? &file.pending : nullptr);
          if (!round) {
            tell(k);
            continue;
          }
          if (file.pending.temp != nullptr) bytes += file.record.bytes_out;
          if (bytes >= kSyncGroupBytes || k + 1 == files.size()) {
            KeepTogether(*round, std::span(files).subspan(group, k + 1 - group),
                         [&](std::size_t n) { tell(group + n); });
            round.reset();
            group = k + 1;
            bytes = 0;
          }
        }
      });

  const Counts& counts = output.counts();
  return counts[FileVerdict::kRefused] + counts[FileVerdict::kFailed] == 0
             ? kExitSuccess
             : kExitFailure;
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
  const Walk walk(context.os, settings);
  BatchOutput output(settings, context, console, FileRole::kConsole,
                     walk.entries().size());
  EachRound(
      walk,
      JobsFor(settings, walk.entries().size(), context.os.MostOpenFiles()), 1,
      output, [&](std::size_t file, std::size_t, std::size_t* done) {
        const FileRecord record =
            CheckOne(walk.entries()[file], file, settings, context, output);
        ++*done;
        output.Done(file, record);
      });

  const Counts& counts = output.counts();
  if (counts[FileVerdict::kRefused] + counts[FileVerdict::kFailed] > 0) {
    return kExitFailure;
  }
  return counts[FileVerdict::kWarned] > 0 ? kExitWarned : kExitSuccess;
}

}  // namespace recodex
