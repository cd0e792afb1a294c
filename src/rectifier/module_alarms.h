// The alarms of the modules in the table: the status word's fault bits, a
// module that does not answer, and limits on its readings, each raised and
// cleared with hysteresis and a time.
//
// The scheme, one for every alarm: each poll of a row judges each alarm's
// condition as a breach, as clear (back inside by the alarm's margin) or
// neither (inside the margin, or no reading to judge). An alarm is raised
// after its condition was a breach for raisePolls polls in a row, and cleared
// after it was clear for clearPolls polls in a row; a poll that is neither
// breaks both runs. So a missing reading never raises a limit alarm and never
// clears one: it is no evidence either way. Not answering is the exception
// that counts missing answers themselves.
//
// Times: each poll carries its time (std::chrono::milliseconds on a clock the
// caller picks; fed as a ModuleListener it is the poll's readAt, UTC). An
// alarm's since-time is the poll that raised it, its duration runs to the
// poll that cleared it.
//
// State is kept per table row, beside the rows, under the table's own rule: a
// module other than the one before in a row (a search's find, a poll, an
// emptied row) starts the row's alarms over. The alarms the previous module
// had up are then dropped (told as moduleLeft), not cleared: nothing was seen
// to clear them. Keying by row rather than by address keeps the two in step:
// whatever the table shows in a row is what its alarms belong to.
//
// Threads: the worker feeds it; up() and history() may be read from any
// thread. Changes are made under a lock and told after it, in order, from the
// feeding thread. Nothing here makes a text: alarms are enum values and
// numbers; the presentation names them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/module_directory.h"
#include "rectifier/module_listener.h"
#include "rectifier/module_values.h"

namespace qm4200 {

enum class Alarm : std::uint8_t {
    // The status word's fault bits; its other bits are states, not faults.
    OrFetFail,
    AcInFail,
    ThermFail,
    RectFail,
    LShareImb,
    HvShutdown,
    CurrentLimit,
    NotAnswering,     // no good answer for a number of polls in a row
    OutputOutOfBand,  // output voltage outside a band around the module's own Vset
    OverTemperature,  // MaxTemp above its limit
    InputPhaseLowA,   // an input phase's voltage below its limit
    InputPhaseLowB,
    InputPhaseLowC,
};
constexpr std::size_t kAlarmKinds = 13;

// The status word's bit that raises alarm, or none for an alarm that is no bit.
std::optional<int> statusBit(Alarm alarm);
// The input phase (0..2) alarm watches, or none.
std::optional<int> inputPhase(Alarm alarm);

// How many polls in a row raise an alarm and how many clear it (at least 1).
struct AlarmTiming {
    int raisePolls = 2;
    int clearPolls = 2;
};

// The limits and their hysteresis. A limit alarm's value is the reading it
// judges (volts, degrees).
struct AlarmLimits {
    // Raised at the notAnsweringPolls-th poll in a row without a good answer,
    // cleared by the first good one.
    int notAnsweringPolls = 3;
    int notAnsweringClearPolls = 1;

    // Output voltage outside Vset +- outputBandPercent % (the Vset read in
    // the same poll); clear again within outputBandPercent - outputBandMargin.
    double outputBandPercent = 2.0;
    double outputBandMargin = 0.5;  // percentage points
    AlarmTiming outputTiming;

    // MaxTemp above maxTempC; clear again at or below maxTempC - maxTempMargin.
    double maxTempC = 75.0;
    double maxTempMargin = 1.0;
    AlarmTiming tempTiming;

    // Off unless set: a module fed from one phase reads the two others near
    // 0 V, and its acInFail bit already tells an input failure. 180 V suits a
    // 230 V input. Clear again at or above inputLowV + inputLowMargin.
    std::optional<double> inputLowV;
    double inputLowMargin = 5.0;
    AlarmTiming inputTiming;

