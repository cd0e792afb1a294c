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
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/cli_options.h"
#include "app/cli_progress.h"
#include "app/line_endings.h"
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "bus/win32_serial_port.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "app/metrics_http/load_metrics_server.h"
#include "bus/posix_serial_port.h"
#endif
#include "bus/printable_text.h"
#include "core/action_codes.h"
#include "kit/memory/memory_kit.h"
#include "packages/manifest.h"
#include "present/console_notices.h"
#include "present/health_texts.h"
#include "present/table_texts.h"
#include "present/upgrade_report.h"
#include "present/upgrade_texts.h"
#include "qm4200_version.h"
#include "rectifier/csv_log.h"
#include "ui/port_menu.h"
#include "ui/upgrade_panel.h"
#include "upgrade/upgrade_sequence.h"

namespace {

using namespace qm4200;

// The serial port of the platform this program is built for.
#ifdef _WIN32
using PlatformSerialPort = Win32SerialPort;
#else
using PlatformSerialPort = PosixSerialPort;
#endif

// The stop signals of a command-line run: Ctrl-C, a terminate request or a
// closed terminal (SIGINT, SIGTERM, SIGHUP; Ctrl-C and Ctrl-Break on Windows)
// no longer end the program on the spot, in the middle of a frame or between
// an image's blocks with its target half programmed. Each calls onStop
// instead, on a thread of this object's own, so the run can clear its run flag
// and end at the next transaction's end, with its summary written.
class StopSignals {
  public:
    // Takes over the stop signals until destroyed; one instance at a time.
    explicit StopSignals(std::function<void()> onStop);
    // Gives the signals back their default action and ends the thread.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // A stop signal has come (onStop has run or is running).
    bool caught() const { return caught_.load(); }

    // What a stop signal does: the first one runs onStop, later ones nothing.
    void signalled();

  private:
    std::function<void()> onStop_;
    std::atomic<bool> caught_{false};
    bool installed_ = false;
#ifndef _WIN32
    void watch();
    int pipe_[2] = {-1, -1};
    std::thread watcher_;
#endif
};

// The stop signals of qm4200-cli: on POSIX the handler only writes a byte to a
// pipe (all a handler may safely do), and a watching thread reads it and runs
// the stop; on Windows the console's control handler runs on a thread of its
// own already.
StopSignals* gInstalled = nullptr;

#ifdef _WIN32
BOOL WINAPI onControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    if (gInstalled == nullptr) return FALSE;
    gInstalled->signalled();
    return TRUE;
}
#else
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// What the pipe carries: a stop signal came, or the watcher is to end.
constexpr char kSignalled = 1;
constexpr char kQuit = 0;
int gSignalPipe = -1;

extern "C" void onStopSignal(int) {
    const int saved = errno;
    const char byte = kSignalled;
    [[maybe_unused]] const ssize_t written = write(gSignalPipe, &byte, 1);
    errno = saved;
}

void setAction(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // A read or write under way goes on after the handler, not with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int stopSignal : kStopSignals) sigaction(stopSignal, &action, nullptr);
}
#endif

void StopSignals::signalled() {
    if (caught_.exchange(true)) return;
    if (onStop_) onStop_();
}

#ifdef _WIN32

StopSignals::StopSignals(std::function<void()> onStop) : onStop_(std::move(onStop)) {
    if (gInstalled != nullptr) return;
    gInstalled = this;
    installed_ = SetConsoleCtrlHandler(onControl, TRUE) != 0;
    if (!installed_) gInstalled = nullptr;
}

StopSignals::~StopSignals() {
    if (!installed_) return;
    SetConsoleCtrlHandler(onControl, FALSE);
    gInstalled = nullptr;
}

#else

StopSignals::StopSignals(std::function<void()> onStop) : onStop_(std::move(onStop)) {
    if (gInstalled != nullptr || pipe(pipe_) != 0) return;
    for (const int fd : pipe_) fcntl(fd, F_SETFD, FD_CLOEXEC);
    // A handler never blocks on a full pipe; a stop already written is enough.
    fcntl(pipe_[1], F_SETFL, fcntl(pipe_[1], F_GETFL) | O_NONBLOCK);
    gInstalled = this;
    gSignalPipe = pipe_[1];
    watcher_ = std::thread([this] { watch(); });
    setAction(onStopSignal);
    installed_ = true;
}

StopSignals::~StopSignals() {
    if (!installed_) return;
    setAction(SIG_DFL);
    const char quit = kQuit;
    [[maybe_unused]] const ssize_t written = write(pipe_[1], &quit, 1);
    watcher_.join();
    gSignalPipe = -1;
    gInstalled = nullptr;
    close(pipe_[0]);
    close(pipe_[1]);
}

