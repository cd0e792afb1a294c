// Changing the serial port from the port menu: close the open port, wait
// 100 ms, then open the chosen one, or, for "not connected", leave it closed
// and stop the bus work.
#pragma once

#include <chrono>

#include "app/shared_state.h"
#include "bus/serial_port.h"

namespace qm4200 {

// Lets a device on the old port notice the close before a new open.
constexpr std::chrono::milliseconds kPortReopenWait{100};

// entry is the chosen menu entry; an empty path stands for "not connected".
void choosePort(SerialPort& port, SharedState& state, const ComPortEntry& entry);

}  // namespace qm4200
