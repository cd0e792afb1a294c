// The words for an installation without a valid upgrade password, from the
// setting as parsed: the setting's value never shows in them.
#include "present/upgrade_password_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace qm4200 {
namespace {

TEST(UpgradePasswordTexts, SayWhatIsWrongWithTheSettingAndNeverItsValue) {
    const struct {
        const char* value;
        std::string text;
    } cases[] = {
        {nullptr, "the setting QM4200_UPGRADE_PASSWORD is not set"},
        {"Ab3",
         "the setting QM4200_UPGRADE_PASSWORD must be exactly four printable ASCII "
         "characters"},
        {"Zq9#x",
         "the setting QM4200_UPGRADE_PASSWORD must be exactly four printable ASCII "
         "characters"},
        {"Ab3$", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "(missing)" : c.value);
        const std::string text = upgradePasswordProblemText(parseUpgradePassword(c.value).problem);
        EXPECT_EQ(text, c.text);
        if (c.value != nullptr && *c.value != '\0') {
            EXPECT_EQ(text.find(c.value), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace qm4200
