// The window with its "Trends" tab shown while the worker polls ten modules
// and every module's ring holds an hour of readings: the window program's own
// wiring (the Qt kit, offscreen here, the application) against qm4200-sim with
// ten modules, and on the window thread a 5 ms timer re-armed at each tick,
// noting how late each tick comes (time from arming to the tick, minus 5 ms).
// First 3 s with the bus open and the worker idle, the reference; then
// "Search" is clicked, and once the first module is polled the "Trends" tab is
// clicked, the benchmark fills every ring with an hour of readings at one a
// second (an hour is not waited for), and for 20 s the ticks are noted while
// the worker goes on polling and the three plots repaint ten times a second,
// as a window that is uncovered or resized does, besides each time a poll
// closes a bucket. Then the process's peak memory against its memory with
// the window shown, before the search.
#include <fcntl.h>
#include <unistd.h>

#include <QEvent>
#include <QObject>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/program_end.h"
#include "bench/window_loop.h"
#include "bench/window_report.h"
#include "bus/posix_serial_port.h"
#include "kit/qt/qt_kit.h"
#include "support/processes.h"
#include "ui/port_menu.h"

namespace {

using namespace qm4200;
using qm4200::bench::reportAgainst;
using namespace qm4200::bench;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;
using namespace std::chrono_literals;

constexpr auto kTick = 5ms;
constexpr auto kIdleTime = 3s;
constexpr auto kSearchLimit = 90s;
constexpr auto kTrendsTime = 20s;
// How often the benchmark has the plots repainted during the measurement.
constexpr auto kRepaintEvery = 100ms;
constexpr double kTargetP99Ms = 20.0;
constexpr double kTargetPeakMiB = 60.0;
constexpr const char* kModules = "3,6,17,20,25,30,41,52,63,77";
constexpr int kExpectedModules[] = {3, 6, 17, 20, 25, 30, 41, 52, 63, 77};
constexpr const char* kBusEntryText = "bench bus";
// The filled hour: a reading of each module every second up to now, over the
// hour of closed buckets the plots show and the bucket still filling.
constexpr std::int64_t kFilledSeconds = kTrendSpanSeconds + kTrendBucketSeconds;

// Counts the paints of the widgets it watches.
class PaintCount final : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// A value in KiB from /proc/self/status ("VmHWM:", "VmRSS:").
std::optional<long> statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + field.size(), nullptr, 10);
    }
    return std::nullopt;
}

// An hour of a module's readings up to now, one a second, moving slowly and
// a little apart from module to module, as the rings would hold them.
void fillAnHour(ReadingTrends& trends, std::int64_t now) {
    for (int row = 1; row <= kModuleRows; ++row) {
        const int address = trends.rows()[static_cast<std::size_t>(row)].address;
        if (address == 0) continue;
        for (std::int64_t at = now - kFilledSeconds; at < now; ++at) {
            const double phase = static_cast<double>(at % 600) / 600.0 * 6.283 + row;
            PolledReadings readings;
            readings.row = row;
            readings.address = address;
            readings.readAt = at;
            readings.vout = {static_cast<std::int32_t>(5350 + 20 * std::sin(phase) + row), 100};
            readings.iout = {static_cast<std::int32_t>(300 + 80 * std::cos(phase) + 5 * row), 10};
            readings.maxTemp = {static_cast<std::int32_t>(40 + 3 * std::sin(phase / 3) + row), 1};
            trends.polled(readings);
        }
    }
}

int argc = 1;
char programName[] = "bench_window_trends";
char* argv[] = {programName, nullptr};

enum class Phase { Idle, Searching, Trends };

