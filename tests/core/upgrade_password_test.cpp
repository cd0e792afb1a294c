// The upgrade password as the installation sets it: exactly four printable
// ASCII characters, or the problem said in the setting's own words.
#include "core/upgrade_password.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace qm4200 {
namespace {

TEST(UpgradePasswordTest, AcceptsExactlyFourPrintableCharacters) {
    const std::pair<const char*, bool> values[] = {
        {"Ab3$", true},
        {"a b~", true},
        {"Ab3", false},
        {"Ab3$x", false},
        {"", false},
        {"ab\tc", false},
        {"ab\x7F"
         "c",
         false},
        {"a\xC3\xA9"
         "b",
         false},
    };
    for (const auto& [value, valid] : values) {
        SCOPED_TRACE(value);
        const UpgradePassword password = parseUpgradePassword(value);
        ASSERT_EQ(password.characters.has_value(), valid);
        if (valid) {
            EXPECT_EQ(std::string(password.characters->begin(), password.characters->end()), value);
            EXPECT_TRUE(password.problem.empty());
        } else {
            EXPECT_EQ(password.problem,
                      "the setting QM4200_UPGRADE_PASSWORD must be exactly four printable ASCII "
                      "characters");
        }
    }
}

}  // namespace
}  // namespace qm4200
