// The "Trends" tab: a captioned plot each of Vout, Iout and MaxTemp over the
// last hour, a line per table module in its row's marker colour. Its view
// keeps the modules' trend rings from the same search and poll events the
// table gets, and shows the buckets that have closed whenever a poll opens a
// new one and whenever the search changes a row.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "kit/kit.h"
#include "rectifier/module_listener.h"
#include "rectifier/module_table.h"
#include "rectifier/reading_trends.h"
#include "ui/screen_handles.h"
#include "ui/ui.h"

namespace qm4200 {

// Builds the captions and plots into page, and puts the plots into ui.handles.
void buildTrendsPage(Ui& ui, kit::Handle page);

class TrendsView final : public ModuleListener {
  public:
    // table: told of the search and the polls before this view.
    TrendsView(kit::Kit& kit, const ScreenHandles& handles, ModuleTable& table)
        : kit_(kit), handles_(handles), table_(table) {}

    void moduleFound(int row, int address, const ModuleIdentity& identity) override;
    void rowEmptied(int row) override;
    void readingsPolled(const PolledReadings& readings) override;

    // Runs change on the rings (under the table's lock), then shows them; for
    // whoever fills them other than by polling (the benchmark). Any thread.
    void update(const std::function<void(ReadingTrends&)>& change);

  private:
    // Makes the plots from the rings (under the table's lock) and hands them
    // to the kit (without it: a kit call from the worker waits for the window
    // thread, which may itself be waiting for the lock in update).
    void show();

    kit::Kit& kit_;
    const ScreenHandles& handles_;
    ModuleTable& table_;
    // The bucket the plots were last made in, -1 before; under the table's lock.
    std::int64_t shownBucket_ = -1;
};

}  // namespace qm4200