void StopSignals::watch() {
    for (;;) {
        char byte = kQuit;
        const ssize_t got = read(pipe_[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1 || byte == kQuit) return;
        signalled();
    }
}

#endif

// Standard output, in its one line ending (app/line_endings.h).
void writeOut(std::string_view text) {
    writeWithLineEnding(text, kStandardOutputLineEnding, [](std::string_view piece) {
        std::fwrite(piece.data(), 1, piece.size(), stdout);
    });
    std::fflush(stdout);
}

// A table row's texts from "Address" to "MaxTemp", as the table shows them.
std::vector<std::string> rowCells(Application& app, int row) {
    const auto& cells = app.handles.moduleCells[static_cast<std::size_t>(row)];
    std::vector<std::string> texts;
    for (int column = kAddressColumn; column <= kLastTextColumn; ++column) {
        texts.push_back(app.kit.getText(cells[static_cast<std::size_t>(column)]));
    }
    return texts;
}

// monitor --watch: each poll's row on standard output once the table shows
// it, in the summary's columns. Told after the window's table, which it reads.
class WatchLines final : public ModuleListener {
  public:
    // Set while a monitor step runs with --watch.
    std::function<void(int row)> rowPolled;

    void readingsPolled(const PolledReadings& readings) override {
        if (rowPolled) rowPolled(readings.row);
    }
};

// Worker passes for seconds (0: until a stop signal), after a search when the
// table is empty. A stop signal ends it at the end of the pass under way, so
// the last poll's readings are whole. With watch, the table's header and then
// a line per poll.
void monitor(Application& app, kit::MemoryKit& kit, int seconds, const StopSignals& stop,
             WatchLines* watch) {
    if (app.state.directory.moduleAddress[1].load() == 0) {
        kit.click(app.ui.buttons.search);
        app.worker.runPendingAction();
    }
    if (watch != nullptr) {
        writeOut(kTableHeader);
        watch->rowPolled = [&app](int row) { writeOut(tableLine(row, rowCells(app, row))); };
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!stop.caught() && (seconds == 0 || std::chrono::steady_clock::now() < deadline)) {
        app.portWatch.check();
        app.worker.runPass();
    }
    if (watch != nullptr) watch->rowPolled = nullptr;
}

void writeHealth(Application& app) {
    std::string text = "--- health\n";
    text += kHealthHeader;
    for (int row = 1; row <= kModuleRows; ++row) {
        const int address = app.state.directory.moduleAddress[static_cast<std::size_t>(row)].load();
        if (address != 0) text += healthLine(address, app.master.health().figures(address));
    }
    writeOut(text);
}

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

// Clicks the button and picks the entry with this text in the menu it shows;
// false when the menu does not offer it.
bool chooseFromMenu(kit::MemoryKit& kit, kit::Handle button, const std::string& text) {
    bool offered = false;
    kit.setPopupResponder([&](kit::Handle, const std::vector<std::string>& items) {
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (items[k] == text) {
                offered = true;
                return static_cast<int>(k);
            }
        }
        return -1;
    });
    kit.click(button);
    kit.setPopupResponder(nullptr);
    return offered;
}

// The entries of the menu the button shows, as shown; the menu is dismissed.
std::vector<std::string> menuEntries(kit::MemoryKit& kit, kit::Handle button) {
    std::vector<std::string> entries;
    kit.setPopupResponder([&entries](kit::Handle, const std::vector<std::string>& items) {
        entries = items;
        return -1;
    });
    kit.click(button);
    kit.setPopupResponder(nullptr);
    return entries;
}

// Picks path in the "COM Port" menu. A path the menu does not offer (it cannot
// be opened right now) is tried anyway, so the open says why it fails.
bool choosePortFromMenu(Application& app, kit::MemoryKit& kit, const std::string& path) {
    if (!chooseFromMenu(kit, app.ui.buttons.comPort, path)) {
        choosePort(app.ui, ComPortEntry{0, path, path});
    }
    return app.port.isOpen();
}

bool fail(const std::string& message) {
    std::fprintf(stderr, "qm4200-cli: %s\n", printableText(message).c_str());
    return false;
}

// Manager passes until the upgrade manager is listed in the module field.
bool waitForManager(Application& app, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const std::string listed = app.kit.getText(app.handles.moduleField);
        if (!listed.empty() && listed != kSearchingText) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail("no upgrade manager listed within " + std::to_string(seconds) + " s");
        }
        app.portWatch.check();
        app.sequence.managerPass();
    }
}

