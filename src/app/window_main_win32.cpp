// qm4200.exe: the window program on Windows. Starts the kit, builds and shows
// the main window, starts the worker, runs the message loop until the window is
// closed, then stops the worker (waiting at most 1000 ms) and ends.
//   qm4200           the COM ports of this machine in the "COM Port" menu
//   qm4200 COM7 ...  also these ports (or device paths), listed first
//   --trace          the process console (traces, refusals) on standard error,
//                    when it goes somewhere; without it those lines are dropped
//   --metrics-file PATH  the metrics page after every poll, as qm4200-cli
//                    writes it; --serve-metrics says this build has no server
//   --help, --version  print and end, without opening a window
// There is no demo bus on Windows: the simulator runs on Linux only.
//
// A GUI program has no console of its own: what --help, --version and a usage
// error print goes to standard output or standard error when the program was
// given one (a pipe, a file, a harness, a console program's handles), and to
// a message box otherwise. A console attached after the start would not do:
// cmd.exe does not wait for a GUI program, so the text would land after its
// next prompt.
#include <windows.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/application.h"
#include "app/program_end.h"
#include "app/window_options.h"
#include "bus/win32_serial_port.h"
#include "kit/win32/win32_kit.h"
#include "qm4200_version.h"

namespace {

using namespace qm4200;

// Shows a text of the start: on the standard handle when it leads somewhere,
// else in a message box.
void tellAtStart(const std::string& text, bool error) {
    const HANDLE handle = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        GetFileType(handle) != FILE_TYPE_UNKNOWN) {
        std::fputs(text.c_str(), error ? stderr : stdout);
        std::fflush(error ? stderr : stdout);
        return;
    }
    MessageBoxA(nullptr, text.c_str(), "qm4200", error ? MB_OK | MB_ICONERROR : MB_OK);
}

}  // namespace

int main(int argc, char** argv) {
    const WindowParse parse =
        parseWindowArguments(std::vector<std::string>(argv + 1, argv + argc), WindowBackend::Win32);
    if (parse.help) {
        tellAtStart(kWindowHelpWin32, false);
        return 0;
    }
    if (parse.version) {
        tellAtStart(versionLine("qm4200"), false);
        return 0;
    }
    if (!parse.options) {
        tellAtStart(windowUsageErrorText(parse.error), true);
        return 2;
    }
    std::vector<std::string> extraPorts = parse.options->extraPorts;
    const bool trace = parse.options->trace;
    const MetricsOptions& metrics = parse.options->metrics;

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
    // Closing the window asks first while an upload or an upgrade of every
    // module runs.
    app.askBeforeClosing();
    if (!app.worker.start()) {
        errors.write("cannot create thread\n");
        kit.shutdown();
        return 1;
    }
    app.listPackages();
    kit.run();
    return endProgram(app.worker, kit);
}
