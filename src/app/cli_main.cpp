// qm4200-cli: the window's content on the headless kit, driven by a list of
// steps instead of a mouse: the same handlers post the same requests, and the
// worker's passes run in turn on this thread. Standard output carries what the
// console receives, then a summary of the modules table and the setpoint
// fields, every line ending in LF on Linux and CR LF on Windows; standard
// error carries the trace.
//
// "qm4200-cli ports" prints the "COM Port" menu's entries instead, one a line.
//
// "health" prints the bus health of the table's modules; "monitor SECONDS"
// runs worker passes for that long, or with 0 until a stop signal, which then
// ends the run with 0 (a search first when the table is empty), and with
// --watch prints each poll's row as it comes, in the table's columns; a stop signal
// during "monitor SECONDS" ends the run as during any other step. --serve-metrics
// serves the metrics page while the program runs; it is bound before the port
// is opened, so an address that cannot be served ends the run before any bus
// traffic.
//
// Exit codes: 0 when every step has been carried out (or the ports listed); 1
// when the port cannot be opened or a step fails (a refused request, a module
// command or report that got no good answer, an upgrade step whose result is
// not a success, a package whose manifest cannot be read, a manager not found
// in time): the steps after it are not run, and the summary shows where the
// run stopped; 1 as well when --log lost readings, whatever the steps did; 2
// for a usage error. A module request or a setpoint reaches the exit code as
// the outcome its action gives (app/worker.h), with the line that says why.
//
// A stop signal (Ctrl-C, SIGTERM, a closed terminal) ends the run at the end
// of the transaction under way, as closing the window does: an upload stops
// between two blocks, an upgrade of every module records the module it was at
// as stopped, no further step runs, the summary is written and the exit code is
// 1 (0 when the signal ends "monitor 0", which runs until one comes).
//
// An image upload shows its progress on standard error (app/cli_progress.h):
// in place on a terminal, line by line to a file. With -q standard error
// carries that progress and the failures only, not the trace.
//
// "package PATH" takes a package anywhere: a name the upgrade panel's "file"
// menu offers is chosen there, any other path is read as it is, once it is
// known to be a file that can be read.
//
// The steps are run by app/cli_steps.h; here the program starts, its output
// is set up, and it ends with the summary and its exit code.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/cli_options.h"
#include "app/cli_progress.h"
#include "app/cli_steps.h"
#include "app/cli_summary.h"
#include "app/line_endings.h"
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "bus/win32_serial_port.h"
#else
#include <unistd.h>

#include "app/metrics_http/load_metrics_server.h"
#include "bus/posix_serial_port.h"
#endif
#include "bus/printable_text.h"
#include "bus/stop_signals.h"
#include "kit/memory/memory_kit.h"
#include "present/console_notices.h"
#include "qm4200_version.h"
#include "rectifier/csv_log.h"

namespace {

using namespace qm4200;

// The serial port of the platform this program is built for.
#ifdef _WIN32
using PlatformSerialPort = Win32SerialPort;
#else
using PlatformSerialPort = PosixSerialPort;
#endif

void writeErr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

bool stderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Every line end is written as it is made, CR LF on standard output
    // (--help and --version too); text mode would add a second CR.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const CliParse parse = parseCliArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (parse.help) {
        writeOut(kCliHelp);
        return 0;
    }
    if (parse.version) {
        writeOut(versionLine("qm4200-cli"));
        return 0;
    }
    if (!parse.options) {
        writeErr(cliUsageErrorText(parse.error));
        return 2;
    }
    const CliOptions& options = *parse.options;

#ifdef _WIN32
    // The trace's lines end in CR LF already; text mode would add a second CR.
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    kit::MemoryKit kit;
    StderrConsole stderrConsole;
    CliProgress progress(writeErr, stderrIsTerminal());
    ProgressConsole progressConsole(stderrConsole, progress);
    // -q: the process console is dropped whole. What it carries besides the
    // traces reaches the user otherwise: the lines the user must see go to
    // standard output too, and a failed step's own line to standard error.
    SilentConsole silent;
    ProcessConsole& console =
        options.quiet ? static_cast<ProcessConsole&>(silent) : progressConsole;
    PlatformSerialPort port(options.port ? std::vector<std::string>{*options.port}
                                         : std::vector<std::string>{});
    // The open's results on standard output as ever; a byte the device did
    // not take is a trace line like the others.
    StderrConsole standardOutputBytes(stdout);
    LineEndingConsole standardOutput(standardOutputBytes, kStandardOutputLineEnding);
    PortOpenLines openResults(standardOutput);
    port.setMessages({&openResults, &console});
    WatchLines watch;
    Application app(kit, port, console, upgradePasswordFromEnvironment());
    if (options.watch) app.moduleListeners.add(watch);
    app.buildWindow();
    if (options.listPorts) {
        // Escaped like every other line, so each entry stays one line.
        for (const auto& entry : menuEntries(kit, app.ui.buttons.comPort)) {
            writeOut(printableText(entry) + "\n");
        }
        return 0;
    }
    app.listPackages();

    // Bound before the port is opened: an address that cannot be served is a
    // usage error, and no byte has gone on the bus.
#ifdef _WIN32
    const MakeMetricsServer makeMetricsServer;  // the Windows build has no HTTP server
#else
    const MakeMetricsServer makeMetricsServer = loadMetricsServerModule;
#endif
    if (const std::string error = app.startMetrics(options.metrics, makeMetricsServer);
        !error.empty()) {
        std::fprintf(stderr, "qm4200-cli: %s\n", error.c_str());
        return 2;
    }

    // The open's own message on standard output says why a port cannot be opened.
    if (options.port && !choosePortFromMenu(app, kit, *options.port)) return 1;
    kit.setAppendObserver([&app, &progress](kit::Handle component, std::string_view text) {
        if (component != app.handles.consoleText) return;
        progress.hide();
        writeOut(text);
        if (!text.empty() && text.back() == '\n') progress.showAgain();
    });
    app.upgradeView.setUploadObserver(
        [&progress](const UploadProgress& upload) { progress.update(upload); });
    if (options.single) kit.click(app.handles.singleCheck);
    if (options.log) kit.click(app.handles.logCheck);
    if (options.fastLink) kit.click(app.handles.fastLinkCheck);
    if (options.passWait) app.worker.setPollingPassWait(*options.passWait);
    const StopSignals stopSignals([&app] { app.state.requestStop(); });

    // A failed step ends the run: going on after a half-sent image to
    // "exit-bootloader" would start a target on a broken image.
    int exitCode =
        runSteps(app, kit, options.steps, stopSignals, options.watch ? &watch : nullptr) ? 0 : 1;
    // Readings the log could not keep are lost whatever became of the steps.
    if (const LogLosses& lost = app.readingsLog.losses(); lost.lines > 0) {
        fail(readingsNotLoggedText(lost.lines, app.readingsLog.path().filename().string(),
                                   lost.reason));
        exitCode = 1;
    }
    progress.finish();
    writeOut(cliSummary(app));
    return exitCode;
}
