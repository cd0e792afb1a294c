// The upgrade password as the installation sets it: exactly four printable
// ASCII characters, or why there is none (the words for it are the
// presentation's, tested in tests/present/upgrade_password_texts_test.cpp).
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
            EXPECT_EQ(password.problem, PasswordProblem::None);
        } else {
            EXPECT_EQ(password.problem, PasswordProblem::NotFourPrintable);
        }
    }
}

TEST(UpgradePasswordTest, AMissingSettingIsNotSet) {
    const UpgradePassword password = parseUpgradePassword(nullptr);
    EXPECT_FALSE(password.characters.has_value());
    EXPECT_EQ(password.problem, PasswordProblem::NotSet);
}

}  // namespace
}  // namespace qm4200
