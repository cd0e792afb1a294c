// The action codes a handler posts and what the worker does for each: the
// module commands and reports (0 to 6, on one module's address), the two
// setpoints (8 and 9, broadcast to every module) and the search (10).
#pragma once

#include <cstdint>

#include "app/worker.h"
#include "bus/process_console.h"
#include "bus/serial_port.h"
#include "core/action_codes.h"
#include "core/shared_state.h"
#include "rectifier/module_listener.h"
#include "rectifier/module_reports.h"
#include "rectifier/module_search.h"
#include "rectifier/register_map.h"

namespace qm4200 {

// The longest setpoint text taken from a field.
constexpr std::size_t kSetpointTextLimit = 99;

struct ModuleActionContext {
    RectifierAccess& access;
    ModuleReports& reports;
    ModuleSearch& search;
    // Told the setpoints read back, the commands' outcomes and a search with no port.
    ModuleListener& listener;
    SharedState& state;
    ProcessConsole& console;
    // Looked at, never used for transfers: a search with no port open says so first.
    const SerialPort& port;
};

// Fills the entries of codes 0 to 10; the others stay empty (nothing happens).
// The actions on one module refuse an address outside 1..247 with a line on
// the process console and send nothing. The module commands (lamp test,
// restart, standby) tell the listener what became of their write; the upgrade
// request tells it only when the module did not take it.
//
// Each action gives its outcome: not done when it was refused (an address
// that is no module's, no upgrade password, a setpoint out of range), when a
// command or the upgrade request got no good answer ("lamp test to module 42:
// no response"), or when a report got no answer ("details of module 42: no
// answer"). A setpoint text that is not a number, a setpoint some module did
// not take and a search are done.
void addModuleActions(ActionTable& table, const ModuleActionContext& context);

}  // namespace qm4200
