// The run flag and its interruptible sleep.
#include "bus/run_flag.h"

namespace qm4200 {

void RunFlag::clear() {
    {
        // Under the mutex, so a sleeper between its check and its wait is not missed.
        std::lock_guard lock(mutex_);
        value_.store(0);
    }
    cleared_.notify_all();
}

bool RunFlag::sleepUnlessCleared(std::chrono::milliseconds wait) const {
    std::unique_lock lock(mutex_);
    return !cleared_.wait_for(lock, wait, [this] { return value_.load() == 0; });
}

}  // namespace qm4200
