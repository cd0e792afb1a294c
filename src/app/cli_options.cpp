// Parsing of qm4200-cli's command line: the options with CLI11 (app/option_reader.h),
// the steps after them in our own grammar.
#include "app/cli_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "app/option_reader.h"
#include "core/action_codes.h"

namespace qm4200 {
namespace {

// Turns the argument words into a filled CliOptions or a single error message, without opening the
// port or running a step. The option reader goes first: its callbacks fill the options, and the
// words left over are gathered. A loop then turns those words into steps in the order given, and
// the checks that need the whole command line come last. The first fault ends the parse, and what
// was gathered until then is dropped.
constexpr int kMostPasses = 1000000;
constexpr int kMostWaitSeconds = 3600;
constexpr int kMostMenuEntry = 9;
constexpr int kMostPassWaitMs = 60000;
// A month of monitoring; 0 monitors until the program is told to end.
constexpr int kMostMonitorSeconds = 31 * 24 * 3600;

// The upgrade menu's entries, in menu order.
constexpr std::array<const char*, 5> kUpgradeSteps = {"enter-bootloader", "erase", "program",
                                                      "exit-bootloader", "upgrade"};

// Steps whose one argument is a module address. The parser looks names up here, so a new pair is
// accepted without a branch of its own, but the array's size has to grow with it.
constexpr std::array<std::pair<const char*, int>, 7> kModuleSteps = {{
    {"details", kActionDetails},
    {"status", kActionStatus},
    {"upgrade-mode", kActionUpgradeMode},
    {"lamp-test", kActionLampTest},
    {"restart", kActionRestart},
    {"standby-on", kActionEnterStandby},
    {"standby-off", kActionExitStandby},
}};

// Both bounds are inclusive. The whole text must be the number: "12x" stops at the x and is
// refused, as are an empty text, a leading space or "+", and a value too large for an int.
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
    // Returned when help or the version is asked for: its options and its error both stay empty.
    CliParse ended;
    const auto fail = [](std::string message) {
        return CliParse{std::nullopt, std::move(message)};
    };
    OptionReader reader;
    reader.ending("-h,--help", [&ended] { ended.help = true; });
    reader.ending("--version", [&ended] { ended.version = true; });
    reader.flag("-q,--quiet", [&options] { options.quiet = true; });
    reader.flag("--watch", [&options] { options.watch = true; });
    reader.flag("--single", [&options] { options.single = true; });
    reader.flag("--log", [&options] { options.log = true; });
    reader.flag("--fast-link", [&options] { options.fastLink = true; });
    reader.value("--port", "--port needs a path", [&options](const std::string& path) {
        options.port = path;
        return std::string();
    });
    reader.value("--pass-wait", "--pass-wait needs milliseconds",
                 [&options](const std::string& ms) {
                     // 0 is a valid pause and differs from leaving the option out, which keeps
                     // passWait empty and the worker's own pause in force.
                     const auto wait = parseNumber(ms, 0, kMostPassWaitMs);
                     if (!wait)
                         return "--pass-wait needs milliseconds 0 to 60000, not '" + ms + "'";
                     options.passWait = std::chrono::milliseconds(*wait);
                     return std::string();
                 });
    declareMetricsOptions(reader, options.metrics);
    // The options end at the first word that is not one: the steps, each
    // word of them our own grammar's.
    std::vector<std::string> stepWords;
    const OptionReader::Outcome outcome =
        reader.read(arguments, true, [&stepWords](const std::string& word) -> std::string {
            // Only the first word can be judged here. Later on a leading '-' may belong to a
            // step's argument, as in "vset -5", which the loop below can tell.
            if (stepWords.empty() && word.size() > 1 && word.front() == '-') {
                return "unknown option " + word;
            }
            stepWords.push_back(word);
            return {};
        });
    // Looked at before the fault, so a request for help or the version wins over a complaint.
    if (outcome.ended) return ended;
    if (!outcome.fault.empty()) return fail(outcome.fault);
    for (std::size_t k = 0; k < stepWords.size(); ++k) {
        const std::string& word = stepWords[k];
        const bool hasArgument = k + 1 < stepWords.size();
        CliStep step;
        // A step's argument is taken with its step, so a word starting with '-'
        // here is an option put after the steps.
        if (word.size() > 1 && word.front() == '-') {
            return fail("option " + word + " after the steps (options come first)");
        }
        if (word == "ports") {
            // Sets a flag instead of adding a step, and the loop goes on, so that steps before or
            // after "ports" are still found and refused below.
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
            // The position in kUpgradeSteps is the menu entry: "erase" gives 1 and "upgrade" gives
            // 4, so reordering the array changes what is run.
            step.number = static_cast<int>(upgradeStep - kUpgradeSteps.begin());
            options.steps.push_back(step);
            continue;
        }
        // The word has not been looked up yet, hence the message's two possibilities: a misspelt
        // step at the end of the line gets this one, and followed by another word it gets "unknown
        // step".
        if (!hasArgument) return fail("step '" + word + "' is unknown or lacks its argument");
        // Moves k onto the argument, and the loop's own increment then passes it: in "poll 5
        // search" k goes from 0 to 1 here, then to 2.
        const std::string& argument = stepWords[++k];
        if (word == "poll") {
            const auto passes = parseNumber(argument, 0, kMostPasses);
            if (!passes) return fail("poll needs a number of passes, not '" + argument + "'");
            step.kind = StepKind::Poll;
            step.number = *passes;
        } else if (word == "manager" || word == "wait-manager") {
            // The two steps share this branch; the flag picks the upper bound, 1000000 passes or
            // 3600 seconds, and the matching words of the message.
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
            // Kept as typed: the file is not looked at here, so a wrong path shows only when the
            // step runs.
            step.text = argument;
        } else if (word == "target") {
            // The manifest has not been read at this point, so an entry it lacks still passes. The
            // message spells out the bounds and has to change along with kMostMenuEntry.
            const auto entry = parseNumber(argument, 0, kMostMenuEntry);
            if (!entry) return fail("target needs a menu entry 0 to 9, not '" + argument + "'");
            step.kind = StepKind::Target;
            step.number = *entry;
        } else if (word == "vset" || word == "vcmd") {
            step.kind = StepKind::Setpoint;
            step.actionCode = word == "vset" ? kActionVset : kActionVcmd;
            // The setpoint is not checked to be a number here; any text passes the parser.
            step.text = argument;
        } else {
            // Tells a match apart from none without reserving an action code to mean "not found".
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
        // Reached only by the steps that take an argument; the others have added themselves and
        // continued above.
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
    // One monitor step anywhere among the steps is enough. With no steps the test holds as well,
    // so "--watch ports" is refused here.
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
