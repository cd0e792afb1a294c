// Whether the readings a modules-table row shows are live. A row's readings go
// stale when its module's last poll got no reading at all, when they are
// kReadingsFreshFor old whatever holds the polls up (a long action, the
// upgrade of every module), when the worker stops polling the table (the port
// set to "not connected", the bus handed to the upgrade manager), when a
// search starts (it holds the worker for seconds, then rewrites the rows), or
// when a search puts another module into the row while its cells still hold
// the previous module's readings. They are live again after the next poll of
// the row that gets a reading. Alongside, it tells when a module stops
// answering its polls and when it answers again, once per change; a poll that
// got nothing while the port could not carry it (closed, lost) is the port's
// silence, not the module's, and is not told.
//
// It only decides: the cells' texts stay as the search and the polls wrote
// them, and a listener turns the changes into what the user sees. The state
// it decides on is the freshness part of the modules table's rows. It listens
// to the search and the polls itself, on the worker's thread; age() comes from
// a thread of its own. Each call changes the rows under the table's lock and
// tells the listener after it, under a lock of its own that keeps the
// listener's calls in the order the changes were made.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "bus/link_core.h"
#include "core/module_directory.h"
#include "rectifier/module_listener.h"
#include "rectifier/module_table.h"

namespace qm4200 {

// How long a reading counts as fresh after its poll: well over a full round of
// polls at the protocol's pace (ten modules with status and setpoints read as
// well, about 9 s), so a table that is polled never greys between two polls.
constexpr std::chrono::milliseconds kReadingsFreshFor{15000};

class ReadingFreshness final : public ModuleListener {
  public:
    class Listener {
      public:
        virtual ~Listener() = default;
        // The readings shown in row (1..10) went stale (true) or are live again (false).
        virtual void readingsStale(int row, bool stale) = 0;
        // The module at address stopped answering its polls (false) or answers again (true).
        virtual void moduleAnswers(int address, bool answers) = 0;
    };

    // Without a clock, readings never age. table: the rows whose readings it
    // judges, told of the search and the polls before it.
    ReadingFreshness(ModuleTable& table, Listener& listener, const LinkClock* clock = nullptr)
        : table_(table), listener_(listener), clock_(clock) {}
    // Whether the port can carry polls now (open, not lost); unset, it always can.
    void setPortUsable(std::function<bool()> usable) { portUsable_ = std::move(usable); }

    // The search put the module at address into row; the row's reading cells
    // keep what they showed.
    void rowFilled(int row, int address);
    // A poll of the module at address wrote its readings into row; gotReading
    // is false when every one of them failed.
    void polled(int row, int address, bool gotReading);
    // The link mode the worker goes on in; any mode but polling leaves the
    // readings shown unrefreshed.
    void linkModeSeen(LinkMode linkMode);
    // Makes the live readings polled kReadingsFreshFor ago or more stale, and
    // gives how long until the next live one will be (kReadingsFreshFor when
    // none is live, or without a clock).
    std::chrono::milliseconds age();

    bool stale(int row) const;

    void searchStarted() override;
    void moduleFound(int row, int address, const ModuleIdentity&) override {
        rowFilled(row, address);
    }
    // The search emptied row: its cells show "-", no readings.
    void rowEmptied(int row) override;
    void readingsPolled(const PolledReadings& readings) override {
        polled(readings.row, readings.address, readings.anyAnswered());
    }

  private:
    static bool isStale(const RowFreshness& state) { return state.readingsOf != 0 && !state.live; }
    // Runs change on the rows under the table's lock (it gives the module
    // whose answering changed, if one did), then tells the listener each row
    // whose staleness is not what it was last told, and that module.
    template <typename Change>
    void apply(Change&& change);
    static void allUnrefreshed(ModuleRows& rows);
    std::chrono::milliseconds now() const;

    ModuleTable& table_;
    Listener& listener_;
    const LinkClock* clock_;
    std::function<bool()> portUsable_;
    // Held while the listener is told; guards toldStale_.
    std::mutex telling_;
    std::array<bool, kModuleRows + 1> toldStale_{};  // entry 0 unused
};

}  // namespace qm4200
