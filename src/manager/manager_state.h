// What the manager link keeps for the whole run: the device table that the
// discovery cycle fills, the cycle's state, the manager's bus address once
// found and the target letters it serves. The application owns one instance;
// a test builds its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bus/link_core.h"

namespace qm4200 {

constexpr std::size_t kIdentityLength = 12;
constexpr std::size_t kDeviceSlots = 10;
constexpr std::size_t kMaxTargetLetters = 19;

// One device found on the line. Slot i of the table belongs to bus address i+1.
struct DeviceEntry {
    // The 12 identity bytes as received and a terminating zero; a slot whose
    // first identity byte is zero is free.
    std::array<char, kIdentityLength + 1> identity{};
    // The address byte the device reported after its identity; a slot with
    // address 0 is left out of the listing.
    std::int32_t address = 0;
};

using DeviceTable = std::array<DeviceEntry, kDeviceSlots>;

// The target letters a manager serves, one letter per target.
using TargetLetters = FixedText<kMaxTargetLetters>;

// The state discovery starts in and returns to: the C frame.
constexpr int kDiscoveryStart = 4;
// managerAddress until the manager has been found.
constexpr std::int32_t kNoManagerAddress = -1;

struct ManagerState {
    DeviceTable deviceTable{};
    // 0 to 3: call n; 4: the C frame; 5: the presence checks. Any other value acts as 4.
    int discoveryState = kDiscoveryStart;
    std::int32_t managerAddress = kNoManagerAddress;
    TargetLetters deviceTarget;
};

}  // namespace qm4200
