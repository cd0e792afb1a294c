// Parsing of the qm4200-sim command line.
#include "sim_options.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace qm4200::sim {
namespace {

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
    if (text.empty() || error != std::errc() || stop != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint8_t> parseAddress(std::string_view text) {
    const auto value = parseNumber(text, kMinAddress, kMaxAddress);
    return value ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*value)) : std::nullopt;
}

// "3,6,17": distinct addresses, at least one, at most kMaxModules.
std::string parseModules(std::string_view list, std::vector<std::uint8_t>& modules) {
    modules.clear();
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        const auto address = parseAddress(item);
        if (!address) {
            return "bad module address \"" + std::string(item) + "\" in --modules (1..247)";
        }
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
    auto fail = [&parsed](std::string error) {
        parsed.error = std::move(error);
        return parsed;
    };
    bool procGiven = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
        std::string_view name = args[k];
        std::optional<std::string_view> value;
        // Both "--name value" and "--name=value".
        if (const std::size_t equals = name.find('=');
            name.starts_with("--") && equals != name.npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        const bool takesValue = name == "--link" || name == "--modules" || name == "--silent" ||
                                name == "--silent-after" || name == "--corrupt-every" ||
                                name == "--delay-ms" || name == "--zero-scale" ||
                                name == "--drop-every" || name == "--image-dir" ||
                                name == "--refuse-upgrade" || name == "--keep-version" ||
                                name == "--lose-exits" || name == "--serial" ||
                                name == "--wire-baud" || name == "--proc-ms" || name == "--parent";
        if (takesValue && !value) {
            if (k + 1 == args.size()) {
                return fail(std::string(name) + " needs a value");
            }
            value = args[++k];
        } else if (!takesValue && value) {
            return fail(std::string(name) + " takes no value");
        }

        if (name == "--help" || name == "-h") {
            parsed.help = true;
        } else if (name == "--version") {
            parsed.version = true;
        } else if (name == "--link") {
            if (value->empty()) {
                return fail("--link needs a path");
            }
            options.link = *value;
        } else if (name == "--modules") {
            if (std::string error = parseModules(*value, options.modules); !error.empty()) {
                return fail(std::move(error));
            }
        } else if (name == "--silent" || name == "--zero-scale" || name == "--refuse-upgrade" ||
                   name == "--keep-version") {
            const auto address = parseAddress(*value);
            if (!address) {
                return fail("bad module address \"" + std::string(*value) + "\" for " +
                            std::string(name) + " (1..247)");
            }
            (name == "--silent"           ? options.silent
             : name == "--zero-scale"     ? options.zeroScale
             : name == "--refuse-upgrade" ? options.refuseUpgrade
                                          : options.keepVersion)
                .push_back(*address);
        } else if (name == "--silent-after") {
            const std::size_t colon = value->find(':');
            const auto address =
                colon == value->npos ? std::nullopt : parseAddress(value->substr(0, colon));
            const auto answers = colon == value->npos
                                     ? std::nullopt
                                     : parseNumber(value->substr(colon + 1), 0, kMaxEvery);
            if (!address || !answers) {
                return fail("bad --silent-after value \"" + std::string(*value) +
                            "\" (ADDR:N, ADDR 1..247)");
            }
            options.silentAfter.emplace_back(*address, *answers);
        } else if (name == "--serial") {
            const std::size_t colon = value->find(':');
            const auto address =
                colon == value->npos ? std::nullopt : parseAddress(value->substr(0, colon));
            const std::string_view text =
                colon == value->npos ? std::string_view{} : value->substr(colon + 1);
            if (!address || text.empty() || text.size() > kSerialTextLength ||
                text.find('\0') != text.npos) {
                return fail("bad --serial value (ADDR:TEXT, ADDR 1..247, TEXT 1 to 18 bytes)");
            }
            options.serials.emplace_back(*address, std::string(text));
        } else if (name == "--corrupt-every" || name == "--drop-every") {
            const auto every = parseNumber(*value, 1, kMaxEvery);
            if (!every) {
                return fail("bad " + std::string(name) + " value \"" + std::string(*value) +
                            "\" (1..1000000)");
            }
            (name == "--corrupt-every" ? options.corruptEvery : options.dropEvery) = *every;
        } else if (name == "--lose-exits") {
            const auto lost = parseNumber(*value, 1, kMaxEvery);
            if (!lost) {
                return fail("bad --lose-exits value \"" + std::string(*value) + "\" (1..1000000)");
            }
            options.lostExits = *lost;
        } else if (name == "--delay-ms") {
            const auto delay = parseNumber(*value, 0, kMaxDelayMs);
            if (!delay) {
                return fail("bad --delay-ms value \"" + std::string(*value) + "\" (0..60000)");
            }
            options.delayMs = *delay;
        } else if (name == "--wire-baud") {
            const auto baud = parseNumber(*value, kMinWireBaud, kMaxWireBaud);
            if (!baud) {
                return fail("bad --wire-baud value \"" + std::string(*value) + "\" (300..1000000)");
            }
            options.wireBaud = *baud;
        } else if (name == "--proc-ms") {
            const auto processing = parseNumber(*value, 0, kMaxDelayMs);
            if (!processing) {
                return fail("bad --proc-ms value \"" + std::string(*value) + "\" (0..60000)");
            }
            options.procMs = *processing;
            procGiven = true;
        } else if (name == "--parent") {
            const auto parent = parseNumber(*value, 1, kMaxProcessId);
            if (!parent) return fail("bad --parent value \"" + std::string(*value) + "\"");
            options.parent = static_cast<long>(*parent);
        } else if (name == "--noise") {
            options.noise = true;
        } else if (name == "--echo") {
            options.echo = true;
        } else if (name == "--verbose") {
            options.verbose = true;
        } else if (name == "--no-manager") {
            options.manager = false;
        } else if (name == "--never-erased") {
            options.neverErased = true;
        } else if (name == "--image-dir") {
            if (value->empty()) {
                return fail("--image-dir needs a folder");
            }
            options.imageDir = *value;
        } else {
            return fail("unknown argument \"" + std::string(args[k]) + "\"");
        }
    }
    if (parsed.help || parsed.version) {
        return parsed;
    }
    if (options.link.empty()) {
        return fail("--link PATH is required");
    }
    if (procGiven && options.wireBaud == 0) {
        return fail("--proc-ms needs --wire-baud");
    }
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
