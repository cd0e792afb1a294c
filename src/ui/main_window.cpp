// Building the main window.
#include "ui/main_window.h"

#include "ui/control_help.h"
#include "ui/health_tab.h"
#include "ui/modules_table.h"
#include "ui/settings_row.h"
#include "ui/tabbed_panel.h"
#include "ui/trends_view.h"
#include "ui/upgrade_panel.h"

namespace qm4200 {

void buildMainContent(Ui& ui, kit::Handle mainWindow) {
    tab_t* tabs = newTabbedPanel(ui, mainWindow, 0, 0);
    const kit::Handle page = addTab(ui, tabs, "Data");
    // Rows 3 and 4 of the page stay empty; the upgrade panel goes into (0, 5).
    buildSettingsRow(ui, page);
    buildConsole(ui, page);
    buildModulesTable(ui, page);
    buildUpgradePanel(ui, page);
    buildTrendsPage(ui, addTab(ui, tabs, "Trends"));
    buildHealthTab(ui, tabs);
    // What scrolls by itself gives way on a short screen and takes the
    // height a taller window has: the console (with the modules table, which
    // scrolls itself), the trends' plots and the health text.
    ui.kit.setGivesWay(ui.handles.consoleText, kConsoleLeastHeight);
    for (const kit::Handle plot : ui.handles.trendPlots) {
        ui.kit.setGivesWay(plot, kTrendPlotLeastHeight);
    }
    ui.kit.setGivesWay(ui.handles.healthText, kConsoleLeastHeight);
}

kit::Handle buildMainWindow(Ui& ui) {
    const kit::Handle window =
        ui.kit.create(kit::kNone, kit::Kind::Panel, kMainWindowTitle, -1, -1);
    // Set before the content is made, which then takes it from the window.
    ui.kit.setFont(window, kit::FontOption::FixedPitch);
    buildMainContent(ui, window);
    applyControlHelp(ui, window);
    ui.kit.layout(window);
    ui.kit.show(window);
    return window;
}

}  // namespace qm4200
