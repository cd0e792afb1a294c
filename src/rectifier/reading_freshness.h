// Whether the readings a modules-table row shows are live. A row's readings go
// stale when its module's last poll got no reading at all, when the worker
// stops polling the table (the port set to "not connected", the bus handed to
// the upgrade manager), or when a search puts another module into the row
// while its cells still hold the previous module's readings. They are live
// again after the next poll of the row that gets a reading. Alongside, it
// tells when a module stops answering its polls and when it answers again,
// once per change.
//
// It only decides: the cells' texts stay as the search and the polls wrote
// them, and a listener turns the changes into what the user sees. It listens
// to the search and the polls itself; all calls come from the worker's thread.
#pragma once

#include <array>
#include <cstdint>

#include "core/module_directory.h"
#include "rectifier/module_listener.h"

namespace qm4200 {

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

    explicit ReadingFreshness(Listener& listener) : listener_(listener) {}

    // The search put the module at address into row; the row's reading cells
    // keep what they showed.
    void rowFilled(int row, int address);
    // A poll of the module at address wrote its readings into row; gotReading
    // is false when every one of them failed.
    void polled(int row, int address, bool gotReading);
    // The link mode the worker goes on in; any mode but polling leaves the
    // readings shown unrefreshed.
    void linkModeSeen(LinkMode linkMode);

    bool stale(int row) const;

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
        // The module's last poll got a reading; before its first poll, it
        // answered the search that put it here.
        bool answering = true;
    };
    static bool isStale(const RowState& state) { return state.readingsOf != 0 && !state.live; }
    static void placeModule(RowState& state, int address);
    // Makes next the row's state and tells the listener when its staleness changed.
    void change(int row, const RowState& next);

    Listener& listener_;
    std::array<RowState, kModuleRows + 1> rows_{};  // entry 0 unused
};

}  // namespace qm4200
