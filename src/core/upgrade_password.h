// The installation's upgrade password: exactly four printable ASCII characters,
// taken from the environment variable QM4200_UPGRADE_PASSWORD. It is never
// written to a trace, console or log.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace qm4200 {

constexpr const char* kUpgradePasswordVariable = "QM4200_UPGRADE_PASSWORD";

// Why the installation has no upgrade password.
enum class PasswordProblem : std::uint8_t {
    None,              // there is one
    NotSet,            // the setting is missing
    NotFourPrintable,  // the setting is not exactly four printable ASCII characters
};

struct UpgradePassword {
    std::optional<std::array<char, 4>> characters;
    // Why there is none: other than None when characters is empty.
    PasswordProblem problem = PasswordProblem::None;
};

// Judges a setting's value (nullptr when the setting is missing).
UpgradePassword parseUpgradePassword(const char* value);
UpgradePassword upgradePasswordFromEnvironment();

}  // namespace qm4200
