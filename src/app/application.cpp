// Wiring of the worker's parts.
#include "app/application.h"

#include "app/module_actions.h"

namespace qm4200 {

Application::Application(kit::Kit& kit, const ScreenHandles& handles, SerialPort& port,
                         ProcessConsole& console, UpgradePassword password)
    : kit(kit),
      handles(handles),
      port(port),
      master(port, console),
      access(master, console, std::move(password)),
      reports(access, kit, handles),
      search(access, kit, handles, state.directory),
      worker(state, makeActions(), makeLinkModeWork()) {}

ActionTable Application::makeActions() {
    ActionTable table;
    addModuleActions(table,
                     ModuleActionContext{access, reports, search, kit, handles, state.directory});
    return table;
}

LinkModeWork Application::makeLinkModeWork() {
    LinkModeWork work;
    // The upgrade panel's module field shows the manager only in manager mode.
    work.clearModuleField = [this] { kit.setText(handles.moduleField, ""); };
    work.pollRow = [this](int row) { search.pollModule(row); };
    return work;
}

}  // namespace qm4200
