// The alarms' words: every alarm's name, its raise and clear lines with the
// reading and the limit it crossed (the clear repeating its raise's words),
// the limits made from the options and a module's setpoint, durations at the
// edges of a minute and an hour, and the command-line tool's UTC time.
#include "present/alarm_texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qm4200 {
namespace {

using namespace std::chrono_literals;

struct NameCase {
    Alarm alarm;
    std::string_view name;
};

// Each alarm is looked up by its own row, so the names are checked as exact text, and a changed or
// swapped name fails on the row that carries it.
TEST(AlarmTextsTest, EveryAlarmHasItsName) {
    const NameCase cases[] = {
        {Alarm::OrFetFail, "orFetFail"},       {Alarm::AcInFail, "acInFail"},
        {Alarm::ThermFail, "thermFail"},       {Alarm::RectFail, "rectFail"},
        {Alarm::LShareImb, "lShareImb"},       {Alarm::HvShutdown, "hvShutdown"},
        {Alarm::CurrentLimit, "currentLimit"}, {Alarm::NotAnswering, "not answering"},
        {Alarm::OutputOutOfBand, "Vout"},      {Alarm::OverTemperature, "MaxTemp"},
        {Alarm::InputPhaseLowA, "VinA"},       {Alarm::InputPhaseLowB, "VinB"},
        {Alarm::InputPhaseLowC, "VinC"},
    };
    // A new alarm kind stops the build here until it gets a row. Only the number of rows is
    // compared, so each row has to hold a different alarm for the table to cover them all.
    static_assert(std::size(cases) == kAlarmKinds);
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(alarmName(c.alarm), c.name);
    }
}

// The two values of a row differ on purpose: the cleared text is expected to repeat the raised
// value, so a clear line built from its own reading would not match.
struct LinesCase {
    Alarm alarm;
    double raisedValue;   // what the model tells with the raise
    double clearedValue;  // and with the clear: back inside the limit
    std::string_view raised;
    std::string_view cleared;
};

// Each alarm raised and then cleared 4:12 later, its bound made from the
// default limits, an input limit of 180 V and a setpoint of 53.5 V.
TEST(AlarmTextsTest, EveryAlarmIsSaidRaisedAndClearedWithItsReadingAndLimit) {
    // The output band is 2 % either side of the 53.5 V setpoint: 53.5 × 0.02 = 1.07, giving 52.43
    // to 54.57. Volts are written with two decimals and the temperature with one. ThermFail goes
    // from 0x0808 to 0x0800, so its clear comes with another bit of the status word still set.
    const LinesCase cases[] = {
        // A fault bit's value is the status word: not said.
        {Alarm::OrFetFail, 0x0001, 0, "module 6: orFetFail raised\r\n",
         "module 6: orFetFail cleared after 4:12\r\n"},
        {Alarm::AcInFail, 0x0002, 0, "module 6: acInFail raised\r\n",
         "module 6: acInFail cleared after 4:12\r\n"},
        {Alarm::ThermFail, 0x0808, 0x0800, "module 6: thermFail raised\r\n",
         "module 6: thermFail cleared after 4:12\r\n"},
        {Alarm::RectFail, 0x0010, 0, "module 6: rectFail raised\r\n",
         "module 6: rectFail cleared after 4:12\r\n"},
        {Alarm::LShareImb, 0x0040, 0, "module 6: lShareImb raised\r\n",
         "module 6: lShareImb cleared after 4:12\r\n"},
        {Alarm::HvShutdown, 0x0400, 0, "module 6: hvShutdown raised\r\n",
         "module 6: hvShutdown cleared after 4:12\r\n"},
        {Alarm::CurrentLimit, 0x8000, 0, "module 6: currentLimit raised\r\n",
         "module 6: currentLimit cleared after 4:12\r\n"},
        // Its value is the polls gone unanswered: not said either.
        {Alarm::NotAnswering, 3, 5, "module 6: not answering raised\r\n",
         "module 6: not answering cleared after 4:12\r\n"},
        {Alarm::OutputOutOfBand, 51.9, 53.4,
         "module 6: Vout 51.90 outside 52.43 to 54.57 raised\r\n",
         "module 6: Vout 51.90 outside 52.43 to 54.57 cleared after 4:12\r\n"},
        {Alarm::OverTemperature, 78.5, 73.0, "module 6: MaxTemp 78.5 above 75.0 raised\r\n",
         "module 6: MaxTemp 78.5 above 75.0 cleared after 4:12\r\n"},
        {Alarm::InputPhaseLowA, 171.2, 190.0, "module 6: VinA 171.20 below 180.00 raised\r\n",
         "module 6: VinA 171.20 below 180.00 cleared after 4:12\r\n"},
        {Alarm::InputPhaseLowB, 0.4, 231.0, "module 6: VinB 0.40 below 180.00 raised\r\n",
         "module 6: VinB 0.40 below 180.00 cleared after 4:12\r\n"},
        {Alarm::InputPhaseLowC, 179.99, 185.0, "module 6: VinC 179.99 below 180.00 raised\r\n",
         "module 6: VinC 179.99 below 180.00 cleared after 4:12\r\n"},
    };
    static_assert(std::size(cases) == kAlarmKinds);
    AlarmLimits limits;
    // The default limits give no input bound, as the "input limit unset" row further down shows.
    // Without this line the three VinA to VinC rows would get the bare name instead of "below
    // 180.00".
    limits.inputLowV = 180.0;
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(c.raised);
        // Fault bits and NotAnswering get no bound here, which is why their subject is the name
        // alone even though a value is passed with it.
        const std::optional<AlarmBound> bound = alarmBound(c.alarm, limits, 53.5);
        const AlarmChange raise{
            .address = 6, .alarm = c.alarm, .raised = true, .value = c.raisedValue, .at = 100s};
        // The times agree with each other, 100 s + 252 s = 352 s, but the text comes from lasted:
        // 252 s is 4 minutes and 12 seconds, so "4:12".
        const AlarmChange clear{.address = 6,
                                .alarm = c.alarm,
                                .raised = false,
                                .value = c.clearedValue,
                                .at = 352s,
                                .lasted = 252s};
        // The subject is made once, from the raise's value, and handed to both lines. That is how
        // the clear of OutputOutOfBand still says 51.90 although its own value is 53.4; making it
        // again from clear.value would break the cleared texts.
        const std::string subject = alarmSubject(c.alarm, raise.value, bound);
        EXPECT_EQ(alarmLine(raise, subject), c.raised);
        EXPECT_EQ(alarmLine(clear, subject), c.cleared);
    }
}

