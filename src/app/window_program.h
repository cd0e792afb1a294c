// What the window program does on Qt and on Win32 alike, around the parts
// each entry makes for its platform: the end before the window system starts
// (--help, --version, a usage error), and the run once the kit, the port and
// the application are made, from binding the metrics page to the end.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/application.h"
#include "app/window_options.h"
#include "bus/process_console.h"
#include "kit/kit.h"

namespace qm4200 {

// The text the program ends with before its window system starts, and how.
struct EndAtStart {
    std::string text;
    bool error = false;  // standard error rather than standard output
    int exitCode = 0;
};
// Empty when the command line lets the program go on; help is the entry's own.
std::optional<EndAtStart> endAtStart(const WindowParse& parse, const char* help);

// Binds the metrics page (exit code 2 when it cannot be served, before any bus
// traffic), builds the window, runs beforeWorker, starts the worker and the
// message loop until the window is closed, then ends the program: its exit code.
int runWindowProgram(Application& app, kit::Kit& kit, ProcessConsole& errors,
                     const MetricsOptions& metrics, const MakeMetricsServer& makeServer,
                     const std::function<void()>& beforeWorker = {});

}  // namespace qm4200
