// The main window and its content: the tabbed panel with the tab "Data",
// whose page holds the settings row, the modules table, the console and
// (cell (0, 5)) the upgrade panel, and beside it the tab "Trends".
#pragma once

#include "kit/kit.h"
#include "ui/ui.h"

namespace qm4200 {

constexpr const char* kMainWindowTitle = "Velmora - ModBus GUI (v1.3)";

void buildMainContent(Ui& ui, kit::Handle mainWindow);
// Creates the main window centred on the screen, builds its content, gives it
// the fixed-pitch font, lays it out and shows it. Gives the window.
kit::Handle buildMainWindow(Ui& ui);

}  // namespace qm4200
