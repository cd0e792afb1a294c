// The port menu's change of port.
#include "core/port_choice.h"

#include <thread>

#include "bus/serial_port.h"

namespace qm4200 {

ComPortList SerialPortChoice::offered() {
    return port_.list_comports();
}

int SerialPortChoice::choose(const ComPortEntry& entry) {
    // The close waits for an exchange in progress, so none spans the change.
    port_.close_comport();
    std::this_thread::sleep_for(kPortReopenWait);
    if (entry.path.empty()) {
        state_.directory.connected.store(0);
        state_.setLinkMode(LinkMode::Idle);
        return 0;
    }
    return port_.open_comport(entry.path);
}

}  // namespace qm4200
