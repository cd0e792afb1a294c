// The alarms of the modules in the table, judged poll by poll.
#include "rectifier/module_alarms.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "rectifier/module_table.h"

namespace qm4200 {
namespace {

// The status word's fault bits, in the order of the kinds.
constexpr std::array<std::pair<Alarm, int>, 7> kFaultBits = {{
    {Alarm::OrFetFail, 0},
    {Alarm::AcInFail, 1},
    {Alarm::ThermFail, 3},
    {Alarm::RectFail, 4},
    {Alarm::LShareImb, 6},
    {Alarm::HvShutdown, 10},
    {Alarm::CurrentLimit, 15},
}};

// A phase's position here is also its index into readings.inputs and the number inputPhase()
// returns, so the order must stay A, B, C.
constexpr std::array<Alarm, kInputPhases> kPhaseAlarms = {
    Alarm::InputPhaseLowA, Alarm::InputPhaseLowB, Alarm::InputPhaseLowC};

// The enum value is used directly as the index into a row's alarms, so the kinds must run from 0
// without gaps and kAlarmKinds must equal their number.
std::size_t indexOf(Alarm alarm) {
    return static_cast<std::size_t>(alarm);
}

}  // namespace

// Bit 0 is a real result (OrFetFail), so a caller has to test whether there is a value, not
// whether it is non-zero.
std::optional<int> statusBit(Alarm alarm) {
    for (const auto& [kind, bit] : kFaultBits) {
        if (kind == alarm) return bit;
    }
    return std::nullopt;
}

std::optional<int> inputPhase(Alarm alarm) {
    for (std::size_t phase = 0; phase < kPhaseAlarms.size(); ++phase) {
        if (kPhaseAlarms[phase] == alarm) return static_cast<int>(phase);
    }
    return std::nullopt;
}

AlarmTiming ModuleAlarms::timing(Alarm alarm) const {
    switch (alarm) {
        case Alarm::NotAnswering:
            return {limits_.notAnsweringPolls, limits_.notAnsweringClearPolls};
        case Alarm::OutputOutOfBand:
            return limits_.outputTiming;
        case Alarm::OverTemperature:
            return limits_.tempTiming;
        case Alarm::InputPhaseLowA:
        case Alarm::InputPhaseLowB:
        case Alarm::InputPhaseLowC:
            return limits_.inputTiming;
        // The seven kinds of kFaultBits end up here. A new kind that is no status bit needs its
        // own case, or it takes the status timing.
        default:
            return limits_.statusTiming;
    }
}

// Callers hold mutex_. The same address returns at once, so a search that finds the module again
// in its row keeps its alarms and runs.
void ModuleAlarms::place(RowAlarms& row, int number, int address, Told& told) {
    if (row.address == address) return;
    const bool anyUp = std::any_of(row.alarms.begin(), row.alarms.end(),
                                   [](const AlarmState& state) { return state.up; });
    // Noted before the reset below wipes the old address. With nothing up, leftAddress stays 0 and
    // tell() reports no leaving.
    if (anyUp) {
        told.leftRow = number;
        told.leftAddress = row.address;
    }
    row = RowAlarms{};
    row.address = address;
}

void ModuleAlarms::judge(RowAlarms& row, Alarm alarm, Verdict verdict, std::optional<double> value,
                         AlarmTime at, Told& told) {
    AlarmState& state = row.alarms[indexOf(alarm)];
    const AlarmTiming polls = timing(alarm);
    // An alarm that is up follows the readings even on a poll inside the margin; a poll without a
    // value keeps the last one.
    if (state.up && value) state.value = value;
    switch (verdict) {
        case Verdict::Breach:
            ++state.breachRun;
            state.clearRun = 0;
            break;
        case Verdict::Clear:
            ++state.clearRun;
            state.breachRun = 0;
            break;
        // Both runs start over but up stays as it is: with raisePolls 2, the polls breach,
        // neither, breach, breach raise only at the fourth.
        case Verdict::Neither:
            state.breachRun = 0;
            state.clearRun = 0;
            return;
    }
    AlarmChange change;
    change.address = row.address;
    change.alarm = alarm;
    change.value = value;
    change.at = at;
    // The floor of 1 matters: with a raisePolls of 0, a clear poll, whose breachRun is 0, would
    // raise the alarm.
    if (!state.up && state.breachRun >= std::max(1, polls.raisePolls)) {
        state.up = true;
        state.since = at;
        state.value = value;
        change.raised = true;
    } else if (state.up && state.clearRun >= std::max(1, polls.clearPolls)) {
        state.up = false;
        change.raised = false;
        // A wall clock set back while the alarm was up gives no negative duration.
        change.lasted = std::max(AlarmTime{0}, at - state.since);
        state.value.reset();
    } else {
        return;
    }
    // polled() judges each kind once per poll and a judgement adds at most one change, so the
    // kAlarmKinds entries are enough.
    told.changes[told.count++] = change;
}

void ModuleAlarms::record(const AlarmChange& change) {
    history_[historyNext_] = change;
    // historyNext_ is the slot written next. After slot 99 it returns to 0, and from then on each
    // change overwrites the oldest while the count stays at 100.
    historyNext_ = (historyNext_ + 1) % kAlarmHistory;
    historyCount_ = std::min(historyCount_ + 1, kAlarmHistory);
}

void ModuleAlarms::placed(int number, int address) {
    if (number < 1 || number > kModuleRows) return;
    // Taken before mutex_, here and in polled(), and held through tell(). A listener may therefore
    // call up(), history() or anyUp() from its callback, but not placed() or polled(), which would
    // lock telling_ again.
    const std::lock_guard telling(telling_);
    Told told;
    {
        const std::lock_guard lock(mutex_);
        place(rows_[static_cast<std::size_t>(number)], number, address, told);
    }
    tell(told);
}

void ModuleAlarms::polled(const PolledReadings& readings, AlarmTime at) {
    if (readings.row < 1 || readings.row > kModuleRows) return;
    const std::lock_guard telling(telling_);
    Told told;
    {
        const std::lock_guard lock(mutex_);
        RowAlarms& row = rows_[static_cast<std::size_t>(readings.row)];
        // Done before the port is asked, so a different module starts the row over even when the
        // poll itself is not judged.
        place(row, readings.row, readings.address, told);
        // A poll skipped here leaves every run as it was, neither counted nor broken. portUsable_
        // is called with both mutexes held, so it must not call back into this object.
        if (!portUsable_ || portUsable_()) {
            const bool answered = readings.anyAnswered() || readings.statusWord.has_value();
            // Kept because the next line resets the count. After four silent polls and an answer,
            // the default limits raise with value 3 at the third and clear with value 4.
            const int silentBefore = row.silentPolls;
            row.silentPolls = answered ? 0 : row.silentPolls + 1;
            // A clear's value: how many polls went unanswered.
            judge(row, Alarm::NotAnswering, answered ? Verdict::Clear : Verdict::Breach,
                  static_cast<double>(answered ? silentBefore : row.silentPolls), at, told);

            const std::optional<std::uint16_t> word = readings.statusWord;
            for (const auto& [alarm, bit] : kFaultBits) {
                // A word of 0x0012 has bits 1 and 4 set: AcInFail and RectFail are breaches, the
                // other five clear. The value passed on is the whole word, not the bit.
                const Verdict verdict = !word                     ? Verdict::Neither
                                        : (*word >> bit & 1) != 0 ? Verdict::Breach
                                                                  : Verdict::Clear;
                judge(row, alarm, verdict,
                      word ? std::optional<double>(*word) : std::optional<double>(), at, told);
            }

            const std::optional<double> vout = scaledValue(readings.vout);
            const std::optional<double> vset = scaledValue(readings.vset);
            Verdict band = Verdict::Neither;
            // Without a setpoint above 0 there is no band to be outside of.
            if (vout && vset && *vset > 0) {
                // With the default limits and a Vset of 50 V, 51.5 V is 3 % off and a breach, 50.9
                // V (1.8 %) is neither, and 50.7 V (1.4 %) is clear. Deviations below Vset count
                // alike.
                const double off = std::fabs(*vout - *vset) / *vset * 100.0;
                band = off > limits_.outputBandPercent ? Verdict::Breach
                       : off <= limits_.outputBandPercent - limits_.outputBandMargin
                           ? Verdict::Clear
                           : Verdict::Neither;
            }
            judge(row, Alarm::OutputOutOfBand, band, vout, at, told);

            const std::optional<double> temp = scaledValue(readings.maxTemp);
            // By default 75.5 is a breach, 74.5 neither and 74.0 clear; exactly 75.0 is not yet a
            // breach.
            const Verdict hot = !temp                      ? Verdict::Neither
                                : *temp > limits_.maxTempC ? Verdict::Breach
                                : *temp <= limits_.maxTempC - limits_.maxTempMargin
                                    ? Verdict::Clear
                                    : Verdict::Neither;
            judge(row, Alarm::OverTemperature, hot, temp, at, told);

            for (std::size_t phase = 0; phase < kInputPhases; ++phase) {
                const std::optional<double> volts =
                    scaledValue(readings.inputs[phase], kInputQuotient);
                Verdict low = Verdict::Neither;
                // Without inputLowV the verdict stays Neither, so the phase alarms can never be
                // raised. With 180 V and the margin of 5, 179 V is a breach, 182 V neither and 185
                // V clear.
                if (volts && limits_.inputLowV) {
                    low = *volts < *limits_.inputLowV ? Verdict::Breach
                          : *volts >= *limits_.inputLowV + limits_.inputLowMargin
                              ? Verdict::Clear
                              : Verdict::Neither;
                }
                judge(row, kPhaseAlarms[phase], low, volts, at, told);
            }
        }
        // Recorded under the same lock as the state change, so a reader of up() and history()
        // never waits on the listener to see both.
        for (std::size_t i = 0; i < told.count; ++i) record(told.changes[i]);
    }
    tell(told);
}

void ModuleAlarms::tell(const Told& told) {
    // The leaving comes first, since the changes after it belong to the module that is in the row
    // now.
    if (told.leftAddress != 0) listener_.moduleLeft(told.leftRow, told.leftAddress);
    for (std::size_t i = 0; i < told.count; ++i) {
        const AlarmChange& change = told.changes[i];
        if (change.raised) {
            listener_.alarmRaised(change);
        } else {
            listener_.alarmCleared(change);
        }
    }
}

void ModuleAlarms::readingsPolled(const PolledReadings& readings) {
    // readAt counts whole seconds, so times and durations fed this way are multiples of 1000 ms.
    polled(readings, std::chrono::seconds(readings.readAt));
}

std::vector<AlarmUp> ModuleAlarms::up() const {
    const std::lock_guard lock(mutex_);
    std::vector<AlarmUp> result;
    for (int number = 1; number <= kModuleRows; ++number) {
        const RowAlarms& row = rows_[static_cast<std::size_t>(number)];
        for (std::size_t kind = 0; kind < kAlarmKinds; ++kind) {
            const AlarmState& state = row.alarms[kind];
            if (!state.up) continue;
            result.push_back({.row = number,
                              .address = row.address,
                              .alarm = static_cast<Alarm>(kind),
                              .since = state.since,
                              .value = state.value});
        }
    }
    return result;
}

std::vector<AlarmChange> ModuleAlarms::history() const {
    const std::lock_guard lock(mutex_);
    std::vector<AlarmChange> result;
    result.reserve(historyCount_);
    // The oldest entry. With 3 recorded, (3 + 100 - 3) % 100 is slot 0; when full with slot 7
    // next, it is slot 7. Adding kAlarmHistory first keeps the unsigned subtraction from going
    // below zero.
    const std::size_t first = (historyNext_ + kAlarmHistory - historyCount_) % kAlarmHistory;
    for (std::size_t i = 0; i < historyCount_; ++i) {
        result.push_back(history_[(first + i) % kAlarmHistory]);
    }
    return result;
}

bool ModuleAlarms::anyUp(int number) const {
    if (number < 1 || number > kModuleRows) return false;
    const std::lock_guard lock(mutex_);
    const RowAlarms& row = rows_[static_cast<std::size_t>(number)];
    return std::any_of(row.alarms.begin(), row.alarms.end(),
                       [](const AlarmState& state) { return state.up; });
}

}  // namespace qm4200