int run() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testing::Simulator bus({"--modules", kModules});
    if (!bus.ready()) {
        std::fprintf(stderr, "the simulator did not come up\n");
        return 1;
    }
    PosixSerialPort port(std::vector<PosixSerialPort::ExtraPort>{{kBusEntryText, bus.link()}});
    kit::QtKit kit(argc, argv);
    PollWatch console;
    Application app(kit, port, console, UpgradePassword{});
    app.buildWindow();
    chooseQuietly(app.ui, ComPortEntry{0, kBusEntryText, bus.link()});
    if (!port.isOpen()) {
        std::fprintf(stderr, "cannot open the bus at %s\n", bus.link().c_str());
        return 1;
    }
    if (!app.worker.start()) {
        std::fprintf(stderr, "cannot start the worker thread\n");
        return 1;
    }

    PaintCount plotPaints;
    for (kit::Handle plot : app.ui.handles.trendPlots) {
        kit.widget(plot)->installEventFilter(&plotPaints);
    }
    std::vector<double> idle;
    std::vector<double> trends;
    Phase phase = Phase::Idle;
    bool searchEnded = false;
    long shownKiB = 0;
    int paintsBefore = 0;
    std::size_t seriesShown = 0;
    std::size_t pointsShown = 0;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(kTick);
    const Clock::time_point idleEnd = Clock::now() + kIdleTime;
    Clock::time_point searchStart;
    Clock::time_point trendsStart;
    Clock::time_point repaintAt;
    Clock::time_point armedAt;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double late = Milliseconds(now - armedAt - kTick).count();
        switch (phase) {
            case Phase::Idle:
                idle.push_back(late);
                if (now >= idleEnd) {
                    shownKiB = statusKiB("VmRSS:").value_or(0);
                    // The user clicks "Search".
                    QWidget* search = kit.widget(app.ui.buttons.search);
                    QTest::mouseClick(search, Qt::LeftButton, {}, search->rect().center());
                    phase = Phase::Searching;
                    searchStart = Clock::now();
                }
                break;
            case Phase::Searching:
                if (now - searchStart > kSearchLimit) {
                    kit.closeMainWindow();
                    return;
                }
                if (!console.polled()) break;
                searchEnded = true;
                {
                    // The user clicks "Trends"; an hour of readings is at hand.
                    QWidget* tab = kit.widget(app.ui.tabbedPanels.records[0].tabButtons[1]);
                    QTest::mouseClick(tab, Qt::LeftButton, {}, tab->rect().center());
                    const auto wall = static_cast<std::int64_t>(std::time(nullptr));
                    app.trendsView.update(
                        [wall](ReadingTrends& rings) { fillAnHour(rings, wall); });
                    const kit::PlotData vout = kit.getPlot(app.ui.handles.trendPlots[0]);
                    seriesShown = vout.series.size();
                    for (const kit::PlotSeries& series : vout.series) {
                        pointsShown += series.points.size();
                    }
                }
                phase = Phase::Trends;
                paintsBefore = plotPaints.paints;
                trendsStart = repaintAt = Clock::now();
                break;
            case Phase::Trends:
                trends.push_back(late);
                if (now - trendsStart >= kTrendsTime) {
                    kit.closeMainWindow();
                    return;
                }
                if (now >= repaintAt) {
                    for (kit::Handle plot : app.ui.handles.trendPlots) kit.widget(plot)->update();
                    repaintAt += kRepaintEvery;
                }
                break;
        }
        armedAt = Clock::now();
        timer.start();
    });
    armedAt = Clock::now();
    timer.start();
    kit.run();

    // Reported before the program's end, which may end the process at once.
    int status = 0;
    if (!searchEnded) {
        std::fprintf(stderr, "the search did not end within %lld s\n",
                     static_cast<long long>(kSearchLimit.count()));
        status = 1;
    }
    if (!searchFound(app.state.directory, kExpectedModules)) status = 1;
    if (status == 0 && (seriesShown != std::size(kExpectedModules) ||
                        pointsShown != std::size(kExpectedModules) * kTrendBuckets)) {
        std::fprintf(stderr,
                     "the Vout plot shows %zu series of %zu points in all, not an hour each\n",
                     seriesShown, pointsShown);
        status = 1;
    }
    const int paints = plotPaints.paints - paintsBefore;
    if (status == 0 && paints == 0) {
        std::fprintf(stderr, "the plots were never painted\n");
        status = 1;
    }
    const long peakKiB = statusKiB("VmHWM:").value_or(0);
    if (status == 0 && !idle.empty() && !trends.empty() && shownKiB > 0 && peakKiB > 0) {
        const Summary reference = summarize(idle);
        const Summary measured = summarize(trends);
        std::printf(
            "# window thread (Qt offscreen): a %lld ms timer re-armed at each tick, lateness = "
            "arming to tick - %lld ms\n",
            static_cast<long long>(kTick.count()), static_cast<long long>(kTick.count()));
        std::printf(
            "# Vout plot after the fill: %zu series, %zu points; %d plot paints in %lld s\n",
            seriesShown, pointsShown, paints, static_cast<long long>(kTrendsTime.count()));
        printSummary("bus open, worker idle, 3 s", reference);
        printSummary("Trends tab, 10 modules polled, rings full, plots repainting", measured);
        char target[32];
        std::snprintf(target, sizeof target, "< %.0f ms", kTargetP99Ms);
        reportAgainst("window loop lateness with the Trends tab repainting p99", measured.p99,
                      "worker idle", reference.p99, "ms", target);
        std::snprintf(target, sizeof target, "< %.0f MiB", kTargetPeakMiB);
        reportAgainst("window peak RSS polling 10 modules, an hour in every ring",
                      static_cast<double>(peakKiB) / 1024.0, "window shown, before the search",
                      static_cast<double>(shownKiB) / 1024.0, "MiB", target);
    }
    std::fflush(stdout);
    endProgram(app.worker, kit);
    return status;
}

}  // namespace

int main() {
    return run();
}
