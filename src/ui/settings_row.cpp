// The settings row and the console.
#include "ui/settings_row.h"

#include <string>
#include <vector>

#include "core/action_codes.h"
#include "present/console_notices.h"
#include "rectifier/csv_log.h"
#include "ui/button_events.h"
#include "ui/port_menu.h"

namespace qm4200 {
namespace {

constexpr int kButtonWidth = 75;
constexpr int kSingleWidth = 80;
constexpr int kClearWindowWidth = 100;
constexpr int kLogWidth = 40;
constexpr int kSetpointFieldWidth = 150;
constexpr int kConsoleHeight = 200;

using Callback = int (*)(Ui&, kit::Handle, int);

kit::Handle addButton(Ui& ui, kit::Handle row, const char* caption, int column, int width,
                      kit::Align align, Callback callback) {
    const kit::Handle button = ui.kit.create(row, kit::Kind::Button, caption, column, 0);
    ui.kit.setSize(button, width, kit::kKindDefault);
    ui.kit.setAlignment(button, align, kit::VAlign::Centre);
    ui.kit.setHandler(button, [&ui, callback](kit::Handle component, int event) {
        return callback(ui, component, event);
    });
    return button;
}

kit::Handle addCheckBox(Ui& ui, kit::Handle row, const char* caption, int column, int width,
                        kit::Align align) {
    const kit::Handle box = ui.kit.create(row, kit::Kind::CheckButton, caption, column, 0);
    ui.kit.setSize(box, width, kit::kKindDefault);
    ui.kit.setAlignment(box, align, kit::VAlign::Centre);
    ui.kit.setValue(box, 0);
    return box;
}

kit::Handle addSetpointField(Ui& ui, kit::Handle row, int column) {
    const kit::Handle field = ui.kit.create(row, kit::Kind::Edit, "", column, 0, kit::kSingleLine);
    ui.kit.setSize(field, kSetpointFieldWidth, kit::kOneTextLine);
    ui.kit.setAlignment(field, kit::Align::Left, kit::VAlign::Centre);
    ui.kit.setColour(field, kSetpointFieldColour);
    return field;
}

// The items of the port menu: its entries up to the one without text.
std::vector<std::string> menuItems(const ComPortList& list) {
    std::vector<std::string> items;
    for (const ComPortEntry& entry : list) {
        if (entry.text.empty()) break;
        items.push_back(entry.text);
    }
    return items;
}

// A setpoint button: the pressed look, then on release the request with the
// field's text as it stands now.
int postSetpoint(Ui& ui, kit::Handle button, int event, std::int32_t code, kit::Handle field) {
    pressLook(ui.kit, button, event);
    if (event != kit::kLeftButtonUp) return 0;
    Request request{code, kNoAddress};
    request.text = ui.kit.getText(field);
    ui.state.post(std::move(request));
    return 1;
}

}  // namespace

void buildSettingsRow(Ui& ui, kit::Handle page) {
    using kit::Align;
    const kit::Handle row = ui.kit.create(page, kit::Kind::Panel, "Settings", 0, 0);
    SettingsButtons& buttons = ui.buttons;
    // The alignments keep "Search" next to "Single", and each setpoint button
    // next to its field, when the row is wider than its content.
    buttons.comPort = addButton(ui, row, "COM Port", 0, kButtonWidth, Align::Centre, comPortCB);
    buttons.search = addButton(ui, row, "Search", 1, kButtonWidth, Align::Right, searchCB);
    ui.handles.singleCheck = addCheckBox(ui, row, "Single", 2, kSingleWidth, Align::Left);
    buttons.clearWindow =
        addButton(ui, row, "Clear Window", 3, kClearWindowWidth, Align::Left, clearWindowCB);
    ui.handles.logCheck = addCheckBox(ui, row, "Log", 4, kLogWidth, Align::Centre);
    ui.kit.setHandler(ui.handles.logCheck, [&ui](kit::Handle component, int event) {
        return logCB(ui, component, event);
    });
    buttons.vset = addButton(ui, row, "Vset", 5, kButtonWidth, Align::Right, vsetCB);
    ui.handles.vsetField = addSetpointField(ui, row, 6);
    buttons.vcmd = addButton(ui, row, "Vcmd", 7, kButtonWidth, Align::Right, vcmdCB);
    ui.handles.vcmdField = addSetpointField(ui, row, 8);
}

void buildConsole(Ui& ui, kit::Handle page) {
    const kit::Handle console = ui.kit.create(
        page, kit::Kind::Edit, "text", 0, 2, kit::kMultiLine | kit::kBorder | kit::kVerticalScroll);
    ui.kit.setColour(console, kit::kWhite);
    ui.kit.setSize(console, kit::kKindDefault, kConsoleHeight);
    ui.kit.setAlignment(console, kit::Align::Fill, kit::VAlign::Centre);
    ui.handles.consoleText = console;
}

int comPortCB(Ui& ui, kit::Handle button, int event) {
    pressLook(ui.kit, button, event);
    if (event != kit::kLeftButtonUp) return 0;
    // Rebuilt on every click, so a port plugged in since shows up.
    ui.comPortList = ui.ports.offered();
    const int choice = ui.kit.popupMenu(button, menuItems(ui.comPortList));
    if (choice < 0) return 1;
    const ComPortEntry entry = ui.comPortList[static_cast<std::size_t>(choice)];
    choosePort(ui, entry);
    // The menu says which adapter it is; the button has room for the device's name.
    ui.kit.setText(button, entry.caption());
    ui.kit.redraw(button);
    return 1;
}

int searchCB(Ui& ui, kit::Handle button, int event) {
    pressLook(ui.kit, button, event);
    if (event != kit::kLeftButtonUp) return 0;
    Request request{kActionSearch, kNoAddress};
    request.singleModule = ui.kit.getValue(ui.handles.singleCheck) == 1;
    ui.state.post(std::move(request));
    return 1;
}

int clearWindowCB(Ui& ui, kit::Handle button, int event) {
    pressLook(ui.kit, button, event);
    if (event != kit::kLeftButtonUp) return 0;
    ui.kit.setText(ui.handles.consoleText, "");
    return 1;
}

int logCB(Ui& ui, kit::Handle box, int event) {
    // The kit toggles the box once the handler has answered 0, so a box not
    // ticked yet is being ticked by this release.
    if (event == kit::kLeftButtonUp && ui.kit.getValue(box) == 0) {
        appendToConsole(ui, loggingToText(ui.logFile ? ui.logFile() : kLogFileName));
    }
    // However it was toggled (the mouse, the keyboard), the polls see the tick.
    if (event == kit::kValueChanged) ui.state.logReadings.store(ui.kit.getValue(box) == 1);
    return 0;
}

int vsetCB(Ui& ui, kit::Handle button, int event) {
    return postSetpoint(ui, button, event, kActionVset, ui.handles.vsetField);
}

int vcmdCB(Ui& ui, kit::Handle button, int event) {
    return postSetpoint(ui, button, event, kActionVcmd, ui.handles.vcmdField);
}

void appendToConsole(Ui& ui, std::string_view text) {
    ui.kit.appendText(ui.handles.consoleText, text);
}

}  // namespace qm4200
