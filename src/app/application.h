// One instance of everything the program runs on, wired together: the shared
// state, the window's content and handlers, the Modbus master on the given
// port, the module access, reports and search, and the worker with its action
// table. The window program and the command-line tool each build one; a test
// builds its own.
#pragma once

#include "app/cli_summary.h"
#include "app/metrics_options.h"
#include "app/metrics_server.h"
#include "app/worker.h"
#include "bus/link_core.h"
#include "bus/modbus_master.h"
#include "bus/port_watch.h"
#include "bus/process_console.h"
#include "bus/serial_port.h"
#include "core/serial_port_choice.h"
#include "core/shared_state.h"
#include "core/upgrade_password.h"
#include "kit/kit.h"
#include "manager/manager_frame.h"
#include "manager/manager_state.h"
#include "packages/packages.h"
#include "present/close_risk.h"
#include "present/metrics_export.h"
#include "present/readings_log.h"
#include "present/upgrade_refusals.h"
#include "present/upgrade_report.h"
#include "rectifier/module_listener.h"
#include "rectifier/module_reports.h"
#include "rectifier/module_search.h"
#include "rectifier/module_table.h"
#include "rectifier/reading_freshness.h"
#include "rectifier/register_map.h"
#include "ui/health_tab.h"
#include "ui/module_view.h"
#include "ui/stale_readings.h"
#include "ui/trends_view.h"
#include "ui/ui.h"
#include "ui/upgrade_view.h"
#include "upgrade/batch_upgrade.h"
#include "upgrade/upgrade_sequence.h"

namespace qm4200 {

class Application {
  public:
    Application(kit::Kit& kit, SerialPort& port, ProcessConsole& console,
                UpgradePassword upgradePassword);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Builds the main window with its content, lays it out and shows it.
    kit::Handle buildWindow();
    // Lists the upgrade packages of the working directory (once, at start-up).
    void listPackages();
    // Has the kit ask the user before the window closes while closeRisk names
    // a risk, the uploads told to it (the window program's; the command-line
    // tool watches the uploads itself).
    void askBeforeClosing();
    // Publishes the metrics after every poll (and writes them to file when
    // given); each poll then also reads the status word and the setpoints.
    // Called before the worker starts.
    void turnOnMetrics(std::optional<std::filesystem::path> file);
    // What the metrics options ask for: the page served on their address, by
    // a server makeServer makes only then, and the metrics turned on. An error
    // text, with nothing turned on, when the page cannot be served. Called
    // before the port is opened and the worker starts, so such an error ends
    // the program before any bus traffic.
    std::string startMetrics(const MetricsOptions& options, const MakeMetricsServer& makeServer);

    kit::Kit& kit;
    SerialPort& port;
    SharedState state;
    Packages packages;
    // The port menu's way to the port.
    SerialPortChoice portChoice;
    Ui ui;
    const ScreenHandles& handles;
    // The one clock every wait of the bus work goes through; the end of the
    // program ends each of them.
    SystemLinkClock clock;
    // Where diagnostics go: the process console, and the window's console
    // for the lines the user must see.
    Diagnostics diagnostics;
    // Where the rectifier's events go, in this order: the window's table,
    // fields and console; which rows of the table show live readings (with
    // the grey and the console lines that show it); the CSV log.
    // The rows of the modules table as values; told before every other listener.
    ModuleTable table;
    ModuleView moduleView;
    StaleReadingsView staleReadingsView;
    ReadingFreshness freshness;
    ReadingsLog readingsLog;
    // The trends tab's rings and plots.
    TrendsView trendsView;
    ModuleListeners moduleListeners;
    ModbusMaster master;
    // The metrics page's snapshots; told last, and only once turned on.
    MetricsExport metrics;
    // Serves the latest page of metrics, when asked to; stopped before metrics goes.
    std::unique_ptr<MetricsServer> metricsServer;
    HealthView healthView;
    RectifierAccess access;
    ModuleReports reports;
    ModuleSearch search;
    UpgradePassword password;
    ManagerLink managerLink;
    ManagerState managerState;
    // The upgrade panel, which the sequence tells what it does.
    UpgradeView upgradeView;
    // What the upgrade panel was last told, as values (the CLI's summary).
    UpgradeShown upgradeShown;
    // The panel, after the refusals and dropped orders are told to the user.
    UpgradeNotices upgradeNotices;
    UpgradeSequence sequence;
    // The upgrade of every module and its report.
    UpgradeReport upgradeReport;
    // What a close of the window would cut short; hears the upgrade of every
    // module before its report does.
    CloseRisk closeRisk;
    BatchUpgrade batch;
    // Tells the console when the port is lost and when it is back.
    PortWatch portWatch;
    Worker worker;
    // The result of the latest manifest read, for the command-line tool's
    // exit code; written and read on the worker's thread.
    ManifestResult manifestResult = ManifestResult::Read;
    // The modules the latest upgrade of every module failed for, -1 when it
    // was refused; written and read on the worker's thread.
    int batchFailures = 0;

  private:
    ActionTable makeActions(ProcessConsole& console);
    void readManifest(const std::string& package, ProcessConsole& console);
    LinkModeWork makeLinkModeWork();
};

}  // namespace qm4200
