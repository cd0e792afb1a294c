// What the window's builders and handlers work on: the kit, the state shared
// with the worker, the serial port (for the port menu only) and the process
// console, plus the handles and tables the builders fill in. The window
// program and the command-line tool each own one.
#pragma once

#include <array>
#include <cstdint>

#include "bus/process_console.h"
#include "bus/serial_port.h"
#include "core/screen_handles.h"
#include "core/shared_state.h"
#include "kit/kit.h"
#include "ui/tabbed_panel.h"

namespace qm4200 {

// The buttons of the settings row, for whoever drives the window without a mouse.
struct SettingsButtons {
    kit::Handle comPort = kit::kNone;
    kit::Handle search = kit::kNone;
    kit::Handle clearWindow = kit::kNone;
    kit::Handle vset = kit::kNone;
    kit::Handle vcmd = kit::kNone;
};

struct Ui {
    Ui(kit::Kit& kit, SharedState& state, SerialPort& port, ProcessConsole& console)
        : kit(kit), state(state), port(port), console(console) {}
    Ui(const Ui&) = delete;
    Ui& operator=(const Ui&) = delete;

    kit::Kit& kit;
    SharedState& state;
    SerialPort& port;
    ProcessConsole& console;

    ScreenHandles handles;
    SettingsButtons buttons;
    TabbedPanels tabbedPanels;
    // Entry r holds r: the row an "Actions" button stands for.
    std::array<std::int32_t, kModuleRows + 1> actionsRow{};
    // The "Actions" buttons of rows 1..10; entry 0 unused.
    std::array<kit::Handle, kModuleRows + 1> actionsButtons{};
    // The port menu as last shown.
    ComPortList comPortList;
};

// Appends text to the window's console.
void appendToConsole(Ui& ui, std::string_view text);

}  // namespace qm4200
