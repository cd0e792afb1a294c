// qm4200: the window program. Starts the kit, builds and shows the main window,
// starts the worker, runs the message loop until the window is closed, then
// stops the worker (waiting at most 1000 ms) and ends.
//   qm4200           the serial ports of this machine in the "COM Port" menu
//   qm4200 --demo    also a simulated bus with three modules, as "demo bus"
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/program_end.h"
#include "app/sample_package.h"
#include "bus/posix_serial_port.h"
#include "demo_bus.h"
#include "kit/qt/qt_kit.h"

namespace {

using namespace qm4200;

constexpr const char* kUsage = "usage: qm4200 [--demo]";
constexpr const char* kDemoEntryText = "demo bus";

}  // namespace

int main(int argc, char** argv) {
    bool demo = false;
    for (int k = 1; k < argc; ++k) {
        const std::string word = argv[k];
        if (word == "--demo") {
            demo = true;
        } else if (word == "--help" || word == "-h") {
            std::printf("%s\n", kUsage);
            return 0;
        }
        // Anything else is left to the window system's own options (-platform ...).
    }

    kit::QtKit kit(argc, argv);
    StderrConsole console;

    std::unique_ptr<DemoBus> demoBus;
    std::vector<PosixSerialPort::ExtraPort> extraPorts;
    if (demo) {
        demoBus = std::make_unique<DemoBus>(demoSimulatorPath(argv[0]));
        if (demoBus->ready()) {
            extraPorts.push_back({kDemoEntryText, demoBus->link()});
            // Something to upgrade the simulated manager with.
            placeSamplePackage(".");
        } else {
            console.write("the demo bus could not be started\n");
        }
    }
    PosixSerialPort port(std::move(extraPorts));

    Application app(kit, port, console, upgradePasswordFromEnvironment());
    app.buildWindow();
    if (!app.worker.start()) {
        console.write("cannot create thread\n");
        kit.shutdown();
        return 1;
    }
    app.listPackages();
    kit.run();
    return endProgram(app.worker, kit);
}
