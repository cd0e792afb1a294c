// The module actions of the dispatch table.
#include "app/module_actions.h"

#include <string>

#include "ui/console_notices.h"

namespace qm4200 {
namespace {

using Reader = std::string (RectifierAccess::*)(int);
using Writer = int (RectifierAccess::*)(int, std::string_view);

// Writes the field's text to every module at once (broadcast), then shows what
// the first module found reports: the value as taken, or the old one when the
// text was refused.
void runSetpointAction(const ModuleActionContext& context, Writer writer, Reader reader,
                       kit::Handle field) {
    const std::int32_t firstModule = context.directory.moduleAddress[1].load();
    if (firstModule == 0) return;
    std::string text = context.kit.getText(field);
    if (text.size() > kSetpointTextLimit) text.resize(kSetpointTextLimit);
    (context.access.*writer)(kBroadcastAddress, text);
    context.kit.setText(field, (context.access.*reader)(firstModule));
}

// The action on one module, refused when the address is not a module's.
Action onModule(const char* name, ProcessConsole& console,
                std::function<void(std::int32_t address)> action) {
    return [name, &console, action = std::move(action)](std::int32_t address) {
        if (!isModuleAddress(address)) {
            console.write(std::string(name) + " not sent: " + std::to_string(address) +
                          " is not a module address (1 to 247)\r\n");
            return;
        }
        action(address);
    };
}

// A module command: the write to the command register, then its outcome in
// the window's console.
Action moduleCommand(const char* name, const ModuleActionContext& context,
                     int (RectifierAccess::*command)(int)) {
    return onModule(name, context.console, [name, context, command](std::int32_t address) {
        const int result = (context.access.*command)(address);
        context.kit.appendText(context.handles.consoleText,
                               moduleCommandText(name, address, result));
    });
}

}  // namespace

void addModuleActions(ActionTable& table, const ModuleActionContext& context) {
    RectifierAccess& access = context.access;
    ModuleReports& reports = context.reports;
    ModuleDirectory& directory = context.directory;

    ProcessConsole& console = context.console;

    table[kActionDetails] = onModule(
        "details", console, [&reports](std::int32_t address) { reports.report_details(address); });
    table[kActionStatus] = onModule("status", console, [&reports](std::int32_t address) {
        reports.report_rect_status(address);
    });
    table[kActionUpgradeMode] =
        onModule("upgrade", console, [&access, &directory](std::int32_t address) {
            // Without the password nothing was sent: the bus stays with the modules.
            if (access.request_upgrade_mode(address)) directory.linkMode.store(kLinkManager);
        });
    table[kActionLampTest] = moduleCommand("lamp test", context, &RectifierAccess::lamp_test);
    table[kActionRestart] = moduleCommand("restart", context, &RectifierAccess::restart_module);
    table[kActionEnterStandby] =
        moduleCommand("enter standby", context, &RectifierAccess::enter_standby);
    table[kActionExitStandby] =
        moduleCommand("exit standby", context, &RectifierAccess::exit_standby);
    table[kActionVcmd] = [context](std::int32_t) {
        runSetpointAction(context, &RectifierAccess::write_vcmd, &RectifierAccess::read_vcmd,
                          context.handles.vcmdField);
    };
    table[kActionVset] = [context](std::int32_t) {
        runSetpointAction(context, &RectifierAccess::write_vset, &RectifierAccess::read_vset,
                          context.handles.vsetField);
    };
    // With no port open the search still probes every address, each in vain;
    // the line before its progress says why.
    table[kActionSearch] = [context](std::int32_t) {
        if (!context.port.isOpen()) {
            context.kit.appendText(context.handles.consoleText, kSearchWithoutPortText);
        }
        context.search.searchModules();
    };
}

}  // namespace qm4200
