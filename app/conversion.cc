#include "app/conversion.h"

#include <algorithm>

#include "encoding/reencode.h"
#include "failure/failure.h"
#include "platform/os.h"
#include "textfile/text_file.h"
#include "xml/declaration.h"

namespace recodex {

void CopyText(TextFile& in_file, TextFile& out_file, LineReencoder& reencoder) {
  // Every conversion makes progress in the least room.
  static_assert(kLeastRoom >= LineReencoder::kRoomForOneByte);
  for (;;) {
    std::string_view text;
    Check(in_file.Unread(&text));
    if (text.empty()) break;
    std::size_t room;
    char* out = out_file.Room(&room);
    const TextProgress progress = reencoder.ConvertText(
        text.data(), std::min(text.size(), reencoder.MaxInput(room)), out);
    in_file.Skip(progress.consumed);
    Check(out_file.Commit(progress.written));
    if (progress.at_sub) break;
  }
  static_assert(LineReencoder::kMaxEndText <= kLeastRoom);
  std::size_t room;
  char* out = out_file.Room(&room);
  Check(out_file.Commit(reencoder.EndText(out)));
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
  Check(in_file.OpenRead(settings.source_file));
  TextFile out_file;
  if (in_place) {
    // Refuse before converting anything: the result could not take the
    // source's place.
    Check(CurrentOs().CheckReplaceable(settings.source_file));
    Check(out_file.OpenTemp(dest_file, in_file));
  } else {
    Check(out_file.OpenWrite(dest_file));
  }

  std::string_view head;
  Check(in_file.Peek(kDeclarationWindow, &head));
  if (!head.empty()) {  // an empty input gives an empty output
    const Declaration declaration = ScanDeclaration(head);
    LineReencoder reencoder(
        ChooseConversion(settings.to_format, declaration.source),
        SystemCodePage());
    Check(out_file.Write(DeclarationFor(settings.to_format)));
    in_file.Skip(declaration.bom_size + declaration.size);
    if (declaration.size > 0) {
      reencoder.BeginLine();  // what follows it on its line stays there
    } else {
      Check(out_file.WriteLineBreak());
    }
    CopyText(in_file, out_file, reencoder);
  }

  Check(in_file.Close());
  if (in_place) Check(out_file.Sync());
  Check(out_file.Close());
  if (in_place) Check(CurrentOs().Replace(dest_file, settings.source_file));
}

}  // namespace recodex
