// The command line of qm4200-cli: options and the steps to run in order.
#pragma once

#include <chrono>
#include <optional>
#include <string>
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
    Package,        // text: the package's file name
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
    MetricsOptions metrics;
    std::vector<CliStep> steps;
};

struct CliParse {
    std::optional<CliOptions> options;
    std::string error;  // set when options is empty and help is not asked for
    bool help = false;
};

CliParse parseCliArguments(const std::vector<std::string>& arguments);

constexpr const char* kCliUsage =
    "usage: qm4200-cli [--port PATH] ports | qm4200-cli [--port PATH] [--single] [--log] "
    "[--pass-wait MS] [--fast-link] [--serve-metrics HOST:PORT [--serve-metrics-any]] "
    "[--metrics-file PATH] STEP...  (ports: print the COM Port menu's entries; steps: "
    "search, poll N, details A, status A, upgrade-mode A, lamp-test A, restart A, standby-on A, "
    "standby-off A, vset TEXT, vcmd TEXT, manager N, wait-manager SECONDS, package FILE, "
    "target K, enter-bootloader, erase, program, exit-bootloader, upgrade, upgrade-all FILE, "
    "health, monitor SECONDS)";

}  // namespace qm4200
