// Wiring of the program's parts.
#include "app/application.h"

#include "app/module_actions.h"
#include "ui/main_window.h"

namespace qm4200 {

Application::Application(kit::Kit& kit, SerialPort& port, ProcessConsole& console,
                         UpgradePassword password)
    : kit(kit),
      port(port),
      ui(kit, state, port, console),
      handles(ui.handles),
      master(port, console),
      access(master, console, std::move(password)),
      reports(access, kit, handles),
      search(access, kit, handles, state.directory),
      worker(state, makeActions(console), makeLinkModeWork()) {
    // Once the program ends, no transaction starts and the search leaves off.
    master.setRunFlag(state.running);
    search.setRunFlag(state.running);
    access.setUserNotices([this](std::string_view text) { appendToConsole(ui, text); });
}

kit::Handle Application::buildWindow() {
    return buildMainWindow(ui);
}

ActionTable Application::makeActions(ProcessConsole& console) {
    ActionTable table;
    addModuleActions(table, ModuleActionContext{access, reports, search, kit, handles,
                                                state.directory, console});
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
