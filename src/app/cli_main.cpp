// qm4200-cli: the worker and its actions without a window, driven by a list of
// steps. Standard output carries what the console receives, then a summary of
// the modules table and the setpoint fields; standard error carries the trace.
#include <cstdio>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/cli_options.h"
#include "app/headless_screen.h"
#include "app/module_actions.h"
#include "app/port_choice.h"
#include "bus/posix_serial_port.h"
#include "kit/memory_kit.h"

namespace {

using namespace qm4200;

void writeOut(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void runStep(Application& app, const CliStep& step) {
    switch (step.kind) {
        case StepKind::Search:
            app.state.postCode(step.actionCode);
            app.worker.runPendingAction();
            break;
        case StepKind::ModuleAction:
            app.state.post(step.actionCode, step.number);
            app.worker.runPendingAction();
            break;
        case StepKind::Setpoint:
            app.kit.setText(
                step.actionCode == kActionVset ? app.handles.vsetField : app.handles.vcmdField,
                step.text);
            app.state.postCode(step.actionCode);
            app.worker.runPendingAction();
            break;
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
    const ScreenHandles handles = buildHeadlessScreen(kit);
    kit.setAppendObserver([&handles](kit::Handle component, std::string_view text) {
        if (component == handles.consoleText) writeOut(text);
    });
    StderrConsole console;
    PosixSerialPort port;
    Application app(kit, handles, port, console, upgradePasswordFromEnvironment());

    if (options.port) {
        choosePort(port, app.state, ComPortEntry{0, *options.port, *options.port});
        if (!port.isOpen()) return 1;
    }
    kit.setValue(handles.singleCheck, options.single ? 1 : 0);
    kit.setValue(handles.logCheck, options.log ? 1 : 0);

    for (const CliStep& step : options.steps) runStep(app, step);
    writeSummary(app);
    return 0;
}
