// The port menu's change of port.
#include "core/serial_port_choice.h"

#include <thread>

#include "bus/serial_port.h"

namespace qm4200 {

ComPortList SerialPortChoice::offered() {
    return port_.list_comports();
}

namespace {

bool tableHasModules(const ModuleDirectory& directory) {
    return directory.moduleAddress[1].load() != 0;
}

}  // namespace

PortChoiceOutcome SerialPortChoice::choose(const ComPortEntry& entry) {
    const bool wasOpen = port_.isOpen();
    if (entry.path.empty()) {
        const bool polling = state_.linkMode() == LinkMode::Polling;
        // A second "not connected" closes nothing and keeps what the first found.
        if (wasOpen) {
            pollingPath_ = polling && tableHasModules(state_.directory) ? openPath_ : std::string();
        }
        // Stopped before the close, so no poll starts on the closing port.
        state_.directory.connected.store(0);
        state_.setLinkMode(LinkMode::Idle);
    }
    // Counted on both sides of the change: a poll under way across any part
    // of it has its silence put down to the port.
    state_.portChanges.fetch_add(1);
    // The close waits for an exchange in progress, so none spans the change.
    port_.close_comport();
    std::this_thread::sleep_for(kPortReopenWait);
    openPath_.clear();
    if (entry.path.empty()) {
        state_.portChanges.fetch_add(1);
        return {wasOpen ? PortChange::Closed : PortChange::NoneOpen};
    }
    const int error = port_.open_comport(entry.path);
    state_.portChanges.fetch_add(1);
    if (error != 0) return {PortChange::NotOpened, error};
    openPath_ = entry.path;
    // Polling is given back only on the port it was taken from: elsewhere the
    // same addresses may be other modules.
    const bool resumes = !pollingPath_.empty() && pollingPath_ == entry.path &&
                         state_.linkMode() == LinkMode::Idle && tableHasModules(state_.directory);
    pollingPath_.clear();
    if (resumes) {
        state_.setLinkMode(LinkMode::Polling);
        return {PortChange::PollingResumed};
    }
    if (state_.linkMode() == LinkMode::Idle && tableHasModules(state_.directory)) {
        return {PortChange::SearchNeeded};
    }
    return {PortChange::Opened};
}

}  // namespace qm4200
