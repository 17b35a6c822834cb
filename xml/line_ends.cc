#include "xml/line_ends.h"

namespace recodex {
namespace {

constexpr char kNelLead = '\xC2';  // NEL in UTF-8 is C2 85
constexpr char kNel = '\x85';      // its last byte, and its ISO-8859-1 byte

}  // namespace

Decoder::Result Xml11LineEnds::Decode(const char* in, std::size_t size,
                                      char* out) {
  char* o = out;
  if (text_ == Text::kIso88591) {
    for (std::size_t i = 0; i < size; ++i) *o++ = in[i] == kNel ? '\n' : in[i];
    return {size, size, false};
  }
  for (std::size_t i = 0; i < size; ++i) {
    const char b = in[i];
    if (held_lead_) {
      held_lead_ = false;
      if (b == kNel) {  // CR NEL: the CR's LF
        *o++ = '\n';
        continue;
      }
      *o++ = kNelLead;
    } else if (after_cr_ && b == kNelLead) {
      held_lead_ = true;
      after_cr_ = false;
      continue;
    }
    *o++ = b;
    after_cr_ = b == '\r';
  }
  return {size, static_cast<std::size_t>(o - out), false};
}

std::size_t Xml11LineEnds::Flush(char* out) {
  if (!held_lead_) return 0;
  held_lead_ = false;
  *out = kNelLead;
  return 1;
}

}  // namespace recodex
