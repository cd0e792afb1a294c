// The names and tips of the window's controls, and its shortcuts.
#include "ui/control_help.h"

#include <cstddef>
#include <string>

namespace qm4200 {
namespace {

// Gives the window's controls their screen-reader names and tips through the kit. applyControlHelp
// works from handles that the builders left in Ui, so it has to run after the settings row,
// modules table, upgrade panel and tabs exist. It covers the fixed controls with literal texts,
// numbers the "Actions" buttons by row, and then walks the tab buttons, whose texts tabHelp
// derives from their captions. The shortcuts come last and use the same stored search handle and
// the window itself.
void give(kit::Kit& kit, kit::Handle control, const ControlHelp& help) {
    kit.setHelp(control, help.name, help.tip);
}

}  // namespace

// Matches the caption exactly, so renaming a tab where it is built drops it to the generic help at
// the end. A caption "Logs", for example, would get the name "Logs tab" and the tip "Shows the
// Logs page".
ControlHelp tabHelp(std::string_view caption) {
    const std::string tab(caption);
    if (tab == "Data")
        return {"Data tab", "Shows the modules table, the console and the upgrade panel"};
    if (tab == "Trends") return {"Trends tab", "Shows Vout, Iout and MaxTemp over time"};
    if (tab == "Health") return {"Health tab", "Shows how each module has answered on the bus"};
    return {tab + " tab", "Shows the " + tab + " page"};
}

void applyControlHelp(Ui& ui, kit::Handle mainWindow) {
    kit::Kit& kit = ui.kit;
    const SettingsButtons& settings = ui.buttons;
    give(kit, settings.comPort, {"COM Port", "Chooses the serial port the modules are on"});
    give(kit, settings.search, {"Search", "Searches the bus for modules and fills the table (F5)"});
    give(kit, ui.handles.singleCheck,
         {"Single", "Ticked, a search stops at the first module that answers"});
    give(kit, settings.clearWindow, {"Clear Window", "Empties the console"});
    give(kit, ui.handles.logCheck,
         {"Log", "Ticked, every poll's readings are added to a CSV file"});
    give(kit, settings.vset,
         {"Vset", "Sends the number in the field beside it as Vset to the modules"});
    give(kit, ui.handles.vsetField, {"Vset value", "The output voltage Vset sends, in volts"});
    give(kit, settings.vcmd,
         {"Vcmd", "Sends the number in the field beside it as Vcmd to the modules"});
    give(kit, ui.handles.vcmdField, {"Vcmd value", "The voltage Vcmd sends, in volts"});

    // Starts at 1 because row 0 is the table's header and buildModulesTable makes no button for
    // it; the index is therefore also the row number spoken in the name.
    for (std::size_t row = 1; row < ui.actionsButtons.size(); ++row) {
        const std::string name = "Actions, row " + std::to_string(row);
        kit.setHelp(
            ui.actionsButtons[row], name,
            "A menu of commands for this row's module: details, status, upgrade, lamp test, "
            "restart, standby");
    }

    const UpgradeButtons& upgrade = ui.upgradeButtons;
    give(kit, upgrade.file, {"file", "Chooses the upgrade package, from the packages listed"});
    give(kit, upgrade.target, {"target", "Chooses the target of the package to upgrade"});
    give(kit, ui.handles.moduleField,
         {"module", "The upgrade manager's first device, once the bus is with it"});
    give(kit, upgrade.upgrade,
         {"upgrade",
          "Orders a step of the upgrade: enter bootloader, erase, program, exit "
          "bootloader, or all of them"});
    give(kit, ui.handles.fastLinkCheck,
         {"fast link", "Ticked, each reply is read as soon as its last byte is in"});

    for (int panel = 0; panel < ui.tabbedPanels.used; ++panel) {
        const tab_t& tabs = ui.tabbedPanels.records[static_cast<std::size_t>(panel)];
        for (int tab = 0; tab < tabs.count; ++tab) {
            const kit::Handle button = tabs.tabButtons[static_cast<std::size_t>(tab)];
            // The caption is read back from the button, so a tab added later gets help without a
            // change here.
            give(kit, button, tabHelp(kit.getText(button)));
        }
    }

    kit.addShortcut(kit::Key::F5, settings.search);
    kit.addShortcut(kit::Key::CtrlQ, mainWindow);
}

}  // namespace qm4200
