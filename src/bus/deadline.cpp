// What is left of a deadline.
#include "bus/deadline.h"

namespace qm4200 {

std::chrono::milliseconds Deadline::left(Clock::time_point now) const {
    const auto left = at_ - now;
    if (left <= Clock::duration::zero()) return std::chrono::milliseconds::zero();
    return std::chrono::ceil<std::chrono::milliseconds>(left);
}

}  // namespace qm4200
