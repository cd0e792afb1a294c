// Numbers as text: the texts and readings must be exactly those of the C
// library's printf and strtof in the "C" locale, which serve as the reference.
#include "core/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace qm4200 {
namespace {

std::string printed(const char* format, double value) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

class NumberTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C") << "the reference needs the C locale";
    }
};

TEST_F(NumberTextTest, FixedTextRoundsAsPrintfDoes) {
    // Every register value as the readings scale it: inputs in hundredths and
    // two-hundredths (double), the others divided by a float scale factor. Many
    // quotients are exact ties (25 / 200 = 0.125), which printf rounds to even.
    for (int value = 0; value <= 65535; ++value) {
        for (const double divisor : {100.0, 200.0}) {
            const double reading = value / divisor;
            ASSERT_EQ(fixedText(reading, 2), printed("%0.2f", reading))
                << value << " / " << divisor;
        }
        for (const float scale : {1.0f, 3.0f, 7.0f, 10.0f, 16.0f, 100.0f, 1000.0f, 65535.0f}) {
            const double reading = static_cast<float>(value) / scale;
            ASSERT_EQ(fixedText(reading, 3), printed("%0.3f", reading)) << value << " / " << scale;
        }
    }
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double value : {-0.0, -0.0005, -2.675, 0.0625, 1e-7, 3.4028234663852886e38,
                               std::numeric_limits<double>::max(), -1e300, inf, -inf, nan}) {
        for (const int decimals : {0, 2, 3, 9}) {
            std::string format = "%." + std::to_string(decimals) + "f";
            EXPECT_EQ(fixedText(value, decimals), printed(format.c_str(), value))
                << value << " to " << decimals;
        }
    }
}

TEST_F(NumberTextTest, GeneralTextMatchesPercentG) {
    const double inf = std::numeric_limits<double>::infinity();
    for (const double value :
         {0.0, -0.0, 700.0, 700.5, -1.0, 655.35, 65535.0 / 3, 65535.0 / 7, 123456.5, 1234567.0,
          1e-5, 0.0001, 1e39, 1.5e-300, inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(generalText(value), printed("%g", value)) << value;
    }
}

TEST_F(NumberTextTest, LeadingFloatReadsWhatStrtofReads) {
    const char* const texts[] = {
        // Plain numbers, with what may come around them.
        "53.5",
        "5.3519",
        "0",
        "-0",
        "  53.5 V",
        "\t\n\v\f\r 7",
        "+53.5",
        "-1",
        ".5",
        "5.",
        "007",
        "53,5",
        "1'000",
        "12abc",
        "53.5.1",
        // Signs and points that make no number.
        "",
        " ",
        "abc",
        "+",
        "-",
        ".",
        "+-1",
        "-+1",
        "--1",
        "++1",
        "- 1",
        "V 53",
        "\xC2\xA0"
        "5",
        // Exponents, complete or not.
        "1e3",
        "1E-2x",
        "1e",
        "1e+",
        "2.5e-1V",
        "1e39",
        "-1e39",
        "1e-40",
        "1e-50",
        "-1e-50",
        "1e400",
        "1e-400",
        "0.00000000000000000001e-30",
        "100000000000000000000e20",
        "1e99999999999999999999999",
        "1e-99999999999999999999999",
        "0e999",
        // Hexadecimal.
        "0x1A",
        "0X1a",
        "0x1.8p1",
        "-0x10",
        "0x.8",
        "0x1p-200",
        "0x1p200",
        "0x1.8P",
        "0x",
        "0xg",
        "0x.",
        "0x.p1",
        "0x-1",
        "0xinf",
        "0x 1",
        // Infinity and not-a-number.
        "inf",
        "-INF",
        "Infinity",
        "infinit",
        "nan",
        "-nan",
        "NaN(123)",
        "nan(",
        "nanx",
    };
    for (const char* text : texts) {
        char* end = nullptr;
        const float expected = std::strtof(text, &end);
        const std::optional<float> read = leadingFloat(text);
        if (end == text) {
            EXPECT_FALSE(read.has_value()) << '"' << text << '"';
            continue;
        }
        ASSERT_TRUE(read.has_value()) << '"' << text << '"';
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(*read)) << '"' << text << '"';
        } else {
            EXPECT_EQ(*read, expected) << '"' << text << '"';
        }
        EXPECT_EQ(std::signbit(*read), std::signbit(expected)) << '"' << text << '"';
    }
}

// A setpoint text counts only when it is a plain decimal through and through:
// what would be read from the start of a longer text ("48abc" as 48, "53,7"
// as 53) is no number at all here.
TEST_F(NumberTextTest, WholeDecimalTakesOnlyATextThatIsWhollyANumber) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::string beyondFloat(60, '9');
    struct Case {
        const char* text;
        std::optional<float> read;
    };
    const Case cases[] = {
        {"48", 48.0f},
        {"53.5", 53.5f},
        {"  53.5\t", 53.5f},
        {"48\r\n", 48.0f},
        {"+48", 48.0f},
        {"-1", -1.0f},
        {"0", 0.0f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"007.250", 7.25f},
        {beyondFloat.c_str(), inf},
        {"53,7", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"-.", std::nullopt},
        {"5e1", std::nullopt},
        {"1.2.3", std::nullopt},
        {"48abc", std::nullopt},
        {"48 V", std::nullopt},
        {"4 8", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"0x10", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"52\n953.5", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wholeDecimal(c.text), c.read) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace qm4200
