// The port menu's change of port.
#include "app/port_choice.h"

#include <thread>

namespace qm4200 {

void choosePort(SerialPort& port, SharedState& state, const ComPortEntry& entry) {
    // The close waits for an exchange in progress, so none spans the change.
    port.close_comport();
    std::this_thread::sleep_for(kPortReopenWait);
    if (!entry.path.empty()) {
        port.open_comport(entry.path);
        return;
    }
    state.directory.connected.store(0);
    state.setLinkMode(kLinkIdle);
}

}  // namespace qm4200
