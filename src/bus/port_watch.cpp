// The lost-port watch: one notice per loss, a try per second, a notice when
// back, and no more notices for a port that keeps failing at once.
#include "bus/port_watch.h"

namespace qm4200 {

PortWatch::PortWatch(SerialPort& port, const LinkClock& clock, Notice notice)
    : port_(port), clock_(clock), notice_(std::move(notice)) {}

bool PortWatch::check() {
    if (!port_.lost()) {
        // Another port, or none, was chosen meanwhile: nothing to say.
        reportedPath_.clear();
        if (port_.worked()) backPath_.clear();
        return false;
    }
    const std::string path = port_.lostPath();
    const auto now = clock_.now();
    if (reportedPath_ != path) {
        reportedPath_ = path;
        // Lost again before a single transfer went through since it was told
        // back (a device that opens but is gone at once): the same loss goes
        // on. Neither it nor the next return is told, and the tries keep
        // their pace of one a second.
        quietLoss_ = backPath_ == path && !port_.worked();
        if (!quietLoss_) {
            backPath_.clear();
            if (notice_) notice_({PortCondition::Lost, path});
        } else if (now - lastTry_ < kLostPortRetryWait) {
            return true;
        }
    } else if (now - lastTry_ < kLostPortRetryWait) {
        return true;
    }
    lastTry_ = now;
    if (port_.reopenLost() != 0) return true;
    if (!quietLoss_) {
        if (notice_) notice_({PortCondition::Back, path});
        backPath_ = path;
    }
    reportedPath_.clear();
    return false;
}

}  // namespace qm4200