    // The module debounces its own bits: one poll raises, one clears.
    AlarmTiming statusTiming{1, 1};
};

using AlarmTime = std::chrono::milliseconds;

// One raise or clear. value: what raised or cleared it (a limit's reading,
// the status word, the polls without an answer), none when there was none.
struct AlarmChange {
    int address = 0;
    Alarm alarm = Alarm::OrFetFail;
    bool raised = true;  // false: cleared
    std::optional<double> value;
    AlarmTime at{0};
    AlarmTime lasted{0};  // for a clear: since the raise
    bool operator==(const AlarmChange&) const = default;
};

// An alarm up now. value: the latest value judged while it is up.
struct AlarmUp {
    int row = 0;
    int address = 0;
    Alarm alarm = Alarm::OrFetFail;
    AlarmTime since{0};
    std::optional<double> value;
    bool operator==(const AlarmUp&) const = default;
};

// How many raises and clears the history keeps, the latest.
constexpr std::size_t kAlarmHistory = 100;

class ModuleAlarms final : public ModuleListener {
  public:
    class Listener {
      public:
        virtual ~Listener() = default;
        virtual void alarmRaised(const AlarmChange& change) = 0;
        virtual void alarmCleared(const AlarmChange& change) = 0;
        // The module at address left row with alarms up; they are up no more.
        virtual void moduleLeft(int /*row*/, int /*address*/) {}
    };

    explicit ModuleAlarms(Listener& listener, AlarmLimits limits = {})
        : listener_(listener), limits_(limits) {}
    // Whether the port can carry polls now (open, not lost); a poll while it
    // cannot is the port's silence, not the module's, and is not judged.
    // Unset, it always can.
    void setPortUsable(std::function<bool()> usable) { portUsable_ = std::move(usable); }

    // Judges one poll of readings.row, made at at.
    void polled(const PolledReadings& readings, AlarmTime at);
    // The module at address is in row now (0: the row is empty).
    void placed(int row, int address);

    // Row by row, in the order of the kinds.
    std::vector<AlarmUp> up() const;
    // The latest raises and clears, the oldest first.
    std::vector<AlarmChange> history() const;
    // Whether any alarm of the module in row is up.
    bool anyUp(int row) const;

    void moduleFound(int row, int address, const ModuleIdentity&) override { placed(row, address); }
    void rowEmptied(int row) override { placed(row, 0); }
    void readingsPolled(const PolledReadings& readings) override;

  private:
    struct AlarmState {
        bool up = false;
        int breachRun = 0;
        int clearRun = 0;
        AlarmTime since{0};
        std::optional<double> value;
    };
    struct RowAlarms {
        int address = 0;
        int silentPolls = 0;  // polls in a row without a good answer
        std::array<AlarmState, kAlarmKinds> alarms{};
    };
    // Up to one change per kind, or a module leaving, per call.
    struct Told {
        std::array<AlarmChange, kAlarmKinds> changes{};
        std::size_t count = 0;
        int leftRow = 0;
        int leftAddress = 0;
    };

    // Starts row over for address; notes in told a module that left with alarms up.
    static void place(RowAlarms& row, int number, int address, Told& told);
    // What one poll says of an alarm's condition.
    enum class Verdict { Breach, Clear, Neither };
    void judge(RowAlarms& row, Alarm alarm, Verdict verdict, std::optional<double> value,
               AlarmTime at, Told& told);
    AlarmTiming timing(Alarm alarm) const;
    void record(const AlarmChange& change);
    void tell(const Told& told);

    Listener& listener_;
    const AlarmLimits limits_;
    std::function<bool()> portUsable_;
    // Held while a call changes the state and tells of it: keeps the tellings
    // in the order of the changes.
    std::mutex telling_;
    // Guards rows_ and the history; never held while the listener is told.
    mutable std::mutex mutex_;
    std::array<RowAlarms, kModuleRows + 1> rows_{};  // entry 0 unused
    std::array<AlarmChange, kAlarmHistory> history_{};
    std::size_t historyNext_ = 0;
    std::size_t historyCount_ = 0;
};

}  // namespace qm4200
