// The command-line tool's summary at the end of a run, and the row lines of
// "monitor --watch", made from values: the modules table's rows, and the
// upgrade panel's listing and flags as the manager's events gave them, so
// nothing is read back from the window's cells or colours.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "rectifier/module_table.h"
#include "upgrade/upgrade_events.h"

namespace qm4200 {

class Application;

// Keeps what the manager last told the upgrade panel (whether its listing
// names a device, the target's flags) and hands every event on to next. Told
// on the worker's thread, read from any.
class UpgradeShown final : public UpgradeListener {
  public:
    explicit UpgradeShown(UpgradeListener& next) : next_(next) {}

    void listingChanged(std::string_view firstDevice) override;
    void activity(const UpgradeActivity& activity) override { next_.activity(activity); }
    void flagsRead(const StatusFlags& flags) override;
    void resultReported(const StepResult& result) override { next_.resultReported(result); }
    void stepRefused(const StepResult& result) override { next_.stepRefused(result); }
    void orderDropped() override { next_.orderDropped(); }

    // The listing names a device: the upgrade manager answered.
    bool managerListed() const;
    StatusFlags flags() const;

  private:
    UpgradeListener& next_;
    mutable std::mutex mutex_;
    bool listed_ = false;
    StatusFlags flags_;
};

// A row's texts from "Address" to "MaxTemp", as the table shows them.
std::vector<std::string> rowCellTexts(const ModuleRow& row);
// The line of table row (1..10) under kTableHeader.
std::string rowLine(const ModuleTable& table, int row);
// "--- table", the header and a line per row that holds a module.
std::string tableSummary(const ModuleTable& table);
// "flags=in-boot:0,manager:1,..." and its line end.
std::string flagsLine(const StatusFlags& flags);

// The whole summary: the table, then the fields ("Vset=", "Vcmd=", "module=",
// "status=", as the user typed or the program wrote them, each control
// character escaped so every line stays one line) and the flags.
std::string cliSummary(Application& app);

}  // namespace qm4200
