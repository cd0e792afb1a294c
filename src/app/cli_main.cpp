// qm4200-cli: the window's content on the headless kit, driven by a list of
// steps instead of a mouse: the same handlers post the same requests, and the
// worker's passes run in turn on this thread. Standard output carries what the
// console receives, then a summary of the modules table and the setpoint
// fields; standard error carries the trace.
#include <cstdio>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/cli_options.h"
#include "bus/posix_serial_port.h"
#include "core/action_codes.h"
#include "kit/memory/memory_kit.h"
#include "ui/port_choice.h"

namespace {

using namespace qm4200;

void writeOut(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Picks path in the "COM Port" menu. A path the menu does not offer (it cannot
// be opened right now) is tried anyway, so the open says why it fails.
bool choosePortFromMenu(Application& app, kit::MemoryKit& kit, const std::string& path) {
    bool offered = false;
    kit.setPopupResponder([&](kit::Handle, const std::vector<std::string>& items) {
        for (std::size_t k = 1; k < items.size(); ++k) {
            if (items[k] == path) {
                offered = true;
                return static_cast<int>(k);
            }
        }
        return -1;
    });
    kit.click(app.ui.buttons.comPort);
    kit.setPopupResponder(nullptr);
    if (!offered) choosePort(app.ui, ComPortEntry{0, path, path});
    return app.port.isOpen();
}

void runStep(Application& app, kit::MemoryKit& kit, const CliStep& step) {
    switch (step.kind) {
        case StepKind::Search:
            kit.click(app.ui.buttons.search);
            app.worker.runPendingAction();
            break;
        case StepKind::ModuleAction:
            // By address, not by table row: a module can be addressed before any search.
            app.state.post(step.actionCode, step.number);
            app.worker.runPendingAction();
            break;
        case StepKind::Setpoint: {
            const bool vset = step.actionCode == kActionVset;
            kit.setText(vset ? app.handles.vsetField : app.handles.vcmdField, step.text);
            kit.click(vset ? app.ui.buttons.vset : app.ui.buttons.vcmd);
            app.worker.runPendingAction();
            break;
        }
        case StepKind::Poll:
            for (int pass = 0; pass < step.number; ++pass) app.worker.runPass();
            break;
    }
}

void writeSummary(Application& app) {
    writeOut("--- table\n");
    for (int row = 1; row <= kModuleRows; ++row) {
        const auto& cells = app.handles.moduleCells[static_cast<std::size_t>(row)];
        if (app.kit.getText(cells[kAddressColumn]) == "-") continue;
        std::string line = std::to_string(row);
        for (int column = kAddressColumn; column <= kLastTextColumn; ++column) {
            line += "," + app.kit.getText(cells[static_cast<std::size_t>(column)]);
        }
        writeOut(line + "\n");
    }
    writeOut("--- fields\n");
    writeOut("Vset=" + app.kit.getText(app.handles.vsetField) + "\n");
    writeOut("Vcmd=" + app.kit.getText(app.handles.vcmdField) + "\n");
}

}  // namespace

int main(int argc, char** argv) {
    const CliParse parse = parseCliArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (parse.help) {
        std::printf("%s\n", kCliUsage);
        return 0;
    }
    if (!parse.options) {
        std::fprintf(stderr, "qm4200-cli: %s; %s\n", parse.error.c_str(), kCliUsage);
        return 2;
    }
    const CliOptions& options = *parse.options;

    kit::MemoryKit kit;
    StderrConsole console;
    PosixSerialPort port(options.port ? std::vector<std::string>{*options.port}
                                      : std::vector<std::string>{});
    Application app(kit, port, console, upgradePasswordFromEnvironment());
    app.buildWindow();

    // The open's own message on standard output says why a port cannot be opened.
    if (options.port && !choosePortFromMenu(app, kit, *options.port)) return 1;
    kit.setAppendObserver([&app](kit::Handle component, std::string_view text) {
        if (component == app.handles.consoleText) writeOut(text);
    });
    if (options.single) kit.click(app.handles.singleCheck);
    if (options.log) kit.click(app.handles.logCheck);

    for (const CliStep& step : options.steps) runStep(app, kit, step);
    writeSummary(app);
    return 0;
}
