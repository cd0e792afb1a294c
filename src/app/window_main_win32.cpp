// qm4200.exe: the window program on Windows. Starts the kit, builds and shows
// the main window, starts the worker, runs the message loop until the window is
// closed, then stops the worker (waiting at most 1000 ms) and ends.
//   qm4200           the COM ports of this machine in the "COM Port" menu
//   qm4200 COM7 ...  also these ports (or device paths), listed first
//   --trace          the process console (traces, refusals) on standard error,
//                    when it goes somewhere; without it those lines are dropped
//   --metrics-file PATH  the metrics page after every poll, as qm4200-cli
//                    writes it; --serve-metrics says this build has no server
// There is no demo bus on Windows: the simulator runs on Linux only.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/application.h"
#include "app/program_end.h"
#include "bus/win32_serial_port.h"
#include "kit/win32/win32_kit.h"

namespace {

using namespace qm4200;

constexpr const char* kUsage = "usage: qm4200 [--trace] [--metrics-file PATH] [COMn|PATH]...";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> extraPorts;
    bool trace = false;
    MetricsOptions metrics;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    for (int k = 1; k < argc; ++k) {
        const std::string word = argv[k];
        const MetricsOptionWords metricsWords =
            takeMetricsOption(arguments, static_cast<std::size_t>(k - 1), metrics);
        if (!metricsWords.error.empty()) {
            std::fprintf(stderr, "%s\n%s\n", metricsWords.error.c_str(), kUsage);
            return 2;
        }
        if (metricsWords.taken > 0) {
            k += metricsWords.taken - 1;
            continue;
        }
        if (word == "--help" || word == "-h") {
            std::printf("%s\n", kUsage);
            return 0;
        }
        if (word == "--trace") {
            trace = true;
            continue;
        }
        if (word.starts_with("-")) {
            std::fprintf(stderr, "unknown option %s\n%s\n", word.c_str(), kUsage);
            return 2;
        }
        extraPorts.push_back(word);
    }
    if (const std::string error = checkMetricsOptions(metrics); !error.empty()) {
        std::fprintf(stderr, "%s\n%s\n", error.c_str(), kUsage);
        return 2;
    }

    kit::Win32Kit kit;
    StderrConsole errors;
    SilentConsole silent;
    ProcessConsole& console = trace ? static_cast<ProcessConsole&>(errors) : silent;
    // The port's open results go to standard output as ever; a write the
    // device did not take is a trace line like the others.
    StderrConsole standardOutput(stdout);
    Win32SerialPort port(std::move(extraPorts));
    port.setMessages({&standardOutput, &console});

    Application app(kit, port, console, upgradePasswordFromEnvironment());
    if (const std::string error = app.startMetrics(metrics, MakeMetricsServer{}); !error.empty()) {
        errors.write(error + "\n");
        kit.shutdown();
        return 2;
    }
    app.buildWindow();
    if (!app.worker.start()) {
        errors.write("cannot create thread\n");
        kit.shutdown();
        return 1;
    }
    app.listPackages();
    kit.run();
    return endProgram(app.worker, kit);
}
