// Any command line splits, cleans and scans without a fault, and the split
// never lets a double quote or an empty parameter through.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "xml/declaration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> params = recodex::SplitParams(line);
  for (std::size_t k = 0; k < params.size(); ++k) {
    const std::string& p = params[k];
    if (p.find('"') != std::string::npos) std::abort();
    if (p.find('\0') != std::string::npos) std::abort();
    const bool last = k + 1 == params.size();
    if (p.empty() && !last) std::abort();  // only the end of a line gives one
    for (bool fold : {false, true}) {
      for (bool apostrophes : {false, true}) {
        std::string clean = recodex::CleanParam(p, fold, apostrophes);
        if (clean.size() + 2 < p.size() || clean.size() > p.size()) {
          std::abort();
        }
        if (!apostrophes && clean.size() != p.size()) std::abort();
      }
    }
  }
  if (!params.empty()) params.erase(params.begin());
  recodex::Settings settings = recodex::ReadSettings(params);
  const std::string_view name = recodex::EncodingName(settings.to_format);
  if (name != "utf-8" && name != "latin1" && name != "windows-1252" &&
      name != "ascii") {
    std::abort();
  }
  // The source is the last source name, and an unknown target (or form of
  // line ends) is none.
  if (settings.source_file !=
      (settings.sources.empty() ? "" : settings.sources.back())) {
    std::abort();
  }
  if (!settings.unknown_target.empty() &&
      recodex::ParseTargetEncoding(settings.unknown_target)) {
    std::abort();
  }
  if (!settings.unknown_line_ends.empty() &&
      recodex::ParseLineEnds(settings.unknown_line_ends)) {
    std::abort();
  }
  // A --from value is a name the run may ask the system for, or none.
  if (!settings.from.empty() && settings.from != "auto" &&
      !recodex::IsEncodingName(settings.from)) {
    std::abort();
  }
  recodex::FindRequest(params);
  return 0;
}
