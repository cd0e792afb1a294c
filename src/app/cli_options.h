// The command line of qm4200-cli: options and the steps to run in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qm4200 {

enum class StepKind { Search, Poll, ModuleAction, Setpoint };

struct CliStep {
    StepKind kind = StepKind::Search;
    int actionCode = 0;  // the module action or setpoint action posted
    int number = 0;      // the module address, or the number of passes
    std::string text;    // the setpoint text typed into its field
};

struct CliOptions {
    std::optional<std::string> port;
    bool single = false;
    bool log = false;
    std::vector<CliStep> steps;
};

struct CliParse {
    std::optional<CliOptions> options;
    std::string error;  // set when options is empty and help is not asked for
    bool help = false;
};

CliParse parseCliArguments(const std::vector<std::string>& arguments);

constexpr const char* kCliUsage =
    "usage: qm4200-cli [--port PATH] [--single] [--log] STEP...  (steps: search, poll N, "
    "details A, status A, upgrade-mode A, lamp-test A, restart A, standby-on A, standby-off A, "
    "vset TEXT, vcmd TEXT)";

}  // namespace qm4200
