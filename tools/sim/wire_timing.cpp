// Line timing of the wire-emulating simulator.
#include "wire_timing.h"

#include <algorithm>

namespace qm4200::sim {

// Models when bytes cross a serial line: requests and replies both push busyUntil_ forward, so
// calls must follow line order.
WireTiming::WireTiming(unsigned baud, std::chrono::milliseconds processing)
    : byteTime_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(static_cast<double>(kBitsPerByte) / baud))),
      processing_(processing) {}

WireTiming::Clock::time_point WireTiming::received(Clock::time_point at, std::size_t count) {
    // Bytes handed over while the line is busy queue behind those already on it.
    const Clock::time_point start = std::max(at, busyUntil_);
    busyUntil_ = start + static_cast<Clock::duration::rep>(count) * byteTime_;
    return busyUntil_;
}

WireTiming::Clock::time_point WireTiming::replyStart(Clock::time_point arrived,
                                                     Clock::duration extra, std::size_t count) {
    // For arrival at 10 ms, 5 ms processing, no extra, a free line and 1 ms bytes, a 4-byte reply
    // starts at 15, returns 16 and holds the line until 19.
    const Clock::time_point start = std::max(arrived + processing_ + extra, busyUntil_);
    busyUntil_ = start + static_cast<Clock::duration::rep>(count) * byteTime_;
    return start + byteTime_;
}

}  // namespace qm4200::sim
