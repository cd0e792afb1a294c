// The main window and its content: the tabbed panel with the tab "Data",
// whose page holds the settings row, the modules table, the console and
// (cell (0, 5)) the upgrade panel, and beside it the tabs "Trends" and
// "Health". On a screen too short for it the window keeps the settings row
// and the upgrade panel in view and the rest gives way; it can be resized.
#pragma once

#include "kit/kit.h"
#include "ui/ui.h"

namespace qm4200 {

constexpr const char* kMainWindowTitle = "Velmora - ModBus GUI (v1.3)";
// The least heights of what gives way on a short screen: a multi-line text
// keeps about four lines, a plot room to read its line.
constexpr int kConsoleLeastHeight = 64;
constexpr int kTrendPlotLeastHeight = 90;

void buildMainContent(Ui& ui, kit::Handle mainWindow);
// Creates the main window centred on the screen, builds its content, gives it
// the fixed-pitch font, lays it out and shows it. Gives the window.
kit::Handle buildMainWindow(Ui& ui);

}  // namespace qm4200
