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
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/application.h"
#include "app/window_options.h"
#include "app/window_program.h"
#include "bus/win32_serial_port.h"
#include "kit/win32/win32_kit.h"
#include "present/console_notices.h"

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
    if (const std::optional<EndAtStart> end = endAtStart(parse, kWindowHelpWin32)) {
        tellAtStart(end->text, end->error);
        return end->exitCode;
    }
    std::vector<std::string> extraPorts = parse.options->extraPorts;
    const bool trace = parse.options->trace;

    kit::Win32Kit kit;
    StderrConsole errors;
    SilentConsole silent;
    ProcessConsole& console = trace ? static_cast<ProcessConsole&>(errors) : silent;
    // The port's open results go to standard output as ever; a write the
    // device did not take is a trace line like the others.
    StderrConsole standardOutput(stdout);
    Win32SerialPort port(std::move(extraPorts));
    PortOpenLines openResults(standardOutput);
    port.setMessages({&openResults, &console});

    Application app(kit, port, console, upgradePasswordFromEnvironment());
    // This build has no metrics server: --serve-metrics is refused when bound.
    return runWindowProgram(app, kit, errors, parse.options->metrics, MakeMetricsServer{});
}
