// Changing the serial port from the port menu, with what it did in the
// window's console: a port that cannot be opened, "port closed" when "not
// connected" closes one, and whether the table's modules are polled again on
// the port opened or a search is needed first.
#pragma once

#include "ui/ui.h"

namespace qm4200 {

// entry is the chosen menu entry; an empty path stands for "not connected".
void choosePort(Ui& ui, const ComPortEntry& entry);

}  // namespace qm4200
