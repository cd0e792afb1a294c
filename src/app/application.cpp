// Wiring of the program's parts.
#include "app/application.h"

#include "app/module_actions.h"
#include "kit/window_thread_calls.h"
#include "present/console_notices.h"
#include "present/port_notices.h"
#include "present/upgrade_texts.h"
#include "ui/main_window.h"

namespace qm4200 {

Application::Application(kit::Kit& kit, SerialPort& port, ProcessConsole& console,
                         UpgradePassword upgradePassword)
    : kit(kit),
      port(port),
      portChoice(port, state),
      ui(
          kit, state, portChoice, [&console](std::string_view text) { console.write(text); },
          packages),
      handles(ui.handles),
      diagnostics(console),
      moduleView(kit, handles),
      staleReadingsView(kit, handles),
      freshness(table, staleReadingsView, &clock),
      readingsLog(state.logReadings, [this](std::string_view text) { moduleView.tell(text); }),
      trendsView(kit, handles, table),
      master(port, console),
      metrics(
          table, state.directory, [this] { return this->port.busPath(); },
          [this](std::string_view text) { diagnostics.tellUser(text); }),
      healthView(kit, handles.healthText, state.directory,
                 [this](int address) { return table.health(address); }),
      access(master, upgradePassword),
      reports(access, moduleListeners),
      search(access, state, moduleListeners),
      password(std::move(upgradePassword)),
      managerLink{port, console, clock},
      upgradeView(ui),
      upgradeShown(upgradeView),
      upgradeNotices(upgradeShown, diagnostics),
      sequence(managerLink, managerState, packages, state, upgradeNotices, password),
      upgradeReport([this](std::string_view text) { diagnostics.tellUser(text); }),
      closeRisk(upgradeReport),
      batch(access, sequence, managerLink, managerState, packages, state, password, closeRisk),
      portWatch(port, clock,
                [this](const PortNotice& notice) { diagnostics.tellUser(portNoticeText(notice)); }),
      worker(state, makeActions(console), makeLinkModeWork()) {
    // A kit call waits for the window thread, which may itself be waiting
    // for the port: none is made while this thread holds the exchange lock.
    kit::barCallsWhile(&ExchangeLock::heldByThisThread);
    table.setHealth(master.health());
    moduleListeners.add(table);
    moduleListeners.add(moduleView);
    moduleListeners.add(freshness);
    moduleListeners.add(readingsLog);
    moduleListeners.add(trendsView);
    moduleListeners.add(metrics);
    moduleListeners.add(healthView);
    // Once the program ends, no transaction starts, no wait goes on and the
    // search leaves off.
    clock.setRunFlag(state.running);
    master.setRunFlag(state.running);
    master.setClock(clock);
    master.setFastLink(state.fastLink);
    managerLink.fastLink = &state.fastLink;
    search.setRunFlag(state.running);
    ui.logFile = [this] { return readingsLog.path(); };
    diagnostics.setUserConsole([this](std::string_view text) { appendToConsole(ui, text); });
    // A poll on a closed or lost port says nothing of its module.
    freshness.setPortUsable([this] { return this->port.isOpen() && !this->port.lost(); });
    // A request replaced before the worker took it, or refused because of the
    // action running, is told where it was made.
    state.setPostNotice([this](const Request& posted, const Posted& outcome) {
        appendToConsole(ui, postNoticeText(posted, outcome));
    });
}

kit::Handle Application::buildWindow() {
    return buildMainWindow(ui);
}

void Application::listPackages() {
    packages.listPackages();
}

void Application::askBeforeClosing() {
    // On the worker's thread, which alone reads the manifest and the choice.
    upgradeView.setUploadObserver([this](const UploadProgress& upload) {
        closeRisk.uploadSeen(packages.manifest.entry(state.selectedTarget.load()).target, upload);
    });
    kit.setCloseGuard([this] { return closeRisk.text(); });
}

void Application::turnOnMetrics(std::optional<std::filesystem::path> file) {
    search.setPollsStatusAndSetpoints(true);
    metrics.turnOn(std::move(file));
}

std::string Application::startMetrics(const MetricsOptions& options,
                                      const MakeMetricsServer& makeServer) {
    if (options.listen) {
        if (!makeServer) return kNoMetricsServerText;
        MadeMetricsServer made = makeServer();
        if (!made.server) return made.error;
        if (std::string error =
                made.server->listen(*options.listen, [this] { return metrics.latestPage(); });
            !error.empty()) {
            return error;
        }
        metricsServer = std::move(made.server);
    }
    if (options.wanted()) turnOnMetrics(options.file);
    return {};
}

// Reads the chosen package's manifest; a failure shows on the status line.
// The target choice is cleared first: it named an entry of the manifest read
// before, and a read that fails leaves no entry to name.
void Application::readManifest(const std::string& package, ProcessConsole& console) {
    state.selectedTarget.store(-1);
    if (package.empty()) {
        manifestResult = ManifestResult::NotRetrieved;
        return;
    }
    const ManifestResult result =
        packages.readManifest(package, managerState.deviceTarget.view(), console);
    manifestResult = result;
    const std::string_view text = manifestStatusText(result);
    if (!text.empty()) kit.setText(handles.statusLine, text);
}

ActionTable Application::makeActions(ProcessConsole& console) {
    ActionTable table;
    addModuleActions(table, ModuleActionContext{access, reports, search, moduleListeners, state,
                                                console, diagnostics, port});
    // The package menu's entry by its index, or a package anywhere by its path
    // (the command-line tool's "package PATH").
    table[kActionReadManifest] = [this, &console](const Request& request) {
        readManifest(request.packageName.empty() ? packages.list.packageName(request.packageIndex)
                                                 : request.packageName,
                     console);
    };
    // The module whose manager comes up, for what a close would cut short.
    table[kActionUpgradeMode] = [this, askModule = table[kActionUpgradeMode]](const Request& r) {
        closeRisk.moduleAsked(r.address);
        return askModule(r);
    };
    table[kActionUpgradeAll] = [this](const Request& request) {
        int modules = 0;
        for (const auto& address : state.directory.moduleAddress) modules += address.load() != 0;
        closeRisk.batchStarting(modules);
        batchFailures = batch.upgradeAll(request.packageName);
    };
    return table;
}

LinkModeWork Application::makeLinkModeWork() {
    LinkModeWork work;
    work.watchPort = [this] { return portWatch.check(); };
    work.linkModeSeen = [this](LinkMode mode) { freshness.linkModeSeen(mode); };
    work.ageReadings = [this] { return freshness.age(); };
    // The upgrade panel's module field shows the manager only in manager mode.
    work.clearModuleField = [this] { kit.setText(handles.moduleField, ""); };
    work.pollRow = [this](int row) { search.pollModule(row); };
    work.clock = &clock;
    work.managerPass = [this] { sequence.managerPass(); };
    return work;
}

}  // namespace qm4200
