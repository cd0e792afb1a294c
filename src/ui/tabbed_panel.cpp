// The tabbed panel: the chosen tab's button is white and flat, the others
// shadow-coloured and sunken, so the chosen one reads as part of its page.
#include "ui/tabbed_panel.h"

#include "ui/ui.h"

namespace qm4200 {
namespace {

// Hands out tabbed panels from a fixed pool and switches their pages. A tab's index ties its
// button to its page and is stored as the button's value, which is how the click handler knows the
// page to show. newTabbedPanel comes first, as addTab fills the record it returns; the handlers
// keep a pointer to that record and a reference to ui, so neither may move or go away while the
// buttons can still be clicked.
constexpr int kTabWidth = 50;

void markTab(kit::Kit& kit, kit::Handle button, bool chosen) {
    kit.setColour(button, chosen ? kit::kWhite : kit::kButtonShadow);
    kit.setBorder(button, chosen ? kit::Border::Flat : kit::Border::Sunken);
}

}  // namespace

tab_t* newTabbedPanel(Ui& ui, kit::Handle parent, int column, int row) {
    TabbedPanels& panels = ui.tabbedPanels;
    if (panels.used >= MAX_TABBED_PANELS) {
        ui.trace("increase MAX_TABBED_PANELS\n");
        return nullptr;
    }
    // Takes the slot and counts it in one step: with used at 0, record 0 is taken and used becomes
    // 1.
    tab_t& panel = panels.records[static_cast<std::size_t>(panels.used++)];
    panel.frame = ui.kit.create(parent, kit::Kind::HiddenFrame, "", column, row);
    panel.tabBar = ui.kit.create(panel.frame, kit::Kind::HiddenFrame, "", 0, 0);
    ui.kit.setAlignment(panel.tabBar, kit::Align::Left, kit::VAlign::Top);
    panel.selected = 0;
    panel.count = 0;
    return &panel;
}

kit::Handle addTab(Ui& ui, tab_t* panel, std::string_view caption) {
    if (panel == nullptr) {
        ui.trace("cannot add a tab to a null tabbed panel\n");
        return kit::kNone;
    }
    if (panel->count >= MAX_TABS) {
        ui.trace("need to expand MAX_TABS\n");
        return kit::kNone;
    }
    kit::Kit& kit = ui.kit;
    const auto index = static_cast<std::size_t>(panel->count);
    // Only the first tab starts out marked and visible, matching the selected = 0 of a new panel.
    const bool first = panel->count == 0;

    const kit::Handle button =
        kit.create(panel->tabBar, kit::Kind::Button, caption, panel->count, 0);
    panel->tabButtons[index] = button;
    kit.setAlignment(button, kit::Align::Left, kit::VAlign::Top);
    kit.setMargins(button, 0, 0, 0, 0);  // tabs touch
    kit.setSize(button, kTabWidth, kit::kOneTextLine);
    markTab(kit, button, first);
    kit.setValue(button, panel->count);
    kit.setHandler(button, [&ui, panel](kit::Handle component, int event) {
        return tabPanelCB(ui, panel, component, event);
    });

    // Every page sits in the same cell; only the chosen one is shown.
    const kit::Handle page = kit.create(panel->frame, kit::Kind::Panel, "", 0, 1);
    panel->pages[index] = page;
    if (!first) kit.hide(page);

    // Raised last because the array index, the button's column and its value all use the old
    // count: the third tab gets 2 for each.
    ++panel->count;
    return page;
}

int tabPanelCB(Ui& ui, tab_t* panel, kit::Handle button, int event) {
    if (event != kit::kLeftButtonUp) return 0;
    if (panel == nullptr) {
        ui.trace("tabPanelCB gets null tab_t\n");
        return 0;
    }
    kit::Kit& kit = ui.kit;
    const int chosen = kit.getValue(button);
    panel->selected = chosen;
    // Goes through all tabs, not just the old and new one, so the previous choice needn't be
    // known.
    for (int i = 0; i < panel->count; ++i) {
        const auto k = static_cast<std::size_t>(i);
        markTab(kit, panel->tabButtons[k], i == chosen);
        kit.redraw(panel->tabButtons[k]);
        if (i == chosen) {
            kit.show(panel->pages[k]);
        } else {
            kit.hide(panel->pages[k]);
        }
    }
    return 1;
}

}  // namespace qm4200
