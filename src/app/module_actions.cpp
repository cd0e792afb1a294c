// The module actions of the dispatch table.
#include "app/module_actions.h"

#include <array>
#include <span>
#include <string>

#include "present/console_notices.h"
#include "present/upgrade_refusals.h"
#include "present/upgrade_texts.h"

namespace qm4200 {
namespace {

using Reader = Reading (RectifierAccess::*)(int);
using Writer = SetpointWrite (RectifierAccess::*)(int, std::string_view);

// Writes the text the user gave to every module at once (broadcast), then
// tells what the first module found reports: the value as taken, or the old
// one when the text was refused. A write to every module gets no reply, so
// when one went out each module of the table is read back, and those that do
// not hold the value written are told.
ActionOutcome runSetpointAction(const ModuleActionContext& context, const Request& request,
                                Setpoint which, Writer writer, Reader reader) {
    const ModuleDirectory& directory = context.state.directory;
    const std::int32_t firstModule = directory.moduleAddress[1].load();
    const auto refused = [&](SetpointRefusal why, float volts) {
        context.diagnostics.tellUser(
            setpointNotWrittenText(which, why, request.text, volts, context.access.voltageScale));
        return ActionOutcome{false, setpointRefusedText(which)};
    };
    if (firstModule == 0) return refused(SetpointRefusal::NoModule, 0);

    const SetpointWrite write = (context.access.*writer)(kBroadcastAddress, request.text);
    if (write.refusal) {
        const ActionOutcome outcome = refused(*write.refusal, write.volts);
        context.listener.setpointRead(which, (context.access.*reader)(firstModule));
        return outcome;
    }
    const Reading first = (context.access.*reader)(firstModule);
    context.listener.setpointRead(which, first);
    // A write the program's end cut short went to nobody.
    if (!write.result.okay() || !write.sent) return {};

    const Reading written{write.sent, context.access.voltageScale};
    int modules = 0;
    for (int row = 1; row <= kModuleRows; ++row) {
        if (directory.moduleAddress[static_cast<std::size_t>(row)].load() != 0) ++modules;
    }
    context.listener.setpointWritten(which, written, modules);
    std::array<SetpointMiss, kModuleRows> misses;
    std::size_t missed = 0;
    for (int row = 1; row <= kModuleRows; ++row) {
        const std::int32_t address = directory.moduleAddress[static_cast<std::size_t>(row)].load();
        if (address == 0) continue;
        const Reading held = row == 1 ? first : (context.access.*reader)(address);
        if (held.raw != write.sent) misses[missed++] = {address, held};
    }
    if (missed == 0) return {};
    context.listener.setpointNotTaken(which, written,
                                      std::span<const SetpointMiss>(misses.data(), missed));
    return {};
}

// The action on one module, refused when the address is not a module's.
Action onModule(const char* name, ProcessConsole& console,
                std::function<ActionOutcome(std::int32_t address)> action) {
    return [name, &console, action = std::move(action)](const Request& request) {
        if (!isModuleAddress(request.address)) {
            const std::string line = notModuleAddressText(name, request.address);
            console.write(line + "\r\n");
            return ActionOutcome{false, line};
        }
        return action(request.address);
    };
}

// A module command: the write to the command register, then its outcome.
Action moduleCommand(const char* name, const ModuleActionContext& context,
                     ModbusResult (RectifierAccess::*command)(int)) {
    return onModule(name, context.console, [name, context, command](std::int32_t address) {
        const ModbusResult result = (context.access.*command)(address);
        context.listener.commandAnswered(name, address, result);
        if (result.okay()) return ActionOutcome{};
        return ActionOutcome{false, moduleCommandOutcome(name, address, result)};
    });
}

// A report, done when the module answered it.
ActionOutcome reportOutcome(bool answered, const char* report, std::int32_t address) {
    if (answered) return {};
    return {false, reportNotAnsweredText(report, address)};
}

}  // namespace

void addModuleActions(ActionTable& table, const ModuleActionContext& context) {
    RectifierAccess& access = context.access;
    ModuleReports& reports = context.reports;
    SharedState& state = context.state;
    ProcessConsole& console = context.console;

    table[kActionDetails] = onModule("details", console, [&reports](std::int32_t address) {
        return reportOutcome(reports.report_details(address), "details", address);
    });
    table[kActionStatus] = onModule("status", console, [&reports](std::int32_t address) {
        return reportOutcome(reports.report_rect_status(address), "status", address);
    });
    table[kActionUpgradeMode] =
        onModule("upgrade", console, [&access, &state, context](std::int32_t address) {
            const UpgradeRequestSent request = access.request_upgrade_mode(address);
            // Without the password nothing was sent: the bus stays with the modules.
            if (request.result == MB_NOT_SENT) {
                if (request.refusal) {
                    context.diagnostics.tellUser(upgradeRequestRefusedLine(request));
                }
                return ActionOutcome{false, std::string(kModuleRequestRefusedText)};
            }
            const ModbusResult result = request.result;
            state.setLinkMode(LinkMode::Manager);
            if (result.okay()) {
                context.diagnostics.tellUser(upgradeModeAskedText(address));
                return ActionOutcome{};
            }
            // A request the module took shows as its manager coming up; one it
            // did not take is told as a module command's failure is.
            context.listener.commandAnswered("upgrade", address, result);
            return ActionOutcome{false, moduleCommandOutcome("upgrade", address, result)};
        });
    table[kActionLampTest] = moduleCommand("lamp test", context, &RectifierAccess::lamp_test);
    table[kActionRestart] = moduleCommand("restart", context, &RectifierAccess::restart_module);
    table[kActionEnterStandby] =
        moduleCommand("enter standby", context, &RectifierAccess::enter_standby);
    table[kActionExitStandby] =
        moduleCommand("exit standby", context, &RectifierAccess::exit_standby);
    table[kActionVcmd] = [context](const Request& request) {
        return runSetpointAction(context, request, Setpoint::Vcmd, &RectifierAccess::write_vcmd,
                                 &RectifierAccess::read_vcmd);
    };
    table[kActionVset] = [context](const Request& request) {
        return runSetpointAction(context, request, Setpoint::Vset, &RectifierAccess::write_vset,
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
