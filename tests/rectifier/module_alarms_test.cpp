// The alarms of the modules in the table, poll by poll on a virtual clock:
// each kind raised and cleared once per change with its hysteresis and its
// run of polls, a missing reading taken as no evidence, a module new to a
// row starting over, and the history's ring of the latest changes.
#include "rectifier/module_alarms.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace qm4200 {
namespace {

using namespace std::chrono_literals;

constexpr int kAddress = 6;
constexpr AlarmTime kPollEvery = 10s;

// Every event, in the order told.
struct Told {
    enum Kind { Raised, Cleared, Left } kind;
    AlarmChange change;  // for Left: only the address
    int row = 0;
};

class Recorder final : public ModuleAlarms::Listener {
  public:
    void alarmRaised(const AlarmChange& change) override { told.push_back({Told::Raised, change}); }
    void alarmCleared(const AlarmChange& change) override {
        told.push_back({Told::Cleared, change});
    }
    void moduleLeft(int row, int address) override {
        AlarmChange change;
        change.address = address;
        told.push_back({Told::Left, change, row});
    }
    std::vector<Told> told;
};

Reading reading(double value, float scale) {
    return Reading{static_cast<std::int32_t>(std::lround(value * scale)), scale};
}

// A module that answers well inside every limit: 54 V out on a 54 V setpoint,
// 40 degrees, 230 V on each phase, and only the state bit ON (11) set.
PolledReadings healthy(int row = 1, int address = kAddress) {
    PolledReadings readings;
    readings.row = row;
    readings.address = address;
    for (std::size_t phase = 0; phase < kInputPhases; ++phase) {
        readings.inputs[phase] = reading(230.0, 100);
        readings.inputs[phase + kInputPhases] = reading(1.5, 200);
    }
    readings.vout = reading(54.0, 100);
    readings.iout = reading(20.0, 100);
    readings.maxTemp = reading(40.0, 10);
    readings.statusWord = 0x0800;
    readings.vset = reading(54.0, 100);
    readings.vcmd = reading(54.0, 100);
    return readings;
}

// A module that did not answer the poll at all.
PolledReadings silent(int row = 1, int address = kAddress) {
    PolledReadings readings;
    readings.row = row;
    readings.address = address;
    for (std::size_t i = 0; i < readings.inputs.size(); ++i) readings.inputs[i].scale = 100;
    readings.vout.scale = readings.iout.scale = readings.vset.scale = readings.vcmd.scale = 100;
    readings.maxTemp.scale = 10;
    return readings;
}

// Sets the value one case varies in a healthy poll; none leaves that reading
// unanswered (the rest of the poll still answers).
using Setter = std::function<void(PolledReadings&, std::optional<double>)>;

Setter scaled(Reading PolledReadings::*field, float scale) {
    return [field, scale](PolledReadings& readings, std::optional<double> value) {
        readings.*field = value ? reading(*value, scale) : Reading{std::nullopt, scale};
    };
}
Setter phase(std::size_t index) {
    return [index](PolledReadings& readings, std::optional<double> value) {
        readings.inputs[index] = value ? reading(*value, 100) : Reading{std::nullopt, 100};
    };
}
Setter word() {
    return [](PolledReadings& readings, std::optional<double> value) {
        readings.statusWord.reset();
        if (value) readings.statusWord = static_cast<std::uint16_t>(*value);
    };
}
AlarmLimits inputLow180() {
    AlarmLimits limits;
    limits.inputLowV = 180.0;
    return limits;
}

struct Change {
    int poll;  // index into the case's values
    bool raised;
    double value;
    bool operator==(const Change&) const = default;
};

struct KindCase {
    const char* name;
    Alarm alarm;
    AlarmLimits limits;
    Setter set;
    std::vector<std::optional<double>> values;  // one poll each, kPollEvery apart
    std::vector<Change> changes;
};

const KindCase kKindCases[] = {
    // 75.0 is not above 75; a lone breach is broken by 74.5, inside the margin;
    // a missing reading breaks the run of clears.
    {"OverTemperature",
     Alarm::OverTemperature,
     {},
     scaled(&PolledReadings::maxTemp, 10),
     {74.9, 75.0, 76, 74.5, 76, 77, 78, 74.5, 74.0, std::nullopt, 73, 72, 71},
     {{5, true, 77}, {11, false, 72}}},
    {"OverTemperature with a lower limit and one poll each way",
     Alarm::OverTemperature,
     [] {
         AlarmLimits limits;
         limits.maxTempC = 60;
         limits.maxTempMargin = 2;
         limits.tempTiming = {1, 1};
         return limits;
     }(),
     scaled(&PolledReadings::maxTemp, 10),
     {60, 60.5, 59, 58.5, 58, 61},
     {{1, true, 60.5}, {4, false, 58}, {5, true, 61}}},
    // The band is 2 % of the 54 V setpoint (1.08 V) on either side; clear
    // within 1.5 % (0.81 V).
    {"OutputOutOfBand",
     Alarm::OutputOutOfBand,
     {},
     scaled(&PolledReadings::vout, 100),
     {55.0, 53.0, 55.2, 52.8, 54.9, 54.7, 53.5, 55.5},
     {{3, true, 52.8}, {6, false, 53.5}}},
    {"OutputOutOfBand without an output reading",
     Alarm::OutputOutOfBand,
     {},
     scaled(&PolledReadings::vout, 100),
     {60, std::nullopt, 60, std::nullopt, 60},
     {}},
    {"OutputOutOfBand without a setpoint to be out of",
     Alarm::OutputOutOfBand,
     {},
     scaled(&PolledReadings::vset, 100),
     {std::nullopt, std::nullopt, 0, 0, 54, 54},
     {}},
    {"OutputOutOfBand: the band follows the module's own setpoint",
     Alarm::OutputOutOfBand,
     {},
     scaled(&PolledReadings::vset, 100),
     {52.0, 52.0, 54.0, 54.0},
     {{1, true, 54.0}, {3, false, 54.0}}},
    {"InputPhaseLowB at 180 V, clear from 185 V",
     Alarm::InputPhaseLowB,
     inputLow180(),
     phase(1),
     {181, 180, 179, 178, 183, 185, std::nullopt, 185, 190},
     {{3, true, 178}, {8, false, 190}}},
    {"InputPhaseLowA off by default", Alarm::InputPhaseLowA, {}, phase(0), {0, 0, 0, 0}, {}},
    {"InputPhaseLowC",
     Alarm::InputPhaseLowC,
     inputLow180(),
     phase(2),
     {100, 100, 200, 200},
     {{1, true, 100}, {3, false, 200}}},
    // The module's bits: one poll raises, one clears; a poll without the
    // status word judges none of them.
    {"ThermFail",
     Alarm::ThermFail,
     {},
     word(),
     {0x0800, 0x0808, 0x0808, std::nullopt, 0x0808, 0x0800, std::nullopt, 0x0800},
     {{1, true, 0x0808}, {5, false, 0x0800}}},
    {"OrFetFail", Alarm::OrFetFail, {}, word(), {0x0001, 0x0000}, {{0, true, 1}, {1, false, 0}}},
    {"AcInFail", Alarm::AcInFail, {}, word(), {0x0002, 0x0000}, {{0, true, 2}, {1, false, 0}}},
    {"RectFail", Alarm::RectFail, {}, word(), {0x0010, 0x0000}, {{0, true, 16}, {1, false, 0}}},
    {"LShareImb", Alarm::LShareImb, {}, word(), {0x0040, 0x0000}, {{0, true, 64}, {1, false, 0}}},
    {"HvShutdown", Alarm::HvShutdown, {}, word(), {0x0400, 0}, {{0, true, 1024}, {1, false, 0}}},
    {"CurrentLimit",
     Alarm::CurrentLimit,
     {},
     word(),
     {0x8000, 0},
     {{0, true, 32768}, {1, false, 0}}},
    {"CurrentLimit debounced over two polls",
     Alarm::CurrentLimit,
     [] {
         AlarmLimits limits;
         limits.statusTiming = {2, 2};
         return limits;
     }(),
     word(),
     {0x8000, 0, 0x8000, 0x8000, 0, 0x8000, 0, 0},
     {{3, true, 0x8000}, {7, false, 0}}},
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

class KindTest : public ::testing::TestWithParam<KindCase> {};

// Every change of the case's alarm is told once, at its poll, with the value
// that made it and, for a clear, how long it lasted; no other alarm moves.
TEST_P(KindTest, RaisesAndClearsOncePerChange) {
    const KindCase& c = GetParam();
    Recorder recorder;
    ModuleAlarms alarms(recorder, c.limits);
    std::vector<Change> changes;
    AlarmTime raisedAt{-1};
    for (std::size_t i = 0; i < c.values.size(); ++i) {
        PolledReadings readings = healthy();
        c.set(readings, c.values[i]);
        const AlarmTime at = 1000s + kPollEvery * static_cast<int>(i);
        const std::size_t before = recorder.told.size();
        alarms.polled(readings, at);
        for (std::size_t t = before; t < recorder.told.size(); ++t) {
            const Told& told = recorder.told[t];
            ASSERT_NE(told.kind, Told::Left);
            EXPECT_EQ(told.change.alarm, c.alarm) << "poll " << i;
            EXPECT_EQ(told.change.address, kAddress);
            EXPECT_EQ(told.change.at, at);
            EXPECT_EQ(told.change.raised, told.kind == Told::Raised);
            ASSERT_TRUE(told.change.value);
            changes.push_back({static_cast<int>(i), told.change.raised, *told.change.value});
            if (told.change.raised) {
                EXPECT_EQ(told.change.lasted, 0ms);
                raisedAt = at;
            } else {
                EXPECT_EQ(told.change.lasted, at - raisedAt);
            }
        }
        // The alarm is up exactly between its raise and its clear.
        const bool shouldBeUp = !changes.empty() && changes.back().raised;
        EXPECT_EQ(alarms.anyUp(1), shouldBeUp) << "poll " << i;
    }
    ASSERT_EQ(changes.size(), c.changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i].poll, c.changes[i].poll) << "change " << i;
        EXPECT_EQ(changes[i].raised, c.changes[i].raised) << "change " << i;
        EXPECT_NEAR(changes[i].value, c.changes[i].value, 1e-4) << "change " << i;
    }
    // The history holds the same changes, in order.
    const std::vector<AlarmChange> history = alarms.history();
    ASSERT_EQ(history.size(), changes.size());
    for (std::size_t i = 0; i < history.size(); ++i) {
        EXPECT_EQ(history[i], recorder.told[i].change);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindTest, ::testing::ValuesIn(kKindCases),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

// The status word's other bits are states: a module in standby, shut down by
// hand, ready, with a new address, or in any reserved bit raises nothing.
TEST(ModuleAlarmsTest, StateBitsRaiseNothing) {
    Recorder recorder;
    ModuleAlarms alarms(recorder);
    for (int bit : {2, 5, 7, 8, 9, 11, 12, 13, 14}) {
        PolledReadings readings = healthy();
        readings.statusWord = static_cast<std::uint16_t>(1u << bit);
        alarms.polled(readings, AlarmTime(bit * 1000));
        EXPECT_TRUE(recorder.told.empty()) << "bit " << bit;
    }
    // All of them at once, too.
    PolledReadings readings = healthy();
    readings.statusWord = 0x7BA4;
    alarms.polled(readings, 100s);
    EXPECT_TRUE(recorder.told.empty());
    EXPECT_EQ(statusBit(Alarm::CurrentLimit), 15);
    EXPECT_EQ(statusBit(Alarm::NotAnswering), std::nullopt);
    EXPECT_EQ(inputPhase(Alarm::InputPhaseLowC), 2);
}

struct AnswerCase {
    const char* name;
    int polls;                    // notAnsweringPolls
    std::string answers;          // one poll each: 'y' answered, 'n' not, 's' only the status word
    std::vector<Change> changes;  // value: the polls gone unanswered
};

const AnswerCase kAnswerCases[] = {
    {"three in a row by default", 3, "nnynnnnyy", {{5, true, 3}, {7, false, 4}}},
    {"two and an answer raise nothing", 3, "nnynnynny", {}},
    {"one poll", 1, "ynyny", {{1, true, 1}, {2, false, 1}, {3, true, 1}, {4, false, 1}}},
    {"the status word alone is an answer", 2, "nsnsnn", {{5, true, 2}}},
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class AnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTest, NotAnsweringCountsPollsInARow) {
    const AnswerCase& c = GetParam();
    Recorder recorder;
    AlarmLimits limits;
    limits.notAnsweringPolls = c.polls;
    ModuleAlarms alarms(recorder, limits);
    std::vector<Change> changes;
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
        PolledReadings readings = c.answers[i] == 'y' ? healthy() : silent();
        if (c.answers[i] == 's') readings.statusWord = 0x0800;
        const std::size_t before = recorder.told.size();
        alarms.polled(readings, kPollEvery * static_cast<int>(i));
        for (std::size_t t = before; t < recorder.told.size(); ++t) {
            const AlarmChange& change = recorder.told[t].change;
            // A silent module breaches no limit: it has no readings to judge.
            ASSERT_EQ(change.alarm, Alarm::NotAnswering);
            changes.push_back({static_cast<int>(i), change.raised, change.value.value_or(-1)});
        }
    }
    EXPECT_EQ(changes, c.changes);
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswerTest, ::testing::ValuesIn(kAnswerCases),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

// An alarm of a limit stays up while the module is silent: no reading is no
// evidence that it cleared; the next readings decide.
TEST(ModuleAlarmsTest, SilenceNeitherRaisesNorClearsALimit) {
    Recorder recorder;
    ModuleAlarms alarms(recorder);
    PolledReadings hot = healthy();
    hot.maxTemp = reading(80, 10);
    alarms.polled(hot, 0s);
    alarms.polled(hot, 10s);
    ASSERT_EQ(recorder.told.size(), 1u);
    for (int i = 2; i < 8; ++i) alarms.polled(silent(), kPollEvery * i);
    const std::vector<AlarmUp> up = alarms.up();
    ASSERT_EQ(up.size(), 2u);
    EXPECT_EQ(up[0].alarm, Alarm::NotAnswering);
    EXPECT_EQ(up[0].since, 40s);
    EXPECT_EQ(up[0].value, 6.0);
    EXPECT_EQ(up[1].alarm, Alarm::OverTemperature);
    EXPECT_EQ(up[1].since, 10s);
    EXPECT_EQ(up[1].value, 80.0);

    PolledReadings cool = healthy();
    alarms.polled(cool, 80s);
    alarms.polled(cool, 90s);
    ASSERT_EQ(recorder.told.size(), 4u);
    EXPECT_EQ(recorder.told[2].change.alarm, Alarm::NotAnswering);
    EXPECT_EQ(recorder.told[2].change.at, 80s);
    EXPECT_EQ(recorder.told[3].change.alarm, Alarm::OverTemperature);
    EXPECT_EQ(recorder.told[3].change.lasted, 80s);
    EXPECT_TRUE(alarms.up().empty());
}

// Polls that got nothing while the port could not carry them are the port's
// silence, not the module's.
TEST(ModuleAlarmsTest, PortSilenceIsNotAModuleNotAnswering) {
    Recorder recorder;
    ModuleAlarms alarms(recorder);
    bool usable = false;
    alarms.setPortUsable([&usable] { return usable; });
    for (int i = 0; i < 5; ++i) alarms.polled(silent(), kPollEvery * i);
    EXPECT_TRUE(recorder.told.empty());
    usable = true;
    for (int i = 5; i < 8; ++i) alarms.polled(silent(), kPollEvery * i);
    ASSERT_EQ(recorder.told.size(), 1u);
    EXPECT_EQ(recorder.told[0].change.at, 70s);
}

// The alarms up, row by row, with the time they were raised and the latest
// value judged since.
TEST(ModuleAlarmsTest, UpListsEachRowsAlarmsWithTheirLatestValue) {
    Recorder recorder;
    ModuleAlarms alarms(recorder);
    PolledReadings second = healthy(2, 9);
    second.statusWord = 0x0808;  // thermFail
    second.maxTemp = reading(78.5, 10);
    PolledReadings first = healthy(1, 4);
    first.vout = reading(50.0, 100);
    for (int i = 0; i < 2; ++i) {
        alarms.polled(second, 100s + kPollEvery * i);
        alarms.polled(first, 105s + kPollEvery * i);
    }
    second.maxTemp = reading(79.0, 10);
    alarms.polled(second, 120s);

    const std::vector<AlarmUp> expected = {
        {.row = 1, .address = 4, .alarm = Alarm::OutputOutOfBand, .since = 115s, .value = 50.0},
        {.row = 2, .address = 9, .alarm = Alarm::ThermFail, .since = 100s, .value = 0x0808},
        {.row = 2, .address = 9, .alarm = Alarm::OverTemperature, .since = 110s, .value = 79.0},
    };
    EXPECT_EQ(alarms.up(), expected);
    EXPECT_FALSE(alarms.anyUp(3));
    EXPECT_FALSE(alarms.anyUp(0));
    EXPECT_FALSE(alarms.anyUp(11));
}

// Another module in a row starts its alarms over: the previous one's are
// dropped, told once as the module leaving, never as cleared. The same module
// found again keeps them.
TEST(ModuleAlarmsTest, AnotherModuleInTheRowStartsItsAlarmsOver) {
    struct Case {
        const char* name;
        std::function<void(ModuleAlarms&)> change;
        bool keeps;
    };
    const Case cases[] = {
        {"the same module found again",
         [](ModuleAlarms& a) { a.moduleFound(3, kAddress, ModuleIdentity{}); }, true},
        {"the same module polled",
         [](ModuleAlarms& a) {
             PolledReadings again = healthy(3);
             again.statusWord = 0x0801;
             a.polled(again, 30s);
         },
         true},
        {"another module found", [](ModuleAlarms& a) { a.moduleFound(3, 8, ModuleIdentity{}); },
         false},
        {"another module polled", [](ModuleAlarms& a) { a.polled(healthy(3, 8), 30s); }, false},
        {"the row emptied", [](ModuleAlarms& a) { a.rowEmptied(3); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        ModuleAlarms alarms(recorder);
        PolledReadings faulty = healthy(3);
        faulty.statusWord = 0x0801;  // orFetFail
        alarms.polled(faulty, 10s);
        alarms.polled(silent(5, 2), 10s);  // another row's module, which stays
        ASSERT_EQ(recorder.told.size(), 1u);
        c.change(alarms);
        if (c.keeps) {
            EXPECT_EQ(recorder.told.size(), 1u);
            EXPECT_TRUE(alarms.anyUp(3));
            continue;
        }
        ASSERT_EQ(recorder.told.size(), 2u);
        EXPECT_EQ(recorder.told[1].kind, Told::Left);
        EXPECT_EQ(recorder.told[1].row, 3);
        EXPECT_EQ(recorder.told[1].change.address, kAddress);
        EXPECT_FALSE(alarms.anyUp(3));
        EXPECT_TRUE(alarms.up().empty());
        // A leaving is no change of an alarm: the history keeps the raise alone.
        EXPECT_EQ(alarms.history().size(), 1u);

        // The same fault raises again for the module in the row now, from its
        // own poll.
        PolledReadings next = healthy(3, 8);
        next.statusWord = 0x0801;
        alarms.polled(next, 40s);
        ASSERT_EQ(recorder.told.size(), 3u);
        EXPECT_EQ(recorder.told[2].kind, Told::Raised);
        EXPECT_EQ(recorder.told[2].change.address, 8);
        EXPECT_EQ(recorder.told[2].change.alarm, Alarm::OrFetFail);
        EXPECT_EQ(alarms.up().at(0).since, 40s);
    }
}

// The ring keeps the latest kAlarmHistory raises and clears, the oldest first.
TEST(ModuleAlarmsTest, HistoryKeepsTheLatestHundred) {
    Recorder recorder;
    ModuleAlarms alarms(recorder);
    constexpr int kPolls = 130;
    for (int i = 0; i < kPolls; ++i) {
        PolledReadings readings = healthy();
        readings.statusWord = i % 2 == 0 ? 0x0808 : 0x0800;
        alarms.polled(readings, AlarmTime(i));
    }
    ASSERT_EQ(recorder.told.size(), static_cast<std::size_t>(kPolls));
    const std::vector<AlarmChange> history = alarms.history();
    ASSERT_EQ(history.size(), kAlarmHistory);
    for (std::size_t i = 0; i < kAlarmHistory; ++i) {
        const AlarmChange& told = recorder.told[kPolls - kAlarmHistory + i].change;
        EXPECT_EQ(history[i], told) << i;
        EXPECT_EQ(history[i].at, AlarmTime(static_cast<int>(kPolls - kAlarmHistory + i)));
    }
}

// Fed as a listener of the polls, a poll's time is its readAt.
TEST(ModuleAlarmsTest, PolledAsAListenerTakesTheReadTime) {
    Recorder recorder;
    ModuleAlarms alarms(recorder);
    PolledReadings readings = healthy();
    readings.statusWord = 0x0802;
    readings.readAt = 1'700'000'000;
    alarms.readingsPolled(readings);
    readings.statusWord = 0x0800;
    readings.readAt += 252;
    alarms.readingsPolled(readings);
    ASSERT_EQ(recorder.told.size(), 2u);
    EXPECT_EQ(recorder.told[0].change.at, std::chrono::seconds(1'700'000'000));
    EXPECT_EQ(recorder.told[1].change.lasted, 252s);
}

}  // namespace
}  // namespace qm4200
