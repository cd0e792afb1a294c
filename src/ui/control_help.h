// What the window's controls say of themselves: the name a screen reader
// gives each and the tip shown when the pointer rests on it, and the keys
// that act without the mouse (F5 searches, Ctrl+Q closes the window, through
// the close guard). Given once the window's content is built.
#pragma once

#include <string>
#include <string_view>

#include "kit/kit.h"
#include "ui/ui.h"

namespace qm4200 {

// A control's help: its name for a screen reader and its tip.
struct ControlHelp {
    std::string name;
    std::string tip;
};

// The help of each control of the settings row, the "Actions" buttons (the
// row's number is added to the name), the upgrade panel and the tabs, by the
// handle the builders kept; and the shortcuts, F5 on "Search" and Ctrl+Q on
// the main window.
void applyControlHelp(Ui& ui, kit::Handle mainWindow);

// The help a tab's button gets, from its caption.
ControlHelp tabHelp(std::string_view caption);

}  // namespace qm4200
