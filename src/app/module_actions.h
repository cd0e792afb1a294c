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

struct ModuleActionContext {
    RectifierAccess& access;
    ModuleReports& reports;
    ModuleSearch& search;
    // Told the setpoints read back, the commands' outcomes and a search with no port.
    ModuleListener& listener;
    SharedState& state;
    ProcessConsole& console;
    // Told a setpoint refused, and why, for the user's console and the process console.
    Diagnostics& diagnostics;
    // Looked at, never used for transfers: a search with no port open says so first.
    const SerialPort& port;
};

// Fills the entries of codes 0 to 10; the others stay empty (nothing happens).
// The actions on one module refuse an address outside 1..247 with a line on
// the process console and send nothing. The module commands (lamp test,
// restart, standby) tell the listener what became of their write; the upgrade
// request tells it only when the module did not take it.
//
// The setpoints (8 and 9) are judged as a whole text: one that is not wholly
// a number, one out of range, one the voltage scale is not known for, and any
// setpoint while the table holds no module are refused with a line that says
// why ("Vset not written: 53,7 is not a number"); a setpoint that went out is
// told with the number of modules the table holds ("Vset 48.000 written to 3
// modules"), then the modules that do not hold it.
//
// Each action gives its outcome: not done when it was refused (an address
// that is no module's, no upgrade password, a setpoint refused as above), when a
// command or the upgrade request got no good answer ("lamp test to module 42:
// no response"), or when a report got no answer ("details of module 42: no
// answer"). A setpoint some module did not take and a search are done.
void addModuleActions(ActionTable& table, const ModuleActionContext& context);

}  // namespace qm4200
