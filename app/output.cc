#include "app/output.h"

#include "app/input.h"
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

bool DocumentGoesToStdOutput(const std::string& dest) {
  if (dest == kStandardStream) return true;
  Os& os = CurrentOs();
  const Handle std_output = os.StdOutput();
  return std_output != kNoHandle && !dest.empty() &&
         os.IsSameFile(dest, std_output).value_or(false) &&
         (os.TypeOf(std_output) != FileType::kChar ||
          os.IsTerminal(std_output));
}

Output::Output(const Settings& settings) : dest_(settings.dest_file) {
  if (settings.dest_file == kStandardStream) {
    kind_ = Kind::kStdOutput;
  } else if (settings.dest_file == settings.source_file) {
    kind_ = Kind::kInPlace;
  } else {
    kind_ = Kind::kFile;
  }
}

void Output::Prepare() {
  if (kind_ != Kind::kInPlace) return;
  // Through a symbolic link the file it names is converted, and the
  // temporary file is made beside it; the link stays.
  replaced_ = CurrentOs().RealPath(dest_);
  recodex::Check(CurrentOs().CheckReplaceable(replaced_));
}

void Output::Open(const Input& input) {
  if (input.from_std_input() && kind_ != Kind::kStdOutput) {
    // Emptying the file that standard input reads would lose it; where
    // the system can't tell, the run does not risk it.
    if (CurrentOs().IsSameFile(dest_, CurrentOs().StdInput()).value_or(true)) {
      recodex::Check(kErrorSharingViolation);
    }
  }
  switch (kind_) {
    case Kind::kInPlace:
      recodex::Check(file_.OpenTemp(ReplaceExtension(replaced_, kTempExtension),
                                    input.file(), &temp_));
      break;
    case Kind::kStdOutput:
      recodex::Check(file_.OpenStdOutput());
      break;
    case Kind::kFile:
      recodex::Check(file_.OpenWrite(dest_));
      break;
  }
}

void Output::Abandon() {
  const bool remove = kind_ == Kind::kFile && file_.on_disk();
  static_cast<void>(file_.Close());
  temp_.reset();
  // Only a regular file goes: a link, and what it names, stay.
  if (remove) static_cast<void>(CurrentOs().Remove(dest_));
}

void Output::Finish() {
  if (kind_ == Kind::kInPlace) recodex::Check(file_.Sync());
  recodex::Check(file_.Close());
  if (kind_ == Kind::kInPlace) {
    recodex::Check(temp_->Keep(replaced_));
    temp_.reset();
  }
}

}  // namespace recodex
