#include "app/output.h"

#include "app/input.h"
#include "encoding/ascii.h"
#include "failure/failure.h"

namespace recodex {

std::string ReplaceExtension(std::string_view path,
                             std::string_view extension) {
  std::size_t stem = path.size();
  for (std::size_t i = path.size(); i-- > 0;) {
    if (IsPathSeparator(path[i])) break;
    if (path[i] == '.') {
      stem = i;
      break;
    }
  }
  std::string result(path.substr(0, stem));
  result += extension;
  return result;
}

bool DocumentGoesToStdOutput(const std::string& dest, Os& os) {
  if (dest == kStandardStream) return true;
  const Handle std_output = os.StdOutput();
  return std_output != kNoHandle && !dest.empty() &&
         os.IsSameFile(dest, std_output).value_or(false) &&
         (os.TypeOf(std_output) != FileType::kChar ||
          os.IsTerminal(std_output));
}

namespace {

// Whether standard input and standard output are one file on a disk; a
// terminal is read and written by a filter as a rule.
bool SameStandardFile(Os& os) {
  const Handle in = os.StdInput();
  const Handle out = os.StdOutput();
  return in != kNoHandle && out != kNoHandle &&
         os.TypeOf(in) == FileType::kDisk &&
         os.TypeOf(out) == FileType::kDisk &&
         os.AreSameFile(in, out).value_or(false);
}

// Full paths compared as the file system compares names.
bool SamePath(const std::string& a, const std::string& b) {
  return PathsIgnoreCase() ? AsciiLower(a) == AsciiLower(b) : a == b;
}

}  // namespace

Output::Output(const Settings& settings, Os& os, const FileOptions& options)
    : os_(os),
      dest_(settings.dest_file),
      source_(settings.source_file),
      file_(os, options) {
  const bool from_std_input = source_ == kStandardStream;
  if (DocumentGoesToStdOutput(dest_, os)) {
    kind_ = Kind::kStdOutput;
    return;
  }
  // Through a link the file it names is converted, and the temporary file
  // is made beside it; the link stays.
  if (!from_std_input && dest_ == source_) {
    kind_ = Kind::kInPlace;
    replaced_ = os.FileNamed(source_);
    return;
  }
  // The same file under another spelling (./p.xml, a full path, a link to
  // it) is in place too.
  const std::string real_source =
      from_std_input ? std::string() : os.RealPath(source_);
  if (!from_std_input && SamePath(os.RealPath(dest_), real_source)) {
    kind_ = Kind::kInPlace;
    replaced_ = real_source;
  } else {
    kind_ = Kind::kFile;
  }
}

void Output::OpenFolderOf(const std::string& path) {
  recodex::Check(os_.OpenFolder(path, &folder_), FileRole::kDestination);
  name_ = std::string(NameOf(path));
}

Output::~Output() {
  if (held_ != kNoHandle) static_cast<void>(os_.Close(held_));
}

void Output::OpenSource(Input& input) {
  if (kind_ != Kind::kInPlace) {
    input.Open(source_);
    return;
  }
  OpenFolderOf(replaced_);
  recodex::Check(folder_->CheckReplaceable(name_), FileRole::kDestination);
  input.Open(*folder_, name_);
}

void Output::Open(const Input& input) {
  Os& os = os_;
  if (input.from_std_input() && kind_ != Kind::kStdOutput) {
    // Emptying the file that standard input reads would lose it; where
    // the system can't tell, the run does not risk it.
    if (os.IsSameFile(dest_, os.StdInput()).value_or(true)) {
      recodex::Check(kErrorSharingViolation.Because(IoCause::kIsTheInput),
                     FileRole::kDestination);
    }
  }
  switch (kind_) {
    case Kind::kInPlace: {
      // A file whose conversion is its own bytes is left as it is: its
      // inode, times and links kept, nothing written, no temporary file
      // made.
      Handle original;
      recodex::Check(folder_->OpenRead(name_, &original),
                     FileRole::kDestination);
      file_.WatchForSame(original);
      file_.OpenTempOnceDifferent(
          *folder_, ReplaceExtension(name_, kTempExtension), &temp_);
      in_temp_ = true;
      break;
    }
    case Kind::kStdOutput:
      // A run that appends to its own source would read what it writes
      // until the disk is full; where the system can't tell, the run does
      // not risk it.
      if (!input.from_std_input() && os.StdOutput() != kNoHandle &&
          os.IsSameFile(source_, os.StdOutput()).value_or(true)) {
        recodex::Check(kErrorSharingViolation.Because(IoCause::kIsTheSource),
                       FileRole::kDestination);
      }
      // So would a filter whose standard input and output are one file,
      // in whatever mode they were opened (>>, 1<>), and overwrite it.
      if (input.from_std_input() && SameStandardFile(os)) {
        recodex::Check(kErrorSharingViolation.Because(IoCause::kIsTheSource),
                       FileRole::kDestination);
      }
      recodex::Check(file_.OpenStdOutput(), FileRole::kDestination);
      break;
    case Kind::kFile:
      OpenFile(input);
      break;
  }
}

// A regular file, there or not yet, is written beside itself and put in
// its place at the end, so that a failed run leaves it as it was; anything
// else is written directly. The checks and the temporary file are made in
// the destination's folder as it was opened, once.
void Output::OpenFile(const Input& input) {
  Os& os = os_;
  // A path that ends with a separator names a folder, which the open
  // refuses.
  const bool names_an_entry = !NameOf(dest_).empty();
  if (names_an_entry) OpenFolderOf(dest_);
  switch (names_an_entry ? folder_->KindOf(name_) : PathKind::kFolder) {
    case PathKind::kFolder:  // refused by the open, as before
    case PathKind::kOther:
      folder_.reset();
      recodex::Check(file_.OpenWrite(dest_), FileRole::kDestination);
      return;
    case PathKind::kNothing:
      replaced_ = dest_;
      recodex::Check(
          file_.OpenTemp(*folder_, ReplaceExtension(name_, kTempExtension),
                         kNoHandle, &temp_),
          FileRole::kDestination);
      in_temp_ = true;
      return;
    case PathKind::kRegular:
      break;
  }
  // Through a link, the file it names is replaced, in its own folder.
  replaced_ = os.RealPath(dest_);
  OpenFolderOf(replaced_);
  // Another name of the source would lose it, as emptying it would.
  if (!input.from_std_input() &&
      folder_->Holds(name_, input.file().handle()).value_or(false)) {
    recodex::Check(kErrorSharingViolation.Because(IoCause::kIsTheSource),
                   FileRole::kDestination);
  }
  recodex::Check(folder_->CheckReplaceable(name_), FileRole::kDestination);
  // Opened to read its metadata: its owner, group, mode and ACL.
  recodex::Check(folder_->OpenRead(name_, &held_), FileRole::kDestination);
  const IoCode made = file_.OpenTemp(
      *folder_, ReplaceExtension(name_, kTempExtension), held_, &temp_);
  const IoCode closed = os.Close(held_);
  held_ = kNoHandle;
  recodex::Check(made, FileRole::kDestination);
  recodex::Check(closed, FileRole::kDestination);
  in_temp_ = true;
}

void Output::StartOver() {
  recodex::Check(file_.Empty(), FileRole::kDestination);
}

void Output::Abandon() {
  static_cast<void>(file_.Close());
  temp_.reset();
}

void Output::Finish(PendingKeep* later) {
  const bool defer = later != nullptr && in_temp_;
  if (in_temp_) recodex::Check(file_.Sync(!defer), FileRole::kDestination);
  recodex::Check(file_.Close(), FileRole::kDestination);
  if (in_temp_) {
    unchanged_ = file_.unchanged();
    if (!unchanged_ && defer) {
      later->temp = std::move(temp_);
      later->name = name_;
      return;
    }
    if (!unchanged_) recodex::Check(temp_->Keep(name_), FileRole::kDestination);
    temp_.reset();  // removed, where it was not kept
  }
}

}  // namespace recodex
