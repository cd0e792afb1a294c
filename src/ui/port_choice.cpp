// The port menu's change of port, as the window shows it.
#include "ui/port_choice.h"

#include <string>

namespace qm4200 {

void choosePort(Ui& ui, const ComPortEntry& entry) {
    const int error = ui.ports.choose(entry);
    if (error != 0) {
        appendToConsole(
            ui, "Error opening comport " + entry.path + " err=" + std::to_string(error) + "\r\n");
    }
}

}  // namespace qm4200
