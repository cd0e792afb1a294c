// What the user reads about an installation without a valid upgrade password.
#pragma once

#include <string>

#include "core/upgrade_password.h"

namespace qm4200 {

// "the setting QM4200_UPGRADE_PASSWORD is not set", "the setting
// QM4200_UPGRADE_PASSWORD must be exactly four printable ASCII characters";
// empty for None.
std::string upgradePasswordProblemText(PasswordProblem problem);

}  // namespace qm4200