// Runs the request a step posted; false, with the line its action gave, when
// it was not carried out (the console has said why already).
bool carriedOut(Application& app) {
    const ActionOutcome outcome = app.worker.runPendingAction();
    if (outcome.done) return true;
    return fail(outcome.notDone);
}

// Orders an upgrade step in the panel's menu and runs the manager pass that
// serves it; false when the panel refuses it or its result is not a success.
bool runUpgradeStep(Application& app, kit::MemoryKit& kit, int menuEntry) {
    kit.scriptPopupAnswers({menuEntry});
    kit.click(app.ui.upgradeButtons.upgrade);
    const std::int32_t ordered = app.state.directory.pendingUpgrade.load();
    if (ordered == kUpgradeNone || ordered == 0) {
        return fail(std::string(upgradeMenu[static_cast<std::size_t>(menuEntry)].text) + ": " +
                    app.kit.getText(app.handles.statusLine));
    }
    app.sequence.managerPass();
    const StepOutcome& outcome = app.sequence.lastStep();
    if (!outcome.failed) return true;
    return fail(std::string(upgradeMenu[static_cast<std::size_t>(menuEntry)].text) + ": " +
                upgradeResultText(outcome.result));
}

// The name the manifest read is given for "package PATH": the path itself
// (the packages' folder is the working directory, so a relative path is
// taken from there, and an absolute one as it is), or the shorter of its
// absolute and relative forms when it does not fit the package field. Empty,
// with refusal saying why, when it is not a file that can be read.
struct PackagePath {
    std::string name;
    std::string refusal;
};

PackagePath packagePath(const std::string& text) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(text, error);
    if (status.type() == fs::file_type::not_found) return {{}, "no such file"};
    if (error) return {{}, "cannot be read (" + error.message() + ")"};
    if (fs::is_directory(status)) return {{}, "a folder, not a package file"};
    if (!fs::is_regular_file(status)) return {{}, "not a regular file"};
    errno = 0;
    if (!std::ifstream(text, std::ios::binary).is_open()) {
        const int reason = errno;
        return {{},
                reason != 0 ? "cannot be read (" + std::string(std::strerror(reason)) + ")"
                            : "cannot be read"};
    }
    constexpr std::size_t kLongest = kManifestPackageWidth - 1;
    std::string name = text;
    if (name.size() > kLongest) {
        std::error_code absoluteError;
        std::error_code relativeError;
        const std::string absolute = fs::absolute(text, absoluteError).string();
        const std::string relative = fs::relative(text, relativeError).string();
        if (!absoluteError && absolute.size() < name.size()) name = absolute;
        if (!relativeError && !relative.empty() && relative.size() < name.size()) name = relative;
    }
    if (name.size() > kLongest) {
        return {{},
                "a path of more than " + std::to_string(kLongest) +
                    " characters; give it from a folder nearer the package"};
    }
    return {name, {}};
}

// Reads the manifest of the package "package PATH" names: by the "file" menu
// when it offers that name, as a click would, else by its path.
bool readPackage(Application& app, kit::MemoryKit& kit, const std::string& text) {
    const PackagePath path = packagePath(text);
    if (path.name.empty()) return fail("package " + text + ": " + path.refusal);
    if (!chooseFromMenu(kit, app.ui.upgradeButtons.file, text)) {
        app.state.post(Request{kActionReadManifest, kNoAddress, path.name});
    }
    app.worker.runPendingAction();
    if (app.manifestResult != kManifestRead) {
        return fail("package " + text + ": " + std::string(manifestStatusText(app.manifestResult)));
    }
    return true;
}

