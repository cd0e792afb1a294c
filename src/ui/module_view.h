// The window's side of the rectifier's events: the search's progress and the
// reports in the console, the found modules and the polled readings in the
// modules table, the setpoints in their fields.
#pragma once

#include "kit/kit.h"
#include "rectifier/module_listener.h"
#include "ui/screen_handles.h"

namespace qm4200 {

class ModuleView final : public ModuleListener {
  public:
    ModuleView(kit::Kit& kit, const ScreenHandles& handles) : kit_(kit), handles_(handles) {}

    void searchStarted() override;
    void addressProbed(int address, bool answered) override;
    void moduleFound(int row, int address, const ModuleIdentity& identity) override;
    void rowEmptied(int row) override;
    void searchEnded() override;
    void firstModuleSetpoints(const std::optional<SetpointReadings>& setpoints) override;
    void readingsPolled(const PolledReadings& readings) override;
    void detailsRead(const ModuleDetails& details, DetailsPart part) override;
    void statusReported(const StatusReport& report) override;
    void setpointRead(Setpoint which, const Reading& reading) override;
    void setpointWritten(Setpoint which, const Reading& written, int modules) override;
    void setpointNotTaken(Setpoint which, const Reading& written,
                          std::span<const SetpointMiss> misses) override;
    void commandAnswered(std::string_view command, int address, ModbusResult result) override;
    void searchWithoutPort() override;

    // A line for the console (the log's notices).
    void tell(std::string_view text);

  private:
    kit::Handle cell(int row, int column) const;

    kit::Kit& kit_;
    const ScreenHandles& handles_;
};

}  // namespace qm4200
