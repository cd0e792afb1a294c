// One instance of everything the worker needs, wired together: the shared
// state, the Modbus master on the given port, the module access, reports and
// search, and the worker with its action table. The window program and the
// command-line tool each build one; a test builds its own.
#pragma once

#include "app/shared_state.h"
#include "app/worker.h"
#include "bus/modbus_master.h"
#include "bus/process_console.h"
#include "bus/serial_port.h"
#include "kit/kit.h"
#include "kit/screen_handles.h"
#include "rectifier/module_reports.h"
#include "rectifier/module_search.h"
#include "rectifier/register_map.h"
#include "rectifier/upgrade_password.h"

namespace qm4200 {

class Application {
  public:
    Application(kit::Kit& kit, const ScreenHandles& handles, SerialPort& port,
                ProcessConsole& console, UpgradePassword password);

    kit::Kit& kit;
    const ScreenHandles& handles;
    SerialPort& port;
    SharedState state;
    ModbusMaster master;
    RectifierAccess access;
    ModuleReports reports;
    ModuleSearch search;
    Worker worker;

  private:
    ActionTable makeActions();
    LinkModeWork makeLinkModeWork();
};

}  // namespace qm4200
