// The modules table: a header row and one row per module slot with its marker
// colour, address, serial number and readings, and an "Actions" button whose
// menu posts a command for that row's module.
#pragma once

#include <array>
#include <string_view>

#include "kit/kit.h"
#include "ui/ui.h"

namespace qm4200 {

// The marker colour of rows 1..10 (entry 0 unused), 0x00BBGGRR.
extern const std::array<kit::Colour, kModuleRows + 1> rowColours;
// The actions menu; an entry's position is its action code.
extern const std::array<std::string_view, 7> actionsMenu;

void buildModulesTable(Ui& ui, kit::Handle page);
// The handler of row's "Actions" button.
int actionsCB(Ui& ui, std::int32_t row, kit::Handle button, int event);

}  // namespace qm4200
