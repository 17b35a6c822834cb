#include "app/conversion.h"

#include <algorithm>

#include "app/declaration.h"
#include "encoding/reencode.h"
#include "failure/failure.h"
#include "platform/os.h"
#include "textfile/text_file.h"

namespace recodex {
namespace {

constexpr std::string_view kUtf8Declaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr std::string_view kLatin1Declaration =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";

// Stores the code of an operation that reports it as a result.
void Store(int code) {
  if (code != 0) PendingIoCode() = code;
}

}  // namespace

void CopyText(TextFile& in_file, TextFile& out_file, LineReencoder& reencoder) {
  for (;;) {
    std::string_view text = in_file.Unread();
    IoCheck();
    if (text.empty()) break;
    std::size_t room;
    char* out = out_file.Room(&room);
    const TextProgress progress = reencoder.ConvertText(
        text.data(), std::min(text.size(), reencoder.MaxInput(room)), out);
    in_file.Skip(progress.consumed);
    out_file.Commit(progress.written);
    IoCheck();
    if (progress.at_sub) break;
  }
  static_assert(LineReencoder::kMaxEndText <= kMinRoom);
  std::size_t room;
  char* out = out_file.Room(&room);
  out_file.Commit(reencoder.EndText(out));
  IoCheck();
}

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

void ConvertFile(const Settings& settings) {
  const bool in_place = settings.source_file == settings.dest_file;
  const std::string dest_file =
      in_place ? ReplaceExtension(settings.dest_file, kTempExtension)
               : settings.dest_file;

  TextFile in_file;
  in_file.OpenRead(settings.source_file);
  IoCheck();
  TextFile out_file;
  if (in_place) {
    // Refuse before converting anything: the result could not take the
    // source's place.
    Store(CurrentOs().CheckReplaceable(settings.source_file));
    IoCheck();
    out_file.OpenTemp(dest_file, in_file);
  } else {
    out_file.OpenWrite(dest_file);
  }
  IoCheck();

  const bool empty = in_file.AtEnd();
  IoCheck();
  if (!empty) {
    const Declaration declaration =
        ScanDeclaration(in_file.Peek(kDeclarationWindow));
    IoCheck();
    LineReencoder reencoder(
        ChooseConversion(settings.to_format, declaration.from_format),
        SystemCodePage());
    out_file.Write(settings.to_format == "utf-8" ? kUtf8Declaration
                                                 : kLatin1Declaration);
    in_file.Skip(declaration.bom_size + declaration.size);
    if (declaration.size > 0) {
      reencoder.BeginLine();  // what follows it on its line stays there
    } else {
      out_file.WriteLineBreak();
      IoCheck();
    }
    CopyText(in_file, out_file, reencoder);
  }

  in_file.Close();
  IoCheck();
  if (in_place) {
    out_file.Sync();
    IoCheck();
  }
  out_file.Close();
  IoCheck();
  if (in_place) {
    Store(CurrentOs().Replace(dest_file, settings.source_file));
    IoCheck();
  }
}

}  // namespace recodex
