// The window program's start and run, shared by its Qt and Win32 entries.
#include "app/window_program.h"

#include "app/program_end.h"
#include "qm4200_version.h"

namespace qm4200 {

std::optional<EndAtStart> endAtStart(const WindowParse& parse, const char* help) {
    if (parse.help) return EndAtStart{help, false, 0};
    if (parse.version) return EndAtStart{versionLine("qm4200"), false, 0};
    if (!parse.options) return EndAtStart{windowUsageErrorText(parse.error), true, 2};
    return std::nullopt;
}

int runWindowProgram(Application& app, kit::Kit& kit, ProcessConsole& errors,
                     const MetricsOptions& metrics, const MakeMetricsServer& makeServer,
                     const std::function<void()>& beforeWorker) {
    // Bound before the worker starts, so an address that cannot be served ends
    // the program before any bus traffic.
    if (const std::string error = app.startMetrics(metrics, makeServer); !error.empty()) {
        errors.write(error + "\n");
        kit.shutdown();
        return 2;
    }
    app.buildWindow();
    // Closing the window asks first while an upload or an upgrade of every
    // module runs.
    app.askBeforeClosing();
    if (beforeWorker) beforeWorker();
    if (!app.worker.start()) {
        errors.write("cannot create thread\n");
        kit.shutdown();
        return 1;
    }
    app.listPackages();
    kit.run();
    return endProgram(app.worker, kit);
}

}  // namespace qm4200
