// What the port menu does with the bus's serial port, and no more: list the
// ports that can be opened now, and change to the one the user chose.
#pragma once

#include <chrono>

#include "bus/com_port_list.h"
#include "core/shared_state.h"

namespace qm4200 {

class SerialPort;

// Lets a device on the old port notice the close before a new open.
constexpr std::chrono::milliseconds kPortReopenWait{100};

class PortChoice {
  public:
    virtual ~PortChoice() = default;
    // The menu's entries, taken afresh: a port plugged in since shows up.
    virtual ComPortList offered() = 0;
    // Closes the open port, waits kPortReopenWait, then opens entry's port;
    // for "not connected" (an empty path) leaves it closed and stops the bus
    // work. 0, or the open's error number.
    virtual int choose(const ComPortEntry& entry) = 0;
};

// The port choice over the program's serial port and its shared state.
class SerialPortChoice final : public PortChoice {
  public:
    SerialPortChoice(SerialPort& port, SharedState& state) : port_(port), state_(state) {}
    ComPortList offered() override;
    int choose(const ComPortEntry& entry) override;

  private:
    SerialPort& port_;
    SharedState& state_;
};

}  // namespace qm4200
