// Headless set of the worker's components.
#include "app/headless_screen.h"

namespace qm4200 {

// Builds the component tree in the given kit and returns the handles of the parts that are read or
// written later. The window, table and settings panels serve only as parents here, so their
// handles are not returned. The caller's kit owns the creation calls, and the handles refer to
// that kit.
ScreenHandles buildHeadlessScreen(kit::Kit& kit) {
    using kit::Kind;
    ScreenHandles handles;
    const kit::Handle window = kit.create(kit::kNone, Kind::Panel, "qm4200-cli", -1, -1);
    handles.consoleText = kit.create(window, Kind::Edit, "text", 0, 2, kit::kMultiLine);
    const kit::Handle table = kit.create(window, Kind::Panel, "Modules", 0, 1);
    // Rows count from 1, so row 0 of moduleCells is not filled here.
    for (int row = 1; row <= kModuleRows; ++row) {
        for (int column = 0; column <= kLastTextColumn; ++column) {
            const kit::Handle cell =
                kit.create(table, Kind::Edit, "", column, row, kit::kReadOnly | kit::kTextCentred);
            // Columns up to and including kMarkerColumn keep their empty text; the later ones
            // start with a dash.
            if (column > kMarkerColumn) kit.setText(cell, "-");
            handles.moduleCells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] =
                cell;
        }
    }
    const kit::Handle settings = kit.create(window, Kind::Panel, "Settings", 0, 0);
    handles.singleCheck = kit.create(settings, Kind::CheckButton, "Single", 2, 0);
    handles.logCheck = kit.create(settings, Kind::CheckButton, "Log", 4, 0);
    handles.vsetField = kit.create(settings, Kind::Edit, "", 6, 0, kit::kMultiLine);
    handles.vcmdField = kit.create(settings, Kind::Edit, "", 8, 0, kit::kMultiLine);
    handles.moduleField = kit.create(window, Kind::Edit, "module", 2, 5);
    return handles;
}

}  // namespace qm4200
