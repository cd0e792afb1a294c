// The rectifier's search, polls and reports as the window shows them: the
// modules on the fake bus, the window's view of their events and the screen
// components on the memory kit.
#pragma once

#include "core/shared_state.h"
#include "fake_modules.h"
#include "kit/memory/memory_kit.h"
#include "ui/module_view.h"
#include "ui/screen_handles.h"

namespace qm4200::testing {

class RectifierViewFixture : public ModuleBusFixture {
  protected:
    RectifierViewFixture() {
        const kit::Handle window = kit.create(kit::kNone, kit::Kind::Panel, "main", -1, -1);
        handles.consoleText = kit.create(window, kit::Kind::Edit, "console", 0, 0, kit::kMultiLine);
        for (int row = 1; row <= kModuleRows; ++row) {
            for (int column = 0; column <= kLastTextColumn; ++column) {
                handles.moduleCells[row][column] =
                    kit.create(window, kit::Kind::Edit, "cell", column, row);
            }
        }
        handles.vsetField = kit.create(window, kit::Kind::Edit, "Vset", 0, 11);
        handles.vcmdField = kit.create(window, kit::Kind::Edit, "Vcmd", 1, 11);
    }

    std::string consoleText() { return kit.getText(handles.consoleText); }
    std::string cell(int row, int column) { return kit.getText(handles.moduleCells[row][column]); }

    kit::MemoryKit kit;
    ScreenHandles handles;
    SharedState state;
    ModuleDirectory& directory = state.directory;
    ModuleView view{kit, handles};
};

}  // namespace qm4200::testing
