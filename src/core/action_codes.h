// The action codes a handler posts into the request slot: the positions of the
// modules table's actions menu (0 to 6), the two setpoints, the search and the
// reading of a package's manifest.
#pragma once

#include <cstdint>

namespace qm4200 {

enum ActionCode : std::int32_t {
    kActionDetails = 0,
    kActionStatus = 1,
    kActionUpgradeMode = 2,
    kActionLampTest = 3,
    kActionRestart = 4,
    kActionEnterStandby = 5,
    kActionExitStandby = 6,
    kActionVcmd = 8,
    kActionVset = 9,
    kActionSearch = 10,
    kActionReadManifest = 11,
    // Upgrades every module of the table with a package's 's' image; the
    // request's text names the package.
    kActionUpgradeAll = 12,
};

constexpr int kActionCodes = 13;  // codes 0..12

// The upgrade step ordered for a manager pass. None, the default, orders
// nothing; the others keep the numbers the traces have always shown.
enum class UpgradeCommand : std::int32_t {
    None = 100,
    EnterBootloader = 103,
    Erase = 106,
    Program = 107,
    ExitBootloader = 109,
    // All of a target's steps as one order: enter its bootloader (for 'p'),
    // program it (erasing when needed), exit its bootloader.
    AllSteps = 110,
};

// The Modbus addresses an action on one module may be sent to (0 is the
// broadcast, 248 and above are reserved).
constexpr std::int32_t kLowestModuleAddress = 1;
constexpr std::int32_t kHighestModuleAddress = 247;

constexpr bool isModuleAddress(std::int32_t address) {
    return address >= kLowestModuleAddress && address <= kHighestModuleAddress;
}

}  // namespace qm4200
