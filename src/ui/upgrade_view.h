// The upgrade panel as the upgrade sequence's listener: the manager's first
// device in the module field, activities and results on the status line, the
// five flag cells coloured from the status read. The refusals and dropped
// orders reach the window's console through the program's diagnostics.
#pragma once

#include "ui/ui.h"
#include "upgrade/upgrade_events.h"

namespace qm4200 {

class UpgradeView final : public UpgradeListener {
  public:
    explicit UpgradeView(Ui& ui) : ui_(ui) {}

    void listingChanged(std::string_view firstDevice) override;
    void activity(const UpgradeActivity& activity) override;
    void flagsRead(const StatusFlags& flags) override;
    void resultReported(const StepResult& result) override;
    void stepRefused(const StepResult& result) override;
    void orderDropped() override;

  private:
    void setStatusLine(std::string_view text);

    Ui& ui_;
};

}  // namespace qm4200
