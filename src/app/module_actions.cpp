// The module actions of the dispatch table.
#include "app/module_actions.h"

#include <array>
#include <span>
#include <string>

namespace qm4200 {
namespace {

using Reader = Reading (RectifierAccess::*)(int);
using Writer = ModbusResult (RectifierAccess::*)(int, std::string_view);

// Writes the text the user gave to every module at once (broadcast), then
// tells what the first module found reports: the value as taken, or the old
// one when the text was refused. A write to every module gets no reply, so
// when one went out each module of the table is read back, and those that do
// not hold the value written are told.
void runSetpointAction(const ModuleActionContext& context, const Request& request, Setpoint which,
                       Writer writer, Reader reader) {
    const ModuleDirectory& directory = context.state.directory;
    const std::int32_t firstModule = directory.moduleAddress[1].load();
    if (firstModule == 0) return;
    const std::string_view text = std::string_view(request.text).substr(0, kSetpointTextLimit);
    (context.access.*writer)(kBroadcastAddress, text);
    const Reading first = (context.access.*reader)(firstModule);
    context.listener.setpointRead(which, first);

    const std::optional<std::int32_t> written = context.access.lastSetpointSent();
    if (!written) return;
    std::array<SetpointMiss, kModuleRows> misses;
    std::size_t missed = 0;
    for (int row = 1; row <= kModuleRows; ++row) {
        const std::int32_t address = directory.moduleAddress[static_cast<std::size_t>(row)].load();
        if (address == 0) continue;
        const Reading held = row == 1 ? first : (context.access.*reader)(address);
        if (held.raw != written) misses[missed++] = {address, held};
    }
    if (missed == 0) return;
    context.listener.setpointNotTaken(which, Reading{written, context.access.voltageScale},
                                      std::span<const SetpointMiss>(misses.data(), missed));
}

// The action on one module, refused when the address is not a module's.
Action onModule(const char* name, ProcessConsole& console,
                std::function<void(std::int32_t address)> action) {
    return [name, &console, action = std::move(action)](const Request& request) {
        if (!isModuleAddress(request.address)) {
            console.write(std::string(name) + " not sent: " + std::to_string(request.address) +
                          " is not a module address (1 to 247)\r\n");
            return;
        }
        action(request.address);
    };
}

// A module command: the write to the command register, then its outcome.
Action moduleCommand(const char* name, const ModuleActionContext& context,
                     ModbusResult (RectifierAccess::*command)(int)) {
    return onModule(name, context.console, [name, context, command](std::int32_t address) {
        const ModbusResult result = (context.access.*command)(address);
        context.listener.commandAnswered(name, address, result);
    });
}

}  // namespace

void addModuleActions(ActionTable& table, const ModuleActionContext& context) {
    RectifierAccess& access = context.access;
    ModuleReports& reports = context.reports;
    SharedState& state = context.state;
    ProcessConsole& console = context.console;

    table[kActionDetails] = onModule(
        "details", console, [&reports](std::int32_t address) { reports.report_details(address); });
    table[kActionStatus] = onModule("status", console, [&reports](std::int32_t address) {
        reports.report_rect_status(address);
    });
    table[kActionUpgradeMode] =
        onModule("upgrade", console, [&access, &state](std::int32_t address) {
            // Without the password nothing was sent: the bus stays with the modules.
            if (access.request_upgrade_mode(address)) state.setLinkMode(LinkMode::Manager);
        });
    table[kActionLampTest] = moduleCommand("lamp test", context, &RectifierAccess::lamp_test);
    table[kActionRestart] = moduleCommand("restart", context, &RectifierAccess::restart_module);
    table[kActionEnterStandby] =
        moduleCommand("enter standby", context, &RectifierAccess::enter_standby);
    table[kActionExitStandby] =
        moduleCommand("exit standby", context, &RectifierAccess::exit_standby);
    table[kActionVcmd] = [context](const Request& request) {
        runSetpointAction(context, request, Setpoint::Vcmd, &RectifierAccess::write_vcmd,
                          &RectifierAccess::read_vcmd);
    };
    table[kActionVset] = [context](const Request& request) {
        runSetpointAction(context, request, Setpoint::Vset, &RectifierAccess::write_vset,
                          &RectifierAccess::read_vset);
    };
    // With no port open the search still probes every address, each in vain;
    // the line before its progress says why.
    table[kActionSearch] = [context](const Request& request) {
        if (!context.port.isOpen()) context.listener.searchWithoutPort();
        context.search.searchModules(request.singleModule);
    };
}

}  // namespace qm4200
