// Which modules the last search found, whether anything has answered on the
// port, and the upgrade step waiting for the manager. Shared by the window
// thread and the worker; every entry is one 32-bit value stored and loaded whole.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "core/action_codes.h"

namespace qm4200 {

// The rows of the modules table: the most modules a search puts on it.
constexpr int kModuleRows = 10;

// What the worker uses the bus for between requests.
enum class LinkMode : std::int32_t {
    Idle = 0,     // nothing: no port, or the port just chosen
    Polling = 1,  // polling the table's modules in turn
    Manager = 2,  // passes of the upgrade manager
};

struct ModuleDirectory {
    // Slot r (1..10) holds the Modbus address shown in table row r; 0 = none. Slot 0 is unused.
    std::array<std::atomic<std::int32_t>, kModuleRows + 1> moduleAddress{};
    // The one channel of upgrade orders: stored by whoever orders a step, taken
    // (left None) by the manager pass that serves it.
    std::atomic<UpgradeCommand> pendingUpgrade{UpgradeCommand::None};
    std::atomic<std::int32_t> connected{0};
};

}  // namespace qm4200
