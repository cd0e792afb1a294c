// Reading of the window program's command line (app/option_reader.h: CLI11 for
// the options of our own, Qt's left for Qt), and the look for a display.
#include "app/window_options.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <sstream>

#include "app/option_reader.h"

namespace qm4200 {
namespace {

// The options QGuiApplication, QApplication and the xcb plugin take from the
// command line, without their dash; Qt takes "--name" as "-name" too.
constexpr std::array<std::string_view, 15> kQtValueOptions = {
    "platform",
    "platformpluginpath",
    "platformtheme",
    "plugin",
    "qwindowgeometry",
    "geometry",
    "qwindowtitle",
    "title",
    "qwindowicon",
    "icon",
    "session",
    "display",
    "style",
    "stylesheet",
    "name",
};
constexpr std::array<std::string_view, 6> kQtFlags = {"reverse",     "nograb", "dograb",
                                                      "widgetcount", "sync",   "testability"};

// Platform plugins that need a display server, with what names the server.
bool needsX11(std::string_view platform) {
    return platform == "xcb";
}
bool needsWayland(std::string_view platform) {
    return platform.starts_with("wayland");
}

bool isSet(const char* variable) {
    return variable != nullptr && variable[0] != '\0';
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

WindowParse parseWindowArguments(const std::vector<std::string>& arguments, WindowBackend backend) {
    WindowOptions options;
    WindowParse ended;
    const bool qt = backend == WindowBackend::Qt;
    OptionReader reader;
    reader.ending("-h,--help", [&ended] { ended.help = true; });
    reader.ending("--version", [&ended] { ended.version = true; });
    reader.flag("--trace", [&options] { options.trace = true; });
    declareMetricsOptions(reader, options.metrics);
    if (qt) {
        reader.flag("--demo", [&options] { options.demo = true; });
        reader.value("--demo-sim", "--demo-sim needs the simulator's options",
                     [&options](const std::string& simulatorOptions) {
                         options.demo = true;
                         std::istringstream words(simulatorOptions);
                         for (std::string option; words >> option;) {
                             options.demoOptions.push_back(option);
                         }
                         return std::string();
                     });
        reader.value("--layout-file", "--layout-file needs a path",
                     [&options](const std::string& path) {
                         options.layoutFile = path;
                         return std::string();
                     });
    }
    // Qt's own option waiting for its value: the next word, whatever it is.
    std::optional<std::string> qtOptionWord;
    std::string_view qtOptionName;
    const auto otherWord = [&](const std::string& word) -> std::string {
        if (qtOptionWord) {
            if (qtOptionName == "platform") options.platform = word;
            qtOptionWord.reset();
            return {};
        }
        if (word.size() > 1 && word.front() == '-') {
            if (!qt) return "unknown option " + word;
            // Qt's own option: left in the arguments for Qt.
            std::string_view name = std::string_view(word).substr(word.starts_with("--") ? 2 : 1);
            if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
                const std::string_view value = name.substr(equals + 1);
                name = name.substr(0, equals);
                if (!listed(kQtValueOptions, name)) return "unknown option " + word;
                if (name == "platform") options.platform = std::string(value);
            } else if (listed(kQtValueOptions, name)) {
                qtOptionWord = word;
                qtOptionName = *std::find(kQtValueOptions.begin(), kQtValueOptions.end(), name);
            } else if (!listed(kQtFlags, name)) {
                return "unknown option " + word;
            }
            return {};
        }
        if (qt) return "unexpected argument '" + word + "'";
        options.extraPorts.push_back(word);
        return {};
    };
    const OptionReader::Outcome outcome = reader.read(
        arguments, false, otherWord, [&qtOptionWord] { return qtOptionWord.has_value(); });
    if (outcome.ended) return ended;
    const auto fail = [](std::string what) { return WindowParse{std::nullopt, std::move(what)}; };
    if (!outcome.fault.empty()) return fail(outcome.fault);
    if (qtOptionWord) return fail(*qtOptionWord + " needs a value");
    if (std::string error = checkMetricsOptions(options.metrics); !error.empty()) {
        return fail(std::move(error));
    }
    return WindowParse{std::move(options), {}};
}

std::string windowUsageErrorText(std::string_view what) {
    return "qm4200: " + std::string(what) + "; see qm4200 --help\n";
}

DisplayEnvironment displayEnvironment() {
    return {std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv("QT_QPA_PLATFORM")};
}

std::string missingDisplayText(const std::optional<std::string>& platform,
                               const DisplayEnvironment& environment) {
    // QT_QPA_PLATFORM may name several plugins, tried in turn ("wayland;xcb"),
    // each perhaps with options after a colon ("offscreen:fontengine=freetype").
    std::vector<std::string> plugins;
    std::istringstream list(platform                         ? *platform
                            : isSet(environment.qpaPlatform) ? environment.qpaPlatform
                                                             : "");
    for (std::string plugin; std::getline(list, plugin, ';');) {
        plugin = plugin.substr(0, plugin.find(':'));
        if (!plugin.empty()) plugins.push_back(plugin);
    }
    const bool x11 = isSet(environment.display);
    const bool wayland = isSet(environment.waylandDisplay);
    std::string_view missing = "DISPLAY";
    if (plugins.empty()) {
        // Qt's own choice: xcb, or wayland in a Wayland session.
        if (x11 || wayland) return {};
    } else {
        for (const std::string& plugin : plugins) {
            if (needsX11(plugin) ? x11 : needsWayland(plugin) ? wayland : true) return {};
        }
        if (std::none_of(plugins.begin(), plugins.end(), needsX11)) missing = "WAYLAND_DISPLAY";
    }
    return "qm4200: no display found (" + std::string(missing) +
           " is not set); qm4200-cli works without one\n";
}

}  // namespace qm4200
