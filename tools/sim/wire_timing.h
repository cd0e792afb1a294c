// The timing of a serial line of a given speed, for a pseudo-terminal that
// hands bytes over at once: when a request written now would have arrived, and
// when each byte of its reply would arrive, one byte time after the other.
// One line carries one byte at a time, so a request or reply starts only once
// the line is free. Pure: the caller gives the times and does the sending.
#pragma once

#include <chrono>
#include <cstddef>

namespace qm4200::sim {

// One byte on the line: start bit, 8 data bits, parity bit, stop bit.
constexpr unsigned kBitsPerByte = 11;

class WireTiming {
  public:
    using Clock = std::chrono::steady_clock;

    WireTiming(unsigned baud, std::chrono::milliseconds processing);

    Clock::duration byteTime() const { return byteTime_; }

    // count request bytes handed over at `at`: when the last of them would
    // have arrived.
    Clock::time_point received(Clock::time_point at, std::size_t count);

    // The count bytes of the reply to a request that arrived at `arrived`,
    // held back `extra` more: the reply starts after the processing time (or
    // once the line is free); gives when its byte 0 has arrived, one byte time
    // after the start. Byte k arrives k byte times after byte 0.
    Clock::time_point replyStart(Clock::time_point arrived, Clock::duration extra,
                                 std::size_t count);

  private:
    Clock::duration byteTime_;
    Clock::duration processing_;
    // Until then the line carries bytes already sent one way or the other.
    Clock::time_point busyUntil_{};
};

}  // namespace qm4200::sim
