// Watching the chosen port between passes of the bus work: when the port is
// lost (an unplugged adapter), the user is told once, the same path is tried
// again every second, and the user is told when it works again. Meanwhile the
// transfers end at once without a reply, so readings show as unknown and an
// upload ends with its failure text. A port that is lost again before a
// transfer has gone through since it was told back (a device that opens but
// hangs up at once) is still tried every second, but nothing more is told
// until it has really worked, so the console is not flooded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "bus/link_core.h"
#include "bus/serial_port.h"

namespace qm4200 {

// How often a lost port's path is tried again.
constexpr std::chrono::milliseconds kLostPortRetryWait{1000};

// What the watch tells the user: the port at path is lost, or back.
enum class PortCondition : std::uint8_t { Lost, Back };
struct PortNotice {
    PortCondition condition;
    std::string_view path;
};

class PortWatch {
  public:
    using Notice = std::function<void(const PortNotice& notice)>;

    // notice receives what the user is told; it is called outside any exchange.
    PortWatch(SerialPort& port, const LinkClock& clock, Notice notice);

    // Looks at the port; tries a lost one again once kLostPortRetryWait has
    // passed since the last try. True while the port is still lost.
    bool check();

  private:
    SerialPort& port_;
    const LinkClock& clock_;
    Notice notice_;
    // The path of the loss being watched (told, unless quietLoss_); empty when none.
    std::string reportedPath_;
    // The path the user was last told is back, until it has worked since.
    std::string backPath_;
    // The loss being watched is not told, nor its end.
    bool quietLoss_ = false;
    std::chrono::milliseconds lastTry_{0};
};

}  // namespace qm4200
