// The settings row (port menu, search, the "Single" and "Log" boxes, clearing
// the console, the two setpoints) and the console below the modules table.
#pragma once

#include "kit/kit.h"
#include "ui/ui.h"

namespace qm4200 {

constexpr kit::Colour kSetpointFieldColour = 0xCCFFFF;  // pale yellow

void buildSettingsRow(Ui& ui, kit::Handle page);
void buildConsole(Ui& ui, kit::Handle page);

int comPortCB(Ui& ui, kit::Handle button, int event);
int searchCB(Ui& ui, kit::Handle button, int event);
int clearWindowCB(Ui& ui, kit::Handle button, int event);
// Says in the console where the readings go when the box is ticked; answers 0,
// so the kit goes on to toggle it.
int logCB(Ui& ui, kit::Handle box, int event);
int vsetCB(Ui& ui, kit::Handle button, int event);
int vcmdCB(Ui& ui, kit::Handle button, int event);

}  // namespace qm4200
