// Changing the serial port: close the open port, wait 100 ms, then open the
// chosen one, or, for "not connected", leave it closed and stop the bus work.
#pragma once

#include <chrono>

#include "ui/ui.h"

namespace qm4200 {

// Lets a device on the old port notice the close before a new open.
constexpr std::chrono::milliseconds kPortReopenWait{100};

// entry is the chosen menu entry; an empty path stands for "not connected".
// A port that cannot be opened is reported in the window's console too.
void choosePort(Ui& ui, const ComPortEntry& entry);

}  // namespace qm4200
