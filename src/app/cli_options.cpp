// Parsing of qm4200-cli's command line.
#include "app/cli_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "core/action_codes.h"

namespace qm4200 {
namespace {

constexpr int kMostPasses = 1000000;
constexpr int kMostWaitSeconds = 3600;
constexpr int kMostMenuEntry = 9;
constexpr int kMostPassWaitMs = 60000;
// A month of monitoring; 0 monitors until the program is told to end.
constexpr int kMostMonitorSeconds = 31 * 24 * 3600;

// The upgrade menu's entries, in menu order.
constexpr std::array<const char*, 5> kUpgradeSteps = {"enter-bootloader", "erase", "program",
                                                      "exit-bootloader", "upgrade"};

constexpr std::array<std::pair<const char*, int>, 7> kModuleSteps = {{
    {"details", kActionDetails},
    {"status", kActionStatus},
    {"upgrade-mode", kActionUpgradeMode},
    {"lamp-test", kActionLampTest},
    {"restart", kActionRestart},
    {"standby-on", kActionEnterStandby},
    {"standby-off", kActionExitStandby},
}};

std::optional<int> parseNumber(const std::string& text, int lowest, int highest) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < lowest ||
        value > highest) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

CliParse parseCliArguments(const std::vector<std::string>& arguments) {
    CliOptions options;
    std::size_t k = 0;
    const auto fail = [](std::string message) {
        return CliParse{std::nullopt, std::move(message)};
    };
    for (; k < arguments.size(); ++k) {
        const std::string& word = arguments[k];
        if (word == "--help" || word == "-h") {
            CliParse help;
            help.help = true;
            return help;
        }
        if (word == "--version") {
            CliParse version;
            version.version = true;
            return version;
        }
        if (word == "-q" || word == "--quiet") {
            options.quiet = true;
        } else if (word == "--watch") {
            options.watch = true;
        } else if (word == "--single") {
            options.single = true;
        } else if (word == "--log") {
            options.log = true;
        } else if (word == "--fast-link") {
            options.fastLink = true;
        } else if (word == "--port") {
            if (k + 1 >= arguments.size()) return fail("--port needs a path");
            options.port = arguments[++k];
        } else if (word == "--pass-wait") {
            if (k + 1 >= arguments.size()) return fail("--pass-wait needs milliseconds");
            const auto wait = parseNumber(arguments[++k], 0, kMostPassWaitMs);
            if (!wait) {
                return fail("--pass-wait needs milliseconds 0 to 60000, not '" + arguments[k] +
                            "'");
            }
            options.passWait = std::chrono::milliseconds(*wait);
        } else if (const MetricsOptionWords metrics =
                       takeMetricsOption(arguments, k, options.metrics);
                   metrics.taken > 0 || !metrics.error.empty()) {
            if (!metrics.error.empty()) return fail(metrics.error);
            k += static_cast<std::size_t>(metrics.taken - 1);
        } else if (word.size() > 1 && word.front() == '-') {
            return fail("unknown option " + word);
        } else {
            break;
        }
    }
    for (; k < arguments.size(); ++k) {
        const std::string& word = arguments[k];
        const bool hasArgument = k + 1 < arguments.size();
        CliStep step;
        // A step's argument is taken with its step, so a word starting with '-'
        // here is an option put after the steps.
        if (word.size() > 1 && word.front() == '-') {
            return fail("option " + word + " after the steps (options come first)");
        }
        if (word == "ports") {
            options.listPorts = true;
            continue;
        }
        if (word == "search") {
            step.kind = StepKind::Search;
            step.actionCode = kActionSearch;
            options.steps.push_back(step);
            continue;
        }
        if (word == "health") {
            step.kind = StepKind::Health;
            options.steps.push_back(step);
            continue;
        }
        const auto upgradeStep = std::find_if(kUpgradeSteps.begin(), kUpgradeSteps.end(),
                                              [&word](const char* name) { return word == name; });
        if (upgradeStep != kUpgradeSteps.end()) {
            step.kind = StepKind::UpgradeStep;
            step.number = static_cast<int>(upgradeStep - kUpgradeSteps.begin());
            options.steps.push_back(step);
            continue;
        }
        if (!hasArgument) return fail("step '" + word + "' is unknown or lacks its argument");
        const std::string& argument = arguments[++k];
        if (word == "poll") {
            const auto passes = parseNumber(argument, 0, kMostPasses);
            if (!passes) return fail("poll needs a number of passes, not '" + argument + "'");
            step.kind = StepKind::Poll;
            step.number = *passes;
        } else if (word == "manager" || word == "wait-manager") {
            const bool passes = word == "manager";
            const auto number = parseNumber(argument, 0, passes ? kMostPasses : kMostWaitSeconds);
            if (!number) {
                return fail(word + (passes ? " needs a number of passes" : " needs seconds") +
                            ", not '" + argument + "'");
            }
            step.kind = passes ? StepKind::ManagerPasses : StepKind::WaitManager;
            step.number = *number;
        } else if (word == "monitor") {
            const auto seconds = parseNumber(argument, 0, kMostMonitorSeconds);
            if (!seconds) {
                return fail("monitor needs seconds (0: until stopped), not '" + argument + "'");
            }
            step.kind = StepKind::Monitor;
            step.number = *seconds;
        } else if (word == "package" || word == "upgrade-all") {
            step.kind = word == "package" ? StepKind::Package : StepKind::UpgradeAll;
            step.text = argument;
        } else if (word == "target") {
            const auto entry = parseNumber(argument, 0, kMostMenuEntry);
            if (!entry) return fail("target needs a menu entry 0 to 9, not '" + argument + "'");
            step.kind = StepKind::Target;
            step.number = *entry;
        } else if (word == "vset" || word == "vcmd") {
            step.kind = StepKind::Setpoint;
            step.actionCode = word == "vset" ? kActionVset : kActionVcmd;
            step.text = argument;
        } else {
            bool known = false;
            for (const auto& [name, code] : kModuleSteps) {
                if (word == name) {
                    known = true;
                    step.actionCode = code;
                }
            }
            if (!known) return fail("unknown step '" + word + "'");
            const auto address = parseNumber(argument, kLowestModuleAddress, kHighestModuleAddress);
            if (!address)
                return fail(word + " needs a module address 1 to 247, not '" + argument + "'");
            step.kind = StepKind::ModuleAction;
            step.number = *address;
        }
        options.steps.push_back(step);
    }
    if (const std::string error = checkMetricsOptions(options.metrics); !error.empty()) {
        return fail(error);
    }
    if (options.listPorts && !options.steps.empty()) return fail("ports takes no steps");
    if (options.listPorts && options.metrics.wanted()) {
        return fail("ports takes no metrics options");
    }
    if (options.steps.empty() && !options.listPorts) return fail("no step given");
    if (options.watch &&
        std::none_of(options.steps.begin(), options.steps.end(),
                     [](const CliStep& step) { return step.kind == StepKind::Monitor; })) {
        return fail("--watch needs a monitor step");
    }
    return CliParse{std::move(options), {}};
}

std::string cliUsageErrorText(std::string_view what) {
    return "qm4200-cli: " + std::string(what) + "; see qm4200-cli --help\n";
}

}  // namespace qm4200
