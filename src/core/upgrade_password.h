// The installation's upgrade password: exactly four printable ASCII characters,
// taken from the environment variable QM4200_UPGRADE_PASSWORD. It is never
// written to a trace, console or log.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace qm4200 {

constexpr const char* kUpgradePasswordVariable = "QM4200_UPGRADE_PASSWORD";

struct UpgradePassword {
    std::optional<std::array<char, 4>> characters;
    // Why there is none: set when characters is empty.
    std::string problem;
};

// Judges a setting's value (nullptr when the setting is missing).
UpgradePassword parseUpgradePassword(const char* value);
UpgradePassword upgradePasswordFromEnvironment();

}  // namespace qm4200
