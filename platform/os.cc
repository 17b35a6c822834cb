#include "platform/os.h"

namespace recodex {
namespace {

Os* current_os = nullptr;

}  // namespace

Os& CurrentOs() { return current_os != nullptr ? *current_os : SystemOs(); }

void SetCurrentOs(Os* os) { current_os = os; }

}  // namespace recodex
