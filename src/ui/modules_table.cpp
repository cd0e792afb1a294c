// The modules table and its actions menu.
#include "ui/modules_table.h"

#include <string>
#include <vector>

#include "present/console_notices.h"

namespace qm4200 {
namespace {

// Builds the grid of read-only cells and the row buttons, and turns a menu choice into a posted
// request. The builder stores cell handles, row numbers and buttons in the shared Ui; a button's
// handler later passes its row number to actionsCB, which looks up the module address and posts
// the choice with it.
struct ColumnLook {
    int width;
    const char* header;
};

constexpr std::array<ColumnLook, kLastTextColumn + 1> kColumns = {{
    {15, ""},
    {65, "Address"},
    {150, "Serial"},
    {50, "VinA"},
    {50, "VinB"},
    {50, "VinC"},
    {50, "Vout"},
    {50, "Iout"},
    {65, "MaxTemp"},
}};

constexpr int kActionsColumn = 9;
constexpr int kActionsWidth = 75;

}  // namespace

// Indexed by table row. The low byte is red, so 0x007DFA is red 250 with green 125, which gives
// orange.
const std::array<kit::Colour, kModuleRows + 1> rowColours = {
    0,         // no row 0
    0x0000FA,  // red
    0x00FA00,  // green
    0xFA0000,  // blue
    0x007DFA,  // orange
    0x7D00FA,  // pink
    0xFA007D,  // violet
    0xFA7D00,  // azure
    0x00FA7D,  // yellow-green
    0x7DFA00,  // spring green
    0x000000,  // black
};

const std::array<std::string_view, 7> actionsMenu = kModuleActionNames;

void buildModulesTable(Ui& ui, kit::Handle page) {
    kit::Kit& kit = ui.kit;
    const kit::Handle table = kit.create(page, kit::Kind::Panel, "Modules", 0, 1);
    // On a short screen the table scrolls, down to its header and a few rows,
    // so the settings row and the upgrade panel stay in view.
    constexpr int kTableLeastHeight = 120;
    kit.setGivesWay(table, kTableLeastHeight);
    for (int row = 0; row <= kModuleRows; ++row) {
        const auto r = static_cast<std::size_t>(row);
        for (int column = 0; column <= kLastTextColumn; ++column) {
            const auto c = static_cast<std::size_t>(column);
            const kit::Handle cell = kit.create(table, kit::Kind::Edit, "", column, row,
                                                kit::kReadOnly | kit::kTextCentred);
            kit.setSize(cell, kColumns[c].width, kit::kOneTextLine);
            kit.setAlignment(cell, kit::Align::Centre, kit::VAlign::Centre);
            if (row == 0) {
                kit.setFont(cell, kit::FontOption::Bold);
                kit.setText(cell, kColumns[c].header);
                continue;
            }
            if (column == kMarkerColumn) {
                kit.setColour(cell, rowColours[r]);
            } else {
                kit.setText(cell, "-");
            }
            ui.handles.moduleCells[r][c] = cell;
        }
        if (row == 0) continue;
        ui.actionsRow[r] = row;
        const kit::Handle button =
            kit.create(table, kit::Kind::Button, "Actions", kActionsColumn, row);
        kit.setSize(button, kActionsWidth, kit::kKindDefault);
        const std::int32_t* rowNumber = &ui.actionsRow[r];
        kit.setHandler(button, [&ui, rowNumber](kit::Handle component, int event) {
            return actionsCB(ui, *rowNumber, component, event);
        });
        ui.actionsButtons[r] = button;
    }
}

// Answers 0 for events other than the release and 1 for a release, even when nothing is posted.
int actionsCB(Ui& ui, std::int32_t row, kit::Handle button, int event) {
    if (event != kit::kLeftButtonUp) return 0;
    if (row < 1 || row > kModuleRows) return 1;
    // Held by reference so that the address can be loaded again after the menu closes.
    const auto& slot = ui.state.directory.moduleAddress[static_cast<std::size_t>(row)];
    // The button looks like any other: say why it shows no menu.
    if (slot.load() == 0) {
        appendToConsole(ui, kNoModuleInRowText);
        return 1;
    }

    const std::vector<std::string> items(actionsMenu.begin(), actionsMenu.end());
    const int choice = ui.kit.popupMenu(button, items);
    // A negative choice means no entry was picked, so nothing is posted.
    if (choice < 0) return 1;
    // The address as it is now: a search may have run while the menu was open.
    const std::int32_t address = slot.load();
    if (address == 0) {
        appendToConsole(ui, kNoModuleInRowText);
        return 1;
    }
    ui.state.post(choice, address);
    return 1;
}

}  // namespace qm4200
