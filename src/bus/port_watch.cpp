// The lost-port watch: one notice per loss, a try per second, a notice when back.
#include "bus/port_watch.h"

namespace qm4200 {

std::string portLostText(std::string_view path) {
    return "Comport " + std::string(path) + " lost; it is opened again when it comes back\r\n";
}

std::string portBackText(std::string_view path) {
    return "Comport " + std::string(path) + " is back\r\n";
}

PortWatch::PortWatch(SerialPort& port, const LinkClock& clock, Notice notice)
    : port_(port), clock_(clock), notice_(std::move(notice)) {}

bool PortWatch::check() {
    if (!port_.lost()) {
        // Another port, or none, was chosen meanwhile: nothing to say.
        reportedPath_.clear();
        return false;
    }
    const std::string path = port_.lostPath();
    const auto now = clock_.now();
    if (reportedPath_ != path) {
        reportedPath_ = path;
        if (notice_) notice_(portLostText(path));
    } else if (now - lastTry_ < kLostPortRetryWait) {
        return true;
    }
    lastTry_ = now;
    if (port_.reopenLost() != 0) return true;
    if (notice_) notice_(portBackText(path));
    reportedPath_.clear();
    return false;
}

}  // namespace qm4200
