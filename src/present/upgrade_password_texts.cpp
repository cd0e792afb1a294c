// The upgrade password's problems in the setting's own words; the value of the
// setting never appears in them.
#include "present/upgrade_password_texts.h"

namespace qm4200 {

std::string upgradePasswordProblemText(PasswordProblem problem) {
    switch (problem) {
        case PasswordProblem::None:
            break;
        case PasswordProblem::NotSet:
            return std::string("the setting ") + kUpgradePasswordVariable + " is not set";
        case PasswordProblem::NotFourPrintable:
            return std::string("the setting ") + kUpgradePasswordVariable +
                   " must be exactly four printable ASCII characters";
    }
    return {};
}

}  // namespace qm4200
