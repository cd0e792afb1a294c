// A point in time a wait must not go past: the byte time-out of a read, the
// longest a write may wait for room. What is left of it is rounded up to whole
// milliseconds, the unit the platforms' waits take, so a wait never ends
// before its time; once the point has passed nothing is left.
#pragma once

#include <chrono>

namespace qm4200 {

class Deadline {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Deadline(Clock::time_point at) : at_(at) {}
    // wait from now.
    static Deadline after(Clock::duration wait, Clock::time_point now = Clock::now()) {
        return Deadline(now + wait);
    }

    Clock::time_point at() const { return at_; }
    // The time left at now, rounded up to whole milliseconds; 0 once passed.
    std::chrono::milliseconds left(Clock::time_point now = Clock::now()) const;
    // Whether now is at or past the point: exactly when left(now) is 0.
    bool passed(Clock::time_point now = Clock::now()) const { return now >= at_; }

  private:
    Clock::time_point at_;
};

}  // namespace qm4200
