// A tabbed panel: a bar of tab buttons over pages that share one cell; the
// page of the chosen tab is shown, the others hidden.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kit/kit.h"

namespace qm4200 {

constexpr int MAX_TABS = 10;
constexpr int MAX_TABBED_PANELS = 2;

struct tab_t {
    kit::Handle frame = kit::kNone;
    kit::Handle tabBar = kit::kNone;
    std::int32_t selected = 0;
    std::array<kit::Handle, MAX_TABS> tabButtons{};
    std::array<kit::Handle, MAX_TABS> pages{};
    std::int32_t count = 0;
};

// Every tabbed panel of the program; records are taken in turn and never freed.
struct TabbedPanels {
    std::array<tab_t, MAX_TABBED_PANELS> records{};
    std::int32_t used = 0;
};

struct Ui;

// nullptr (and a process-console line) when every record is in use.
tab_t* newTabbedPanel(Ui& ui, kit::Handle parent, int column, int row);
// The new tab's page, or kNone (and a process-console line) for a null panel
// or one that has MAX_TABS tabs already.
kit::Handle addTab(Ui& ui, tab_t* panel, std::string_view caption);
// The tab buttons' handler: shows the chosen tab's page and marks its button.
int tabPanelCB(Ui& ui, tab_t* panel, kit::Handle button, int event);

}  // namespace qm4200
