// A virtual clock for the bus work's waits: a sleep advances virtual time at
// once and is recorded, so waits of seconds cost no real time and a test can
// read exactly which waits were made. A cleared run flag ends a sleep before
// any time passes, as the system clock's wait ends at the clear.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "bus/link_core.h"

namespace qm4200::testing {

class FakeClock final : public LinkClock {
  public:
    std::chrono::milliseconds now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    bool sleepFor(std::chrono::milliseconds wait) override {
        std::lock_guard lock(mutex_);
        if (stopped()) return false;
        sleeps_.push_back(wait);
        now_ += wait;
        return true;
    }

    // Moves virtual time on without a recorded sleep (the port's own waits).
    void advance(std::chrono::milliseconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    // Every completed sleep in order.
    std::vector<std::chrono::milliseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    void clearSleeps() {
        std::lock_guard lock(mutex_);
        sleeps_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::chrono::milliseconds now_{0};
    std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace qm4200::testing
