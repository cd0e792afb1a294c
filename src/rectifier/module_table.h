// The modules table as values: one model of its ten rows, which every view
// of them reads instead of keeping rows of its own.
//
// What it holds, row by row (1..10): the module the row's values belong to,
// its identity as the search read it, the poll the row's cells show (raw
// values with their scales and the time read, and whether it is the module's
// latest since the search found it), the freshness of those readings and the
// trend ring of the last hour; beside the rows, the bus health of each
// address. A module other than the one before starts the row over (identity,
// trend, whether it answers, its latest poll); that rule is here and nowhere
// else.
//
// Who fills it: the search and the polls, as a ModuleListener added before
// every other listener, so each of them finds the row already updated.
// ReadingFreshness keeps the freshness part of the rows, the trends view's
// filler (ReadingTrends) adds to the rings.
// Who reads it: the freshness and its ageing thread, the trends view as it
// makes its plots, the metrics snapshot on the worker, the CLI's summary.
//
// Threads and lock: the worker fills it, the ageing thread and the window's
// views read it. One mutex guards every row; it is taken only inside
// withRows, for as long as the function given runs. Never make a kit call
// (nor anything that waits for another thread) in that function: a kit call
// from the worker waits for the window thread, which may be waiting for this
// lock.
//
// The module addresses that the window's handlers read stay in
// ModuleDirectory's atomics (they are posted with requests from the window
// thread without a lock); here the row's address is the key of its values.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "bus/bus_health.h"
#include "core/module_directory.h"
#include "rectifier/module_listener.h"
#include "rectifier/module_values.h"
#include "rectifier/reading_trends.h"

namespace qm4200 {

// How a reading's quotient is worked out. The input phases' fixed scales
// (hundredths, two-hundredths) have always been divided in double precision;
// every other reading in single precision, as the modules' own scales are.
enum class Quotient { Single, Double };
constexpr Quotient kInputQuotient = Quotient::Double;

// raw / scale: the one place a reading becomes a number, for the table's
// cells, the CSV log, the trends and the metrics alike. Empty without an
// answer, without a scale, or when the quotient is no finite number. A
// Single quotient is the float result, held exactly in the double.
std::optional<double> scaledValue(const Reading& reading, Quotient quotient = Quotient::Single);

// The freshness of the readings a row shows, kept by ReadingFreshness.
struct RowFreshness {
    int readingsOf = 0;  // the module whose readings the cells show, 0 for none
    bool live = false;   // a poll got a reading, and polling has not stopped since
    std::chrono::milliseconds polledAt{0};  // when that poll was, on the link clock
    // The module's last poll got a reading; before its first poll, it
    // answered the search that put it here.
    bool answering = true;
};

struct ModuleRow {
    int address = 0;  // the module the row's values belong to, 0 for none
    std::optional<ModuleIdentity> identity;
    // The poll whose readings the row's cells show, empty when they show none.
    // A search that puts a module into the row leaves them as they are: they
    // may be the previous module's (the freshness says they are stale).
    std::optional<PolledReadings> readings;
    // readings are the row's module's, polled since the search found it.
    bool polledSinceFound = false;
    RowFreshness freshness;
    TrendRing ring = TrendRing();

    // The module's latest poll since the search found it, or none.
    const PolledReadings* latestPoll() const {
        return polledSinceFound && readings ? &*readings : nullptr;
    }
};

// Row 1..10; entry 0 is unused.
using ModuleRows = std::array<ModuleRow, kModuleRows + 1>;

class ModuleTable final : public ModuleListener {
  public:
    // The health figures come from the bus's link, once it is there.
    void setHealth(const BusHealth& health) { health_ = &health; }
    // The figures of address; all zero without a link.
    HealthFigures health(int address) const;

    // Runs use(rows, newest) under the table's lock and gives what it
    // returns; newest is the latest time a poll was read at, 0 before any
    // (a reference to it where the rows may be changed).
    template <typename Use>
    decltype(auto) withRows(Use&& use) {
        const std::lock_guard lock(mutex_);
        return use(rows_, newest_);
    }
    template <typename Use>
    decltype(auto) withRows(Use&& use) const {
        const std::lock_guard lock(mutex_);
        return use(static_cast<const ModuleRows&>(rows_), newest_);
    }
    // The rows without the lock: for a caller that alone uses the table.
    const ModuleRows& rowsUnlocked() const { return rows_; }
    ModuleRows& rowsUnlocked() { return rows_; }
    std::int64_t& newestUnlocked() { return newest_; }

    // The row (1..10) of rows, or none for a number outside the table.
    static ModuleRow* row(ModuleRows& rows, int row);
    static const ModuleRow* row(const ModuleRows& rows, int row);

    void moduleFound(int row, int address, const ModuleIdentity& identity) override;
    void rowEmptied(int row) override;
    void readingsPolled(const PolledReadings& readings) override;

    // The rows' rules, for use under the lock by whoever changes a row.
    // Puts the module at address into the row; another module starts it over.
    static void place(ModuleRow& row, int address);
    // The search put the module at address into row (its identity aside).
    static void found(ModuleRows& rows, int row, int address);
    static void emptied(ModuleRows& rows, int row);
    static void polled(ModuleRows& rows, std::int64_t& newest, const PolledReadings& readings);

  private:
    mutable std::mutex mutex_;
    ModuleRows rows_{};
    std::int64_t newest_ = 0;
    const BusHealth* health_ = nullptr;
};

}  // namespace qm4200
