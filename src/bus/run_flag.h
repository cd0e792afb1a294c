// The run flag of the bus work: set while the program runs, cleared once when it
// ends. Every wait of the bus work sleeps through sleepUnlessCleared, so a clear
// ends the wait at once and a closing window is never held up by a search, a
// polling pause or a long wait of an upgrade step.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qm4200 {

class RunFlag {
  public:
    bool isSet() const { return value_.load() != 0; }
    // Clears the flag and ends every wait in progress.
    void clear();
    // Sleeps for wait, or until the flag is cleared; false when it is cleared.
    bool sleepUnlessCleared(std::chrono::milliseconds wait) const;

  private:
    std::atomic<std::int32_t> value_{1};
    mutable std::mutex mutex_;
    mutable std::condition_variable cleared_;
};

}  // namespace qm4200