struct BoundCase {
    const char* what;
    Alarm alarm;
    AlarmLimits limits;
    std::optional<double> vset;
    std::optional<double> value;
    // Which sides are filled depends on the alarm: both for the output band, only high for the
    // temperature, only low for an input phase, and no bound at all where there is nothing to
    // compare with.
    std::optional<AlarmBound> bound;
    std::string_view subject;
};

// Sets only the input limit; the output band and the highest temperature stay at their defaults.
AlarmLimits withInputLow(double volts) {
    AlarmLimits limits;
    limits.inputLowV = volts;
    return limits;
}

// The input limit stays unset here, so these limits give a bound to the output and temperature
// alarms only.
AlarmLimits withLimits(double bandPercent, double maxTempC) {
    AlarmLimits limits;
    limits.outputBandPercent = bandPercent;
    limits.maxTempC = maxTempC;
    return limits;
}

// The limits follow the options and the module's own setpoint; without a
// limit or a value there is nothing to read against, and the name stands alone.
TEST(AlarmTextsTest, ALimitFollowsTheOptionsAndTheSetpoint) {
    // A band of 5 % around 48 V is 2.4 V each way, so 45.6 to 50.4. A setpoint of 0 gives no band,
    // just like one that was not read. Rounding touches only the text: 60.04 against a limit of
    // 60.0 reads "60.0 above 60.0", 75.06 becomes 75.1 and 199.456 becomes 199.46.
    const BoundCase cases[] = {
        {"band around 53.5 V",
         Alarm::OutputOutOfBand,
         {},
         53.5,
         54.6,
         AlarmBound{52.43, 54.57},
         "Vout 54.60 outside 52.43 to 54.57"},
        {"5 % around 48 V", Alarm::OutputOutOfBand, withLimits(5.0, 75.0), 48.0, 45.0,
         AlarmBound{45.6, 50.4}, "Vout 45.00 outside 45.60 to 50.40"},
        {"no setpoint read", Alarm::OutputOutOfBand, {}, std::nullopt, 54.6, std::nullopt, "Vout"},
        {"setpoint 0", Alarm::OutputOutOfBand, {}, 0.0, 54.6, std::nullopt, "Vout"},
        {"temperature option", Alarm::OverTemperature, withLimits(2.0, 60.0), std::nullopt, 60.04,
         AlarmBound{std::nullopt, 60.0}, "MaxTemp 60.0 above 60.0"},
        {"temperature rounded",
         Alarm::OverTemperature,
         {},
         53.5,
         75.06,
         AlarmBound{std::nullopt, 75.0},
         "MaxTemp 75.1 above 75.0"},
        {"no temperature value",
         Alarm::OverTemperature,
         {},
         std::nullopt,
         std::nullopt,
         AlarmBound{std::nullopt, 75.0},
         "MaxTemp"},
        {"input limit unset", Alarm::InputPhaseLowB, {}, 53.5, 0.0, std::nullopt, "VinB"},
        {"input limit set", Alarm::InputPhaseLowB, withInputLow(200.5), std::nullopt, 199.456,
         AlarmBound{200.5, std::nullopt}, "VinB 199.46 below 200.50"},
        {"a fault bit has none", Alarm::ThermFail, withInputLow(180), 53.5, 8.0, std::nullopt,
         "thermFail"},
        {"not answering has none",
         Alarm::NotAnswering,
         {},
         53.5,
         3.0,
         std::nullopt,
         "not answering"},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<AlarmBound> bound = alarmBound(c.alarm, c.limits, c.vset);
        // These checks assert rather than expect because the lines below dereference both
        // optionals. A mismatch leaves the whole test, so later rows are not run.
        ASSERT_EQ(bound.has_value(), c.bound.has_value());
        if (bound) {
            ASSERT_EQ(bound->low.has_value(), c.bound->low.has_value());
            ASSERT_EQ(bound->high.has_value(), c.bound->high.has_value());
            if (bound->low) {
                // The bound is worked out from a percentage in floating point and may differ from
                // the decimal literal in its last digits, hence a tolerance instead of equality.
                EXPECT_NEAR(*bound->low, *c.bound->low, 1e-9);
            }
            if (bound->high) {
                EXPECT_NEAR(*bound->high, *c.bound->high, 1e-9);
            }
        }
        // The computed bound goes in, not the expected one, so the row checks the way from limits
        // to words as a whole.
        EXPECT_EQ(alarmSubject(c.alarm, c.value, bound), c.subject);
    }
}

