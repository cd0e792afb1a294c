// Readings as text: the rounding and the "?" of each kind of reading, which
// the table, the reports and the log all show.
#include "present/reading_texts.h"

#include <gtest/gtest.h>

namespace qm4200 {
namespace {

TEST(ReadingTexts, EachKindRoundsAsItAlwaysHas) {
    using TextOf = std::string (*)(const Reading&);
    struct Case {
        const char* what;
        TextOf text;
        Reading reading;
        const char* expected;
    };
    const Case cases[] = {
        {"scaled: three decimals", scaledText, {5350, 100}, "53.500"},
        {"scaled: worked out in single precision", scaledText, {1, 3}, "0.333"},
        {"scaled: negative", scaledText, {-25, 10}, "-2.500"},
        {"scaled: no answer", scaledText, {std::nullopt, 100}, "?"},
        {"scaled: scale unknown", scaledText, {5350, 0}, "?"},
        {"input: two decimals", inputText, {230, 100}, "2.30"},
        // 1/200 lies just above 0.005 in double precision and rounds up; in
        // single precision it would lie below and show 0.00.
        {"input: a current halfway, in double precision", inputText, {1, 200}, "0.01"},
        {"input: no answer", inputText, {std::nullopt, 200}, "?"},
        {"whole", wholeText, {1234, 1}, "1234"},
        {"whole: no answer", wholeText, {std::nullopt, 1}, "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.text(c.reading), c.expected);
    }
}

TEST(ReadingTexts, ALogLineQuotesNothingAReadingCanHold) {
    PolledReadings readings;
    readings.address = 12;
    readings.readAt = 2147483648;
    readings.inputs = {Reading{230, 100}, Reading{std::nullopt, 100}, Reading{229, 100}};
    readings.vout = {5350, 100};
    readings.iout = {250, 0};
    readings.maxTemp = {255, 10};
    EXPECT_EQ(readingsLogLine(readings), "2147483648,12,2.30,?,2.29,53.500,?,25.500\n");
}

}  // namespace
}  // namespace qm4200
