// The stop signals' part that is the same on every platform: what the first
// signal does, and the wait for it.
#include "bus/stop_signals.h"

#include <utility>

namespace qm4200 {

StopSignals::StopSignals(std::function<void()> onStop) : onStop_(std::move(onStop)) {
    platform_ = install(*this);
}

void StopSignals::signalled() {
    if (caught_.exchange(true)) return;
    if (onStop_) onStop_();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopRan_ = true;
    }
    caughtChanged_.notify_all();
}

bool StopSignals::waitFor(std::chrono::milliseconds wait) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return caughtChanged_.wait_for(lock, wait, [this] { return stopRan_; });
}

}  // namespace qm4200