struct DurationCase {
    AlarmTime lasted;
    std::string_view text;
};

TEST(AlarmTextsTest, ADurationIsMinutesAndSecondsThenHoursFromAnHourUp) {
    // Parts of a second are dropped, not rounded: 59999 ms is "0:59" and one millisecond short of
    // an hour is "59:59". Minutes are padded to two digits only once hours stand before them, and
    // hours run on past a day, as in "100:00:00".
    const DurationCase cases[] = {
        {0ms, "0:00"},
        {999ms, "0:00"},
        {59s, "0:59"},
        {59999ms, "0:59"},
        {60s, "1:00"},
        {27s, "0:27"},
        {252s, "4:12"},
        {10min, "10:00"},
        {59min + 59s, "59:59"},
        {1h - 1ms, "59:59"},
        {1h, "1:00:00"},
        {1h + 1min + 1s, "1:01:01"},
        {10h + 5s, "10:00:05"},
        {100h, "100:00:00"},
        // A clear never tells less than nothing; should one, it lasted no time.
        {-5s, "0:00"},
    };
    for (const DurationCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(alarmDurationText(c.lasted), c.text);
    }
}

struct UtcCase {
    AlarmTime at;
    bool raised;
    std::string_view line;
};

// 1799016736 s is 2027-01-03T22:52:16Z; a time within a second is that second.
TEST(AlarmTextsTest, TheToolsLineIsTheConsolesAfterItsUtcTime) {
    const UtcCase cases[] = {
        {1799016736s, true, "2027-01-03T22:52:16Z module 12: not answering raised\r\n"},
        {1799016736999ms, true, "2027-01-03T22:52:16Z module 12: not answering raised\r\n"},
        {1799016737s, false,
         "2027-01-03T22:52:17Z module 12: not answering cleared after 0:27\r\n"},
        {0s, true, "1970-01-01T00:00:00Z module 12: not answering raised\r\n"},
    };
    for (const UtcCase& c : cases) {
        SCOPED_TRACE(c.line);
        // Every row carries lasted = 27 s, but only the clear says it; the raise lines are
        // expected without a duration.
        const AlarmChange change{.address = 12,
                                 .alarm = Alarm::NotAnswering,
                                 .raised = c.raised,
                                 .value = 3.0,
                                 .at = c.at,
                                 .lasted = 27s};
        const std::string subject = alarmSubject(change.alarm, change.value, std::nullopt);
        // The UTC time takes 20 characters and the blank one more, so the console's line starts at
        // index 21, the offset used in the check below.
        EXPECT_EQ(alarmUtcLine(change, subject), c.line);
        // After the time and its blank, the console's own line.
        EXPECT_EQ(alarmUtcLine(change, subject).substr(21), alarmLine(change, subject));
    }
}

}  // namespace
}  // namespace qm4200
