// The command line of the window program, qm4200 (Qt) and qm4200.exe (Win32),
// read before the window system is started: --help, --version and a usage
// error end the program without opening a window, and so does a missing
// display, which Qt would answer by aborting.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/metrics_options.h"

namespace qm4200 {

enum class WindowBackend { Qt, Win32 };

struct WindowOptions {
    // --demo: the simulator on a pseudo-terminal, offered as "demo bus" (Qt).
    bool demo = false;
    // --demo-sim "OPTIONS": the simulator's own options, split at blanks (Qt).
    std::vector<std::string> demoOptions;
    // --trace: the process console on standard error; dropped without it.
    bool trace = false;
    // --layout-file PATH: where each component is after every layout pass (Qt).
    std::string layoutFile;
    MetricsOptions metrics;
    // The ports named on the command line, listed first in the menu (Win32).
    std::vector<std::string> extraPorts;
    // The platform plugin asked of Qt with -platform NAME, if any (Qt).
    std::optional<std::string> platform;
};

struct WindowParse {
    std::optional<WindowOptions> options;
    std::string error;  // set when options is empty and neither help nor version is asked for
    bool help = false;
    bool version = false;
};

// Reads the arguments after the program's name. Qt's own options (-platform
// NAME, -style NAME, -reverse...) are recognised and left for Qt to take, with
// one dash or two as Qt takes them; any other word starting with '-' is an
// unknown option. Win32 takes port names as words of their own.
WindowParse parseWindowArguments(const std::vector<std::string>& arguments, WindowBackend backend);

// The one line a usage error prints, with its "\n".
std::string windowUsageErrorText(std::string_view what);

// What the Qt program can see of the display it will need.
struct DisplayEnvironment {
    const char* display = nullptr;         // DISPLAY
    const char* waylandDisplay = nullptr;  // WAYLAND_DISPLAY
    const char* qpaPlatform = nullptr;     // QT_QPA_PLATFORM
};
DisplayEnvironment displayEnvironment();

// The line (with its "\n") the Qt program ends with, exit code 2, when the
// platform plugin it will load needs a display that the environment does not
// name: xcb needs DISPLAY, wayland WAYLAND_DISPLAY, and Qt's default either of
// them. Empty when the display is there, or when the platform (-platform, or
// else QT_QPA_PLATFORM) needs none, such as offscreen; a platform this program
// does not know is left to Qt.
std::string missingDisplayText(const std::optional<std::string>& platform,
                               const DisplayEnvironment& environment);

constexpr const char* kWindowHelpQt =
    "usage: qm4200 [--demo] [--demo-sim OPTIONS] [--trace] [--layout-file PATH]\n"
    "              [--serve-metrics HOST:PORT [--serve-metrics-any]]\n"
    "              [--metrics-file PATH] [QT-OPTION]...\n"
    "The window: the modules on the serial bus, their readings, commands, upgrades.\n"
    "\n"
    "Bus:\n"
    "  --demo              also offer a simulated bus (three modules and an upgrade\n"
    "                      manager) as \"demo bus\" in the COM Port menu\n"
    "  --demo-sim OPTIONS  the demo bus, its simulator started with these options\n"
    "                      too, split at blanks (see qm4200-sim --help)\n"
    "  --trace             the Modbus and manager traces and the refusals on standard\n"
    "                      error; without it they are dropped\n"
    "\n"
    QM4200_METRICS_OPTIONS_HELP
    "\n"
    "Program:\n"
    "  --layout-file PATH  write where each component is after every layout pass\n"
    "  --version           print the version and end\n"
    "  -h, --help          print this help and end\n"
    "  QT-OPTION           Qt's own: -platform NAME, -display DISPLAY, -style NAME,\n"
    "                      -stylesheet FILE, -geometry GEOMETRY, -reverse ...\n"
    "\n"
    "The window needs a display (DISPLAY or WAYLAND_DISPLAY); qm4200-cli does the\n"
    "same work without one.\n";

constexpr const char* kWindowHelpWin32 =
    "usage: qm4200 [--trace] [--metrics-file PATH] [COMn|PATH]...\n"
    "The window: the modules on the serial bus, their readings, commands, upgrades.\n"
    "\n"
    "  COMn|PATH           also offer these ports in the COM Port menu, first\n"
    "  --trace             the Modbus and manager traces and the refusals on standard\n"
    "                      error, when it goes somewhere; without it they are dropped\n"
    "  --metrics-file PATH write the metrics page to PATH after every poll\n"
    "                      (--serve-metrics: this build has no server)\n"
    "  --version           print the version and end\n"
    "  -h, --help          print this help and end\n";

}  // namespace qm4200
