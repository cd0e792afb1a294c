// Parsing of the window program's command line, and the look for a display.
#include "app/window_options.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <sstream>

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
    const bool qt = backend == WindowBackend::Qt;
    const auto fail = [](std::string what) { return WindowParse{std::nullopt, std::move(what)}; };
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        const std::string& word = arguments[k];
        const bool hasValue = k + 1 < arguments.size();
        if (word == "--help" || word == "-h") {
            WindowParse help;
            help.help = true;
            return help;
        }
        if (word == "--version") {
            WindowParse version;
            version.version = true;
            return version;
        }
        const MetricsOptionWords metrics = takeMetricsOption(arguments, k, options.metrics);
        if (!metrics.error.empty()) return fail(metrics.error);
        if (metrics.taken > 0) {
            k += static_cast<std::size_t>(metrics.taken - 1);
        } else if (word == "--trace") {
            options.trace = true;
        } else if (qt && word == "--demo") {
            options.demo = true;
        } else if (qt && word == "--demo-sim") {
            if (!hasValue) return fail("--demo-sim needs the simulator's options");
            options.demo = true;
            std::istringstream words(arguments[++k]);
            for (std::string option; words >> option;) options.demoOptions.push_back(option);
        } else if (qt && word == "--layout-file") {
            if (!hasValue) return fail("--layout-file needs a path");
            options.layoutFile = arguments[++k];
        } else if (word.size() > 1 && word.front() == '-') {
            if (!qt) return fail("unknown option " + word);
            // Qt's own option: left in the arguments for Qt, its value skipped here.
            std::string_view name = std::string_view(word).substr(word.starts_with("--") ? 2 : 1);
            std::optional<std::string> value;
            if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
                value = std::string(name.substr(equals + 1));
                name = name.substr(0, equals);
                if (!listed(kQtValueOptions, name)) return fail("unknown option " + word);
            } else if (listed(kQtValueOptions, name)) {
                if (!hasValue) return fail(word + " needs a value");
                value = arguments[++k];
            } else if (!listed(kQtFlags, name)) {
                return fail("unknown option " + word);
            }
            if (name == "platform") options.platform = value;
        } else if (qt) {
            return fail("unexpected argument '" + word + "'");
        } else {
            options.extraPorts.push_back(word);
        }
    }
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
