// qm4200: the window program. Starts the kit, builds and shows the main window,
// starts the worker, runs the message loop until the window is closed, then
// stops the worker (waiting at most 1000 ms) and ends.
//   qm4200           the serial ports of this machine in the "COM Port" menu
//   qm4200 --demo    also a simulated bus with three modules, as "demo bus"
//   --demo-sim "OPTIONS"  the demo bus, its simulator started with these
//                    options too, split at blanks: "--wire-baud 19200" keeps a
//                    serial line's timing, so the fast link's gain shows as on a
//                    real line; "--refuse-upgrade 6" and the other faults of
//                    qm4200-sim --help
//   --trace          the process console (Modbus and manager traces, refusals)
//                    on standard error; without it those lines are dropped
//   --layout-file F  after every layout pass, where each component is (for
//                    end-to-end tests that click and read the real window)
//   --serve-metrics HOST:PORT, --serve-metrics-any, --metrics-file PATH
//                    the metrics page, as qm4200-cli serves and writes it
//   --help, --version  print and end, without starting the window system
// Qt's own options (-platform NAME...) go to Qt. A usage error, or no display
// for the platform plugin Qt would load, ends the program with one line and
// exit code 2 before Qt starts: Qt would abort without a display.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/metrics_http/load_metrics_server.h"
#include "app/sample_package.h"
#include "app/window_options.h"
#include "app/window_program.h"
#include "bus/posix_serial_port.h"
#include "bus/replaced_file.h"
#include "demo_bus.h"
#include "kit/qt/qt_kit.h"
#include "present/console_notices.h"

namespace {

using namespace qm4200;

constexpr const char* kDemoEntryText = "demo bus";

}  // namespace

int main(int argc, char** argv) {
    const WindowParse parse =
        parseWindowArguments(std::vector<std::string>(argv + 1, argv + argc), WindowBackend::Qt);
    if (const std::optional<EndAtStart> end = endAtStart(parse, kWindowHelpQt)) {
        std::fputs(end->text.c_str(), end->error ? stderr : stdout);
        return end->exitCode;
    }
    if (const std::string noDisplay =
            missingDisplayText(parse.options->platform, displayEnvironment());
        !noDisplay.empty()) {
        std::fputs(noDisplay.c_str(), stderr);
        return 2;
    }
    const WindowOptions& options = *parse.options;
    const bool demo = options.demo;
    const bool trace = options.trace;
    const std::string& layoutFile = options.layoutFile;

    kit::QtKit kit(argc, argv);
    if (!layoutFile.empty()) {
        // Written whole and renamed, so a reader never sees half a report; a
        // report that cannot be written is left out: only tests read it.
        kit.reportLayoutTo(
            [layoutFile](std::string_view report) { (void)replaceFileWith(layoutFile, report); });
    }
    // What keeps the program from starting goes to standard error whether
    // traces are on or not.
    StderrConsole errors;
    SilentConsole silent;
    ProcessConsole& console = trace ? static_cast<ProcessConsole&>(errors) : silent;

    // The simulator starts while the window is built, each on a processor of
    // its own; the menu offers its link once the link can be opened.
    std::unique_ptr<DemoBus> demoBus;
    std::vector<PosixSerialPort::ExtraPort> extraPorts;
    if (demo) {
        demoBus = std::make_unique<DemoBus>(demoSimulatorPath(argv[0]), options.demoOptions);
        if (!demoBus->link().empty()) extraPorts.push_back({kDemoEntryText, demoBus->link()});
    }
    // The port's open results go to standard output as ever; a write the
    // device did not take is a trace line like the others.
    StderrConsole standardOutput(stdout);
    PosixSerialPort port(std::move(extraPorts));
    PortOpenLines openResults(standardOutput);
    port.setMessages({&openResults, &console});

    Application app(kit, port, console, upgradePasswordFromEnvironment());
    return runWindowProgram(app, kit, errors, options.metrics, loadMetricsServerModule, [&] {
        if (!demo) return;
        if (demoBus->ready()) {
            // Something to upgrade the simulated manager with.
            placeSamplePackage(".");
        } else {
            errors.write("the demo bus could not be started\n");
        }
    });
}
