// Reading of the qm4200-sim command line: the options with the programs' own
// reader on CLI11 (app/option_reader.h), each as "--name value" or "--name=value".
#include "sim_options.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>

#include "app/option_reader.h"

namespace qm4200::sim {
namespace {

// Turns the argument words into a filled ParsedArguments, or one that carries an error text.
// parseArguments first registers an action for each option; the actions check their text, mostly
// through parseNumber, parseAddress or parseModules, and write into one shared options record when
// the reader works through the words. Rules that join several options are checked after that,
// because an option may come before the one it depends on. The first of those rules to fail ends
// the parse.
constexpr unsigned kMinAddress = 1;
constexpr unsigned kMaxAddress = 247;
constexpr unsigned kMaxEvery = 1000000;
// The largest process id Linux hands out.
constexpr unsigned kMaxProcessId = 4194304;

// A whole decimal number within [low, high], or nothing.
std::optional<unsigned> parseNumber(std::string_view text, unsigned low, unsigned high) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars takes neither blanks nor a sign for an unsigned value and reports overflow
    // through error. Comparing stop with end refuses trailing characters: "12x" stops at the x
    // although 12 was read. Leading zeros pass, so "007" gives 7.
    if (text.empty() || error != std::errc() || stop != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint8_t> parseAddress(std::string_view text) {
    const auto value = parseNumber(text, kMinAddress, kMaxAddress);
    // The range check has already capped the number at 247, so the cast to eight bits loses
    // nothing.
    return value ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*value)) : std::nullopt;
}

// "3,6,17": distinct addresses, at least one, at most kMaxModules.
std::string parseModules(std::string_view list, std::vector<std::uint8_t>& modules) {
    // A second call replaces the earlier list instead of adding to it. On an error the items
    // accepted so far stay in the list, so the returned text decides, not the list.
    modules.clear();
    while (true) {
        const std::size_t comma = list.find(',');
        // Without a comma the count is npos, which substr cuts to the end of the text, so the last
        // item needs no case of its own.
        const std::string_view item = list.substr(0, comma);
        const auto address = parseAddress(item);
        if (!address) {
            return "bad module address \"" + std::string(item) + "\" in --modules (1..247)";
        }
        // Numbers are compared, not their spelling, so "3,03" is a duplicate too.
        if (std::find(modules.begin(), modules.end(), *address) != modules.end()) {
            return "module address " + std::string(item) + " given twice in --modules";
        }
        modules.push_back(*address);
        if (modules.size() > kMaxModules) {
            return "more than 20 modules in --modules";
        }
        if (comma == std::string_view::npos) {
            return {};
        }
        // Steps past the comma: "3,6,17" becomes "6,17". After "3," an empty item is left, which
        // the next pass refuses as a bad address.
        list.remove_prefix(comma + 1);
    }
}

bool contains(const std::vector<std::uint8_t>& list, std::uint8_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

ParsedArguments parseArguments(const std::vector<std::string_view>& args) {
    ParsedArguments parsed;
    Options& options = parsed.options;
    // Returns a copy of parsed, so the options read up to then travel along with the error.
    auto fail = [&parsed](std::string error) {
        parsed.error = std::move(error);
        return parsed;
    };
    // Zero is a valid --proc-ms value, so the number alone cannot tell whether the option was
    // given.
    bool procGiven = false;
    // Each option's value as a whole decimal number, into target; fault
    // tells what was wrong with the text.
    OptionReader reader(OptionReader::ValueForms::SeparateOrJoined);
    // An action returns an empty string when it accepts the value, else the text of the fault.
    const auto value = [&reader](const char* name, OptionReader::ValueAction action) {
        reader.value(name, std::string(name) + " needs a value", std::move(action));
    };
    const auto number = [&value](const char* name, unsigned low, unsigned high, unsigned& target,
                                 std::function<std::string(const std::string&)> fault) {
        // The action runs after this helper has returned, so it owns the limits and the fault
        // function. Only target is a reference; it points into parsed, which outlives the reading.
        // A refused value leaves target untouched.
        value(name, [low, high, &target, fault = std::move(fault)](const std::string& text) {
            const auto parsedNumber = parseNumber(text, low, high);
            if (!parsedNumber) return fault(text);
            target = *parsedNumber;
            return std::string();
        });
    };
    reader.flag("-h,--help", [&parsed] { parsed.help = true; });
    reader.flag("--version", [&parsed] { parsed.version = true; });
    value("--link", [&options](const std::string& path) {
        if (path.empty()) return std::string("--link needs a path");
        options.link = path;
        return std::string();
    });
    value("--modules",
          [&options](const std::string& list) { return parseModules(list, options.modules); });
    for (auto [name, list] :
         {std::pair{"--silent", &options.silent}, std::pair{"--zero-scale", &options.zeroScale},
          std::pair{"--refuse-upgrade", &options.refuseUpgrade},
          std::pair{"--keep-version", &options.keepVersion}}) {
        // name and list are captured by value because the loop variables are gone when the action
        // runs. Whether the address is one of the modules cannot be told yet, as --modules may
        // follow later.
        value(name, [name, list](const std::string& text) {
            const auto address = parseAddress(text);
            if (!address) {
                return "bad module address \"" + text + "\" for " + std::string(name) + " (1..247)";
            }
            list->push_back(*address);
            return std::string();
        });
    }
    value("--silent-after", [&options](const std::string& text) {
        const std::string_view pair = text;
        const std::size_t colon = pair.find(':');
        // A missing colon empties both parts and so ends in the same error as a bad number. "6:3"
        // gives address 6 and 3 answers; 0 answers is allowed.
        const auto address =
            colon == pair.npos ? std::nullopt : parseAddress(pair.substr(0, colon));
        const auto answers =
            colon == pair.npos ? std::nullopt : parseNumber(pair.substr(colon + 1), 0, kMaxEvery);
        if (!address || !answers) {
            return "bad --silent-after value \"" + text + "\" (ADDR:N, ADDR 1..247)";
        }
        options.silentAfter.emplace_back(*address, *answers);
        return std::string();
    });
    value("--serial", [&options](const std::string& text) {
        const std::string_view pair = text;
        const std::size_t colon = pair.find(':');
        const auto address =
            colon == pair.npos ? std::nullopt : parseAddress(pair.substr(0, colon));
        // Only the first colon separates, so the text may hold more of them: "3:AB:C" gives "AB:C"
        // for module 3.
        const std::string_view serial =
            colon == pair.npos ? std::string_view{} : pair.substr(colon + 1);
        if (!address || serial.empty() || serial.size() > kSerialTextLength ||
            serial.find('\0') != serial.npos) {
            return std::string("bad --serial value (ADDR:TEXT, ADDR 1..247, TEXT 1 to 18 bytes)");
        }
        options.serials.emplace_back(*address, std::string(serial));
        return std::string();
    });
    const auto badValue = [](std::string name, std::string range) {
        // The returned function keeps its own copies of both strings, since it is called only when
        // a bad value turns up during reading.
        return [name = std::move(name), range = std::move(range)](const std::string& text) {
            return "bad " + name + " value \"" + text + "\"" + range;
        };
    };
    number("--corrupt-every", 1, kMaxEvery, options.corruptEvery,
           badValue("--corrupt-every", " (1..1000000)"));
    // The lowest value is 1 because the --no-manager check below takes any nonzero number as a
    // sign that the option was given.
    number("--drop-every", 1, kMaxEvery, options.dropEvery,
           badValue("--drop-every", " (1..1000000)"));
    number("--lose-exits", 1, kMaxEvery, options.lostExits,
           badValue("--lose-exits", " (1..1000000)"));
    number("--delay-ms", 0, kMaxDelayMs, options.delayMs, badValue("--delay-ms", " (0..60000)"));
    number("--wire-baud", kMinWireBaud, kMaxWireBaud, options.wireBaud,
           badValue("--wire-baud", " (300..1000000)"));
    value("--proc-ms", [&options, &procGiven](const std::string& text) {
        const auto processing = parseNumber(text, 0, kMaxDelayMs);
        if (!processing) return "bad --proc-ms value \"" + text + "\" (0..60000)";
        options.procMs = *processing;
        procGiven = true;
        return std::string();
    });
    value("--parent", [&options](const std::string& text) {
        const auto parent = parseNumber(text, 1, kMaxProcessId);
        if (!parent) return "bad --parent value \"" + text + "\"";
        options.parent = static_cast<long>(*parent);
        return std::string();
    });
    reader.flag("--noise", [&options] { options.noise = true; });
    reader.flag("--echo", [&options] { options.echo = true; });
    reader.flag("--verbose", [&options] { options.verbose = true; });
    reader.flag("--no-manager", [&options] { options.manager = false; });
    reader.flag("--never-erased", [&options] { options.neverErased = true; });
    value("--image-dir", [&options](const std::string& folder) {
        // An empty folder must be refused here: further down, an empty imageDir counts as the
        // option not being given.
        if (folder.empty()) return std::string("--image-dir needs a folder");
        options.imageDir = folder;
        return std::string();
    });
    // A word of no option; "--name=value" with a name that takes none.
    const auto otherWord = [](const std::string& word) -> std::string {
        // "--echo=1" is reported as "--echo takes no value", while a word such as "a=b", without
        // the dashes, stays an unknown argument.
        if (const std::size_t equals = word.find('=');
            word.starts_with("--") && equals != word.npos) {
            return word.substr(0, equals) + " takes no value";
        }
        return "unknown argument \"" + word + "\"";
    };
    const OptionReader::Outcome outcome =
        reader.read(std::vector<std::string>(args.begin(), args.end()), false, otherWord);
    // A fault wins over help and version. Those two in turn return before the checks below, so
    // "--help" works without --link.
    if (!outcome.fault.empty()) return fail(outcome.fault);
    if (parsed.help || parsed.version) {
        return parsed;
    }
    if (options.link.empty()) {
        return fail("--link PATH is required");
    }
    if (procGiven && options.wireBaud == 0) {
        return fail("--proc-ms needs --wire-baud");
    }
    // Gathers the addresses from the options that name a module, so that one loop can hold them
    // against --modules. The error names the first stranger in this gathering order, not in the
    // order of the command line.
    std::vector<std::uint8_t> named = options.silent;
    named.insert(named.end(), options.zeroScale.begin(), options.zeroScale.end());
    named.insert(named.end(), options.refuseUpgrade.begin(), options.refuseUpgrade.end());
    named.insert(named.end(), options.keepVersion.begin(), options.keepVersion.end());
    for (const auto& [address, answers] : options.silentAfter) named.push_back(address);
    for (const auto& [address, serial] : options.serials) named.push_back(address);
    for (std::uint8_t address : named) {
        if (!contains(options.modules, address)) {
            return fail("module " + std::to_string(address) + " is not in --modules");
        }
    }
    if (!options.manager) {
        // Picks the first manager option in this fixed order, or nullptr when there is no
        // conflict. With both --never-erased and --image-dir given, the error names only
        // --never-erased.
        const char* managerOption = options.dropEvery != 0      ? "--drop-every"
                                    : options.neverErased       ? "--never-erased"
                                    : options.lostExits != 0    ? "--lose-exits"
                                    : !options.imageDir.empty() ? "--image-dir"
                                                                : nullptr;
        if (managerOption != nullptr) {
            return fail(std::string(managerOption) +
                        " needs the manager, but --no-manager is given");
        }
    }
    return parsed;
}

}  // namespace qm4200::sim
