// The upgrade password setting: judged once, kept as four characters or as the
// reason why there is none. The value itself is never kept beyond the four
// characters.
//
// Printable means 0x20..0x7E, the characters isprint accepts in the "C" locale,
// so a space counts as a password character.
#include "core/upgrade_password.h"

#include <cstdlib>

namespace qm4200 {
namespace {

constexpr std::size_t kPasswordLength = 4;

bool isPrintableAscii(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E;
}

}  // namespace

UpgradePassword parseUpgradePassword(const char* value) {
    UpgradePassword password;
    if (value == nullptr) {
        password.problem = PasswordProblem::NotSet;
        return password;
    }
    // Looks at no more than five characters: a longer value is wrong whatever follows.
    std::size_t length = 0;
    bool valid = true;
    while (length <= kPasswordLength && value[length] != '\0') {
        valid = valid && isPrintableAscii(value[length]);
        ++length;
    }
    valid = valid && length == kPasswordLength;
    if (!valid) {
        password.problem = PasswordProblem::NotFourPrintable;
        return password;
    }
    password.characters = std::array<char, 4>{value[0], value[1], value[2], value[3]};
    return password;
}

UpgradePassword upgradePasswordFromEnvironment() {
    return parseUpgradePassword(std::getenv(kUpgradePasswordVariable));
}

}  // namespace qm4200
