// Changing the serial port from the port menu, with a port that cannot be
// opened reported in the window's console.
#pragma once

#include "ui/ui.h"

namespace qm4200 {

// entry is the chosen menu entry; an empty path stands for "not connected".
void choosePort(Ui& ui, const ComPortEntry& entry);

}  // namespace qm4200
