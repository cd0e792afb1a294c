// Which modules the last search found, what the worker uses the bus for, whether
// anything has answered on the port, and the upgrade step waiting for the
// manager. Shared by the window thread and the worker; every entry is one 32-bit
// value stored and loaded whole.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "core/screen_handles.h"

namespace qm4200 {

constexpr std::int32_t kLinkIdle = 0;
constexpr std::int32_t kLinkPolling = 1;
constexpr std::int32_t kLinkManager = 2;

struct ModuleDirectory {
    // Slot r (1..10) holds the Modbus address shown in table row r; 0 = none. Slot 0 is unused.
    std::array<std::atomic<std::int32_t>, kModuleRows + 1> moduleAddress{};
    std::atomic<std::int32_t> pendingUpgrade{0};
    std::atomic<std::int32_t> linkMode{kLinkIdle};
    std::atomic<std::int32_t> connected{0};
};

}  // namespace qm4200
