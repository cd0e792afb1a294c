// The "Health" tab of the tabbed panel: the bus health of the table's modules
// (transactions, how they ended, response times, last answer), renewed after
// each poll of a module.
#pragma once

#include <functional>

#include "core/module_directory.h"
#include "kit/kit.h"
#include "present/health_texts.h"
#include "rectifier/module_listener.h"
#include "ui/tabbed_panel.h"

namespace qm4200 {

struct Ui;

// Adds the tab to tabs and puts its text's handle in ui.handles.healthText.
void buildHealthTab(Ui& ui, tab_t* tabs);

// Fills the tab's text. Told on the worker's thread, where figures is read.
class HealthView final : public ModuleListener {
  public:
    using Figures = std::function<HealthFigures(int address)>;

    HealthView(kit::Kit& kit, const kit::Handle& text, const ModuleDirectory& directory,
               Figures figures)
        : kit_(kit), text_(text), directory_(directory), figures_(std::move(figures)) {}

    void rowEmptied(int row) override;
    void searchEnded() override;
    void readingsPolled(const PolledReadings& readings) override;

  private:
    void show();

    kit::Kit& kit_;
    const kit::Handle& text_;
    const ModuleDirectory& directory_;
    Figures figures_;
};

}  // namespace qm4200
