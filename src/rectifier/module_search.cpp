// The module search and the polling of one table row. The search tells its
// progress one address at a time, since probing all 99 addresses takes a
// while when few modules answer.
#include "rectifier/module_search.h"

#include <ctime>

namespace qm4200 {

ModuleSearch::ModuleSearch(RectifierAccess& access, SharedState& state, ModuleListener& listener)
    : access_(access), state_(state), directory_(state.directory), listener_(listener) {}

void ModuleSearch::searchModules(bool singleModule) {
    listener_.searchStarted();
    int row = 1;
    for (int address = kFirstModuleAddress; address <= kLastModuleAddress; ++address) {
        // The program is ending: the rest of the search is of no use to anyone.
        if (running_ != nullptr && !running_->isSet()) return;
        const std::optional<ModuleIdentity> identity = access_.read_identity(address);
        if (!identity) {
            // Nothing has answered on this port yet: leave the bus to the manager.
            if (directory_.connected == 0) state_.setLinkMode(LinkMode::Manager);
            listener_.addressProbed(address, false);
            continue;
        }
        access_.refresh_scales(address);
        state_.setLinkMode(LinkMode::Polling);
        directory_.connected = 1;
        listener_.addressProbed(address, true);
        directory_.moduleAddress[static_cast<std::size_t>(row)] = address;
        listener_.moduleFound(row, address, *identity);
        ++row;
        if (singleModule || row > kModuleRows) break;
    }
    listener_.searchEnded();

    for (; row <= kModuleRows; ++row) {
        directory_.moduleAddress[static_cast<std::size_t>(row)] = 0;
        listener_.rowEmptied(row);
    }

    const int first = directory_.moduleAddress[1];
    if (first == 0) {
        listener_.firstModuleSetpoints(std::nullopt);
        return;
    }
    SetpointReadings setpoints;
    setpoints.vset = access_.read_vset(first);
    setpoints.vcmd = access_.read_vcmd(first);
    listener_.firstModuleSetpoints(setpoints);
}

void ModuleSearch::pollModule(int row) {
    if (row < 1 || row > kModuleRows) return;
    const int address = directory_.moduleAddress[static_cast<std::size_t>(row)];
    if (address == 0) return;

    const LinkMode mode = state_.linkMode();
    const std::uint32_t portChanges = state_.portChanges.load();
    PolledReadings readings;
    readings.row = row;
    readings.address = address;
    readings.readAt = clock_ ? clock_() : static_cast<std::int64_t>(std::time(nullptr));
    readings.vout = access_.read_vcathode(address);
    readings.iout = access_.read_current(address);
    readings.maxTemp = access_.read_temp(address);
    readings.inputs = access_.read_inputs(address).value_or(unreadInputs());
    if (pollsStatusAndSetpoints_) {
        const std::optional<int> word = access_.read_rectStatus(address);
        if (word) readings.statusWord = static_cast<std::uint16_t>(*word);
        readings.vset = access_.read_vset(address);
        readings.vcmd = access_.read_vcmd(address);
    }
    // The user took the bus away meanwhile (the port set to "not connected",
    // or changed): what failed then says nothing about the module.
    if (state_.linkMode() != mode || state_.portChanges.load() != portChanges) return;
    listener_.readingsPolled(readings);
}

}  // namespace qm4200
