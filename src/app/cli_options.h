// The command line of qm4200-cli: options and the steps to run in order.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/metrics_options.h"

namespace qm4200 {

enum class StepKind {
    Search,
    Poll,
    ModuleAction,
    Setpoint,
    ManagerPasses,  // number: passes
    WaitManager,    // number: seconds
    Package,        // text: the package's path, or its name in the working directory
    Target,         // number: the target menu's entry
    UpgradeStep,    // number: the upgrade menu's entry
    UpgradeAll,     // text: the package's file name
    Health,         // the bus health of the table's modules, on standard output
    Monitor,        // number: seconds of polling, 0 until SIGINT or SIGTERM
};

struct CliStep {
    StepKind kind = StepKind::Search;
    int actionCode = 0;  // the module action or setpoint action posted
    int number = 0;      // the module address, a number of passes or seconds, a menu entry
    std::string text;    // the setpoint text typed into its field, or a package name
};

struct CliOptions {
    std::optional<std::string> port;
    // "ports": the "COM Port" menu's entries are printed, and nothing is run.
    bool listPorts = false;
    bool single = false;
    bool log = false;
    // "--fast-link": the upgrade panel's "fast link" is ticked before the steps.
    bool fastLink = false;
    // The pause after every polling pass, when it is not the worker's own.
    std::optional<std::chrono::milliseconds> passWait;
    // "-q": the process console (the Modbus and manager traces) is not written;
    // progress, results and failures still are.
    bool quiet = false;
    // "--watch": "monitor" prints each poll's row as it comes, in the table's columns.
    bool watch = false;
    MetricsOptions metrics;
    std::vector<CliStep> steps;
};

struct CliParse {
    std::optional<CliOptions> options;
    // What was wrong, set when options is empty and neither help nor the
    // version is asked for.
    std::string error;
    bool help = false;
    bool version = false;
};

CliParse parseCliArguments(const std::vector<std::string>& arguments);

// The one line a usage error prints, with its "\n".
std::string cliUsageErrorText(std::string_view what);

// What --help prints: every option and step, grouped.
constexpr const char* kCliHelp =
    "usage: qm4200-cli [OPTION]... STEP...\n"
    "       qm4200-cli [--port PATH] ports\n"
    "The window's work without the window: the steps run in order, each to its end.\n"
    "\n"
    "Port:\n"
    "  --port PATH         the serial port (or a simulator's link) to open first\n"
    "  ports               print the COM Port menu's entries, one a line, and end\n"
    "  --single            the search stops at the first module (\"Single\" ticked)\n"
    "  --log               every poll appended to qm4200-log.csv (\"Log\" ticked)\n"
    "  --pass-wait MS      the pause after each polling pass, 0 to 60000 (300 unless\n"
    "                      given)\n"
    "\n"
    "Steps:\n"
    "  search              search addresses 1 to 99 and fill the table\n"
    "  poll N              N worker passes (one table row polled each)\n"
    "  details A, status A the module at address A's report\n"
    "  upgrade-mode A, lamp-test A, restart A, standby-on A, standby-off A\n"
    "                      the Actions menu's command to the module at address A\n"
    "  vset TEXT, vcmd TEXT  the setpoint (a number) to every module, then read\n"
    "                      back from the module in row 1\n"
    "  health              the bus health of the table's modules (--- health)\n"
    "  monitor SECONDS     poll for that long, 0 until Ctrl-C (a search first when\n"
    "                      the table is empty)\n"
    "  --watch             monitor prints a line per poll, in the table's columns\n"
    "\n"
    "Upgrade:\n"
    "  manager N           N manager passes (the bus goes to the upgrade manager)\n"
    "  wait-manager SECONDS  the bus to the upgrade manager, its passes until it\n"
    "                      is listed\n"
    "  package PATH        the package (a .zip anywhere) whose manifest is read\n"
    "  target K            the target menu's entry K, from 0\n"
    "  enter-bootloader, erase, program, exit-bootloader  one upgrade step\n"
    "  upgrade             the four steps as one order, ending at the first failure\n"
    "  upgrade-all FILE    every module of the table, one after the other\n"
    "  --fast-link         the upgrade panel's \"fast link\" ticked\n"
    "\n"
    QM4200_METRICS_OPTIONS_HELP
    "\n"
    "Output:\n"
    "  -q, --quiet         no trace lines on standard error: only progress, results\n"
    "                      and failures\n"
    "  --version           print the version and end\n"
    "  -h, --help          print this help and end\n"
    "Standard output: the console's lines, then --- table, --- fields and the upgrade\n"
    "panel. Exit codes: 0 every step carried out, 1 the port cannot be opened or a\n"
    "step failed, 2 a usage error.\n";

}  // namespace qm4200
