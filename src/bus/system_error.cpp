// What the system's words for an error become on every platform.
#include "bus/system_error.h"

namespace qm4200 {

std::string systemErrorReason(long code) {
    std::string said = systemErrorText(code);
    if (!said.empty() && said.back() == '.') said.pop_back();
    return said;
}

}  // namespace qm4200
