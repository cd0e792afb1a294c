// The "Health" tab and its view.
#include "ui/health_tab.h"

#include <vector>

#include "ui/ui.h"

namespace qm4200 {
namespace {

// Room for the header and ten modules' lines, as the console has for its text.
constexpr int kHealthTextHeight = 200;

}  // namespace

void buildHealthTab(Ui& ui, tab_t* tabs) {
    const kit::Handle page = addTab(ui, tabs, "Health");
    // Without a page nothing is created and healthText keeps its earlier value; show() does
    // nothing while that is kNone.
    if (page == kit::kNone) return;
    const kit::Handle text =
        ui.kit.create(page, kit::Kind::Edit, "health", 0, 0,
                      kit::kMultiLine | kit::kReadOnly | kit::kBorder | kit::kVerticalScroll);
    ui.kit.setColour(text, kit::kWhite);
    ui.kit.setSize(text, kit::kKindDefault, kHealthTextHeight);
    ui.kit.setAlignment(text, kit::Align::Fill, kit::VAlign::Top);
    ui.kit.setText(text, healthTable({}));
    ui.handles.healthText = text;
}

void HealthView::rowEmptied(int) {
    show();
}

void HealthView::searchEnded() {
    show();
}

void HealthView::readingsPolled(const PolledReadings&) {
    show();
}

// Rebuilds the whole text from the directory on each event, so an emptied row drops out without
// any bookkeeping here.
void HealthView::show() {
    if (text_ == kit::kNone) return;
    std::vector<AddressHealth> modules;
    for (int row = 1; row <= kModuleRows; ++row) {
        // Loaded once into a local, so the address tested against 0 is the same one whose figures
        // are fetched, even if the slot changes in between.
        const int address = directory_.moduleAddress[static_cast<std::size_t>(row)].load();
        if (address != 0) modules.push_back({address, figures_(address)});
    }
    kit_.setText(text_, healthTable(modules));
}

}  // namespace qm4200
