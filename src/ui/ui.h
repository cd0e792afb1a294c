// What the window's builders and handlers work on: the kit, the state shared
// with the worker, the port choice (for the port menu), where the window's own
// faults are traced and the firmware packages (for the upgrade panel's menus),
// plus the handles and tables the builders fill in. The window program and the
// command-line tool each own one.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/serial_port_choice.h"
#include "core/shared_state.h"
#include "kit/kit.h"
#include "packages/packages.h"
#include "ui/screen_handles.h"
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

// The buttons of the upgrade panel, likewise.
struct UpgradeButtons {
    kit::Handle file = kit::kNone;
    kit::Handle target = kit::kNone;
    kit::Handle upgrade = kit::kNone;
};

// Where a line for the process console goes.
using TraceLine = std::function<void(std::string_view)>;

struct Ui {
    Ui(kit::Kit& kit, SharedState& state, PortChoice& ports, TraceLine trace, Packages& packages)
        : kit(kit), state(state), ports(ports), trace(std::move(trace)), packages(packages) {}
    Ui(const Ui&) = delete;
    Ui& operator=(const Ui&) = delete;

    kit::Kit& kit;
    SharedState& state;
    PortChoice& ports;
    // The window's own faults (a tab too many), never the user's console.
    TraceLine trace;
    // Listed once at start-up; the worker reads the manifests into it.
    Packages& packages;

    ScreenHandles handles;
    SettingsButtons buttons;
    UpgradeButtons upgradeButtons;
    TabbedPanels tabbedPanels;
    // Entry r holds r: the row an "Actions" button stands for.
    std::array<std::int32_t, kModuleRows + 1> actionsRow{};
    // The "Actions" buttons of rows 1..10; entry 0 unused.
    std::array<kit::Handle, kModuleRows + 1> actionsButtons{};
    // The port menu as last shown.
    ComPortList comPortList;
    // The captions of the upgrade panel's "file" and "target" buttons as last set.
    std::string fileLabel;
    // The package last chosen with "file", for "upgrade all modules".
    std::string chosenPackage;
    std::string targetLabel;
    // Where polling appends its readings while "Log" is ticked; unset, the
    // working directory's "qm4200-log.csv".
    std::function<std::filesystem::path()> logFile;
};

// Appends text to the window's console.
void appendToConsole(Ui& ui, std::string_view text);

}  // namespace qm4200
