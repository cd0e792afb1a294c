// Wiring of the program's parts.
#include "app/application.h"

#include "app/module_actions.h"
#include "ui/main_window.h"

namespace qm4200 {

Application::Application(kit::Kit& kit, SerialPort& port, ProcessConsole& console,
                         UpgradePassword upgradePassword)
    : kit(kit),
      port(port),
      ui(kit, state, port, console, packages),
      handles(ui.handles),
      master(port, console),
      access(master, console, upgradePassword),
      reports(access, kit, handles),
      search(access, kit, handles, state.directory),
      staleReadingsView(kit, handles),
      freshness(staleReadingsView),
      password(std::move(upgradePassword)),
      managerLink{port, console, managerClock},
      sequence(managerLink, managerState, packages, state, kit, handles, password),
      portWatch(port, portClock,
                [this, &console](std::string_view text) {
                    appendToConsole(ui, text);
                    console.write(text);
                }),
      worker(state, makeActions(console), makeLinkModeWork()) {
    // Once the program ends, no transaction starts and the search leaves off.
    master.setRunFlag(state.running);
    search.setRunFlag(state.running);
    search.setFreshness(freshness);
    ui.logFile = [this] { return search.logPath(); };
    managerClock.setRunFlag(state.running);
    access.setUserNotices([this](std::string_view text) { appendToConsole(ui, text); });
    sequence.setUserNotices([this](std::string_view text) { appendToConsole(ui, text); });
}

kit::Handle Application::buildWindow() {
    return buildMainWindow(ui);
}

void Application::listPackages() {
    packages.listPackages();
}

// Reads the chosen package's manifest; a failure shows on the status line.
// The target choice is cleared first: it named an entry of the manifest read
// before, and a read that fails leaves no entry to name.
void Application::readManifest(std::int32_t packageIndex, ProcessConsole& console) {
    state.selectedTarget.store(-1);
    const std::string package = packages.list.packageName(packageIndex);
    if (package.empty()) {
        manifestResult = kManifestNotRetrieved;
        return;
    }
    const int result = packages.readManifest(package, managerState.deviceTarget.view(), console);
    manifestResult = result;
    const std::string_view text = manifestStatusText(result);
    if (!text.empty()) kit.setText(handles.statusLine, text);
}

ActionTable Application::makeActions(ProcessConsole& console) {
    ActionTable table;
    addModuleActions(table, ModuleActionContext{access, reports, search, kit, handles,
                                                state.directory, console, port});
    table[kActionReadManifest] = [this, &console](std::int32_t packageIndex) {
        readManifest(packageIndex, console);
    };
    return table;
}

LinkModeWork Application::makeLinkModeWork() {
    LinkModeWork work;
    work.watchPort = [this] { return portWatch.check(); };
    work.linkModeSeen = [this](std::int32_t mode) { freshness.linkModeSeen(mode); };
    // The upgrade panel's module field shows the manager only in manager mode.
    work.clearModuleField = [this] { kit.setText(handles.moduleField, ""); };
    work.pollRow = [this](int row) { search.pollModule(row); };
    work.managerPass = [this] { sequence.managerPass(); };
    return work;
}

}  // namespace qm4200
