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
// them, and a listener turns the changes into what the user sees. It listens
// to the search and the polls itself, on the worker's thread; age() comes from
// a thread of its own, so every call is made under one lock, the listener's
// calls too.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "bus/link_core.h"
#include "core/module_directory.h"
#include "rectifier/module_listener.h"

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

    // Without a clock, readings never age.
    explicit ReadingFreshness(Listener& listener, const LinkClock* clock = nullptr)
        : listener_(listener), clock_(clock) {}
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
    struct RowState {
        int address = 0;     // the module in the row, 0 for none
        int readingsOf = 0;  // the module whose readings the cells show, 0 for none
        bool live = false;   // a poll got a reading, and polling has not stopped since
        std::chrono::milliseconds polledAt{0};  // when that poll was, on the clock
        // The module's last poll got a reading; before its first poll, it
        // answered the search that put it here.
        bool answering = true;
    };
    static bool isStale(const RowState& state) { return state.readingsOf != 0 && !state.live; }
    static void placeModule(RowState& state, int address);
    // Makes next the row's state and tells the listener when its staleness changed.
    void change(int row, const RowState& next);
    void allUnrefreshed();
    std::chrono::milliseconds now() const;

    mutable std::mutex mutex_;
    Listener& listener_;
    const LinkClock* clock_;
    std::function<bool()> portUsable_;
    std::array<RowState, kModuleRows + 1> rows_{};  // entry 0 unused
};

}  // namespace qm4200