// Runs one step to its end; false (with a message) when it cannot be done or
// fails. watch: the lines monitor --watch prints, when asked for.
bool runStep(Application& app, kit::MemoryKit& kit, const CliStep& step, const StopSignals& stop,
             WatchLines* watch) {
    switch (step.kind) {
        case StepKind::Search:
            kit.click(app.ui.buttons.search);
            app.worker.runPendingAction();
            break;
        case StepKind::ModuleAction:
            // By address, not by table row: a module can be addressed before any search.
            app.state.post(step.actionCode, step.number);
            return carriedOut(app);
        case StepKind::Setpoint: {
            const bool vset = step.actionCode == kActionVset;
            kit.setText(vset ? app.handles.vsetField : app.handles.vcmdField, step.text);
            kit.click(vset ? app.ui.buttons.vset : app.ui.buttons.vcmd);
            return carriedOut(app);
        }
        case StepKind::Poll:
            for (int pass = 0; pass < step.number; ++pass) app.worker.runPass();
            break;
        // The manager steps hand the bus to the upgrade manager, as a module's
        // "upgrade" action does: the upgrade steps after them are carried out,
        // and the worker's passes are manager passes until the link mode changes.
        case StepKind::ManagerPasses:
            app.state.setLinkMode(LinkMode::Manager);
            for (int pass = 0; pass < step.number; ++pass) app.sequence.managerPass();
            break;
        case StepKind::WaitManager:
            app.state.setLinkMode(LinkMode::Manager);
            return waitForManager(app, step.number);
        case StepKind::Package:
            return readPackage(app, kit, step.text);
        case StepKind::Target:
            kit.scriptPopupAnswers({step.number});
            kit.click(app.ui.upgradeButtons.target);
            if (app.state.selectedTarget.load() != step.number) {
                return fail("the target menu has no entry " + std::to_string(step.number));
            }
            break;
        case StepKind::UpgradeStep:
            return runUpgradeStep(app, kit, step.number);
        case StepKind::UpgradeAll: {
            const int linesLost = app.upgradeReport.linesLost();
            app.state.post(Request{kActionUpgradeAll, kNoAddress, step.text});
            app.worker.runPendingAction();
            // A run whose record is missing is not carried out, however its modules fared.
            const int lost = app.upgradeReport.linesLost() - linesLost;
            if (lost != 0) fail(reportNotWrittenText(lost, app.upgradeReport.path()));
            // The console has said what became of each module and why.
            if (app.batchFailures != 0) return fail("upgrade-all: not every module was upgraded");
            if (lost != 0) return false;
            break;
        }
        case StepKind::Health:
            writeHealth(app);
            break;
        case StepKind::Monitor:
            monitor(app, kit, step.number, stop, watch);
            break;
    }
    return true;
}

// A component's text as one summary line shows it: a control character (a
// line break typed into a field, a byte from a package) is escaped, so every
// line stays one line and nothing reaches the terminal raw.
std::string shownText(Application& app, kit::Handle component) {
    return printableText(app.kit.getText(component));
}

void writeSummary(Application& app, kit::MemoryKit& kit) {
    writeOut("--- table\n");
    writeOut(kTableHeader);
    for (int row = 1; row <= kModuleRows; ++row) {
        const auto& cells = app.handles.moduleCells[static_cast<std::size_t>(row)];
        if (app.kit.getText(cells[kAddressColumn]) == "-") continue;
        writeOut(tableLine(row, rowCells(app, row)));
    }
    writeOut("--- fields\n");
    writeOut("Vset=" + shownText(app, app.handles.vsetField) + "\n");
    writeOut("Vcmd=" + shownText(app, app.handles.vcmdField) + "\n");
    writeOut("module=" + shownText(app, app.handles.moduleField) + "\n");
    writeOut("status=" + shownText(app, app.handles.statusLine) + "\n");
    std::string flags = "flags=";
    for (std::size_t k = 0; k < app.handles.flagCells.size(); ++k) {
        const kit::Colour colour = kit.record(app.handles.flagCells[k]).colour;
        const bool set = colour == kFlagGreen || colour == kFlagRed;
        flags += (k > 0 ? "," : "") + std::string(flagNames[k]) + (set ? ":1" : ":0");
    }
    writeOut(flags + "\n");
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
    port.setMessages({&standardOutput, &console});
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
    int exitCode = 0;
    for (const CliStep& step : options.steps) {
        // A lost port is tried again before every step, as the worker does before every pass.
        app.portWatch.check();
        if (!runStep(app, kit, step, stopSignals, options.watch ? &watch : nullptr)) {
            exitCode = 1;
            break;
        }
        // "monitor 0" runs until it is told to stop: the signal is its end. Any
        // other step, "monitor SECONDS" too, was cut short by it.
        if (stopSignals.caught() && step.kind == StepKind::Monitor && step.number == 0) break;
        if (stopSignals.caught()) {
            fail("stopped");
            exitCode = 1;
            break;
        }
    }
    // Readings the log could not keep are lost whatever became of the steps.
    if (const LogLosses& lost = app.readingsLog.losses(); lost.lines > 0) {
        fail(readingsNotLoggedText(lost.lines, app.readingsLog.path().filename().string(),
                                   lost.reason));
        exitCode = 1;
    }
    progress.finish();
    writeSummary(app, kit);
    return exitCode;
}
