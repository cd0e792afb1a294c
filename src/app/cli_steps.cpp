// qm4200-cli's step runner (app/cli_steps.h): each step posts what the
// window's handlers post, or clicks what a user would click, and runs the
// worker's or the manager's passes that serve it on this thread.
#include "app/cli_steps.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/cli_summary.h"
#include "app/line_endings.h"
#include "bus/deadline.h"
#include "bus/printable_text.h"
#include "core/action_codes.h"
#include "packages/manifest.h"
#include "present/health_texts.h"
#include "present/table_texts.h"
#include "present/upgrade_report.h"
#include "present/upgrade_texts.h"
#include "ui/port_menu.h"
#include "ui/upgrade_panel.h"
#include "upgrade/upgrade_sequence.h"

namespace qm4200 {

void writeOut(std::string_view text) {
    writeWithLineEnding(text, kStandardOutputLineEnding, [](std::string_view piece) {
        std::fwrite(piece.data(), 1, piece.size(), stdout);
    });
    std::fflush(stdout);
}

bool fail(const std::string& message) {
    std::fprintf(stderr, "qm4200-cli: %s\n", printableText(message).c_str());
    return false;
}

namespace {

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
        watch->rowPolled = [&app](int row) { writeOut(rowLine(app.table, row)); };
    }
    const Deadline deadline = Deadline::after(std::chrono::seconds(seconds));
    while (!stop.caught() && (seconds == 0 || !deadline.passed())) {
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

// Manager passes until the upgrade manager is listed in the module field.
bool waitForManager(Application& app, int seconds) {
    const Deadline deadline = Deadline::after(std::chrono::seconds(seconds));
    for (;;) {
        if (app.upgradeShown.managerListed()) return true;
        if (deadline.passed()) {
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
    // The panel stored the order on the channel, or refused it on its status line.
    const UpgradeCommand ordered =
        app.state.directory.pendingUpgrade.exchange(UpgradeCommand::None);
    if (ordered == UpgradeCommand::None) {
        return fail(std::string(upgradeMenu[static_cast<std::size_t>(menuEntry)].text) + ": " +
                    app.kit.getText(app.handles.statusLine));
    }
    app.sequence.runStep(ordered, app.sequence.chosenEntry());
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
        app.state.post(Request::readManifest(kNoPackageIndex, path.name));
    }
    app.worker.runPendingAction();
    if (app.manifestResult != ManifestResult::Read) {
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
            app.state.post(Request::upgradeAll(step.text));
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

}  // namespace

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

bool choosePortFromMenu(Application& app, kit::MemoryKit& kit, const std::string& path) {
    if (!chooseFromMenu(kit, app.ui.buttons.comPort, path)) {
        choosePort(app.ui, ComPortEntry{0, path, path});
    }
    return app.port.isOpen();
}

bool runSteps(Application& app, kit::MemoryKit& kit, const std::vector<CliStep>& steps,
              const StopSignals& stop, WatchLines* watch) {
    for (const CliStep& step : steps) {
        // A lost port is tried again before every step, as the worker does before every pass.
        app.portWatch.check();
        if (!runStep(app, kit, step, stop, watch)) return false;
        // "monitor 0" runs until it is told to stop: the signal is its end. Any
        // other step, "monitor SECONDS" too, was cut short by it.
        if (stop.caught() && step.kind == StepKind::Monitor && step.number == 0) break;
        if (stop.caught()) return fail("stopped");
    }
    return true;
}

}  // namespace qm4200
