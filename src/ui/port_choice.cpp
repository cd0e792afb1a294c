// The port menu's change of port.
#include "ui/port_choice.h"

#include <string>
#include <thread>

namespace qm4200 {

void choosePort(Ui& ui, const ComPortEntry& entry) {
    // The close waits for an exchange in progress, so none spans the change.
    ui.port.close_comport();
    std::this_thread::sleep_for(kPortReopenWait);
    if (entry.path.empty()) {
        ui.state.directory.connected.store(0);
        ui.state.setLinkMode(LinkMode::Idle);
        return;
    }
    const int error = ui.port.open_comport(entry.path);
    if (error != 0) {
        appendToConsole(
            ui, "Error opening comport " + entry.path + " err=" + std::to_string(error) + "\r\n");
    }
}

}  // namespace qm4200
