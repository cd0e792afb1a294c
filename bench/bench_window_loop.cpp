// How responsive the window thread stays while the worker searches the bus:
// the window program's own wiring (the Qt kit, offscreen here, the application
// and the demo bus's simulator with modules 3, 6 and 17), and on the window
// thread a 5 ms timer re-armed at each tick, noting how late each tick comes
// (time from arming to the tick, minus 5 ms). First 3 s with the demo bus open
// and the worker idle, the reference; then "Search" is clicked and the ticks
// are noted until the search has ended and the first module is polled.
#include <fcntl.h>
#include <unistd.h>

#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/program_end.h"
#include "bench/window_loop.h"
#include "bench/window_report.h"
#include "bus/posix_serial_port.h"
#include "demo_bus.h"
#include "kit/qt/qt_kit.h"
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
constexpr auto kSearchLimit = 60s;
constexpr double kTargetP99Ms = 20.0;
constexpr int kExpectedModules[] = {3, 6, 17};
constexpr const char* kDemoEntryText = "demo bus";

int argc = 1;
char programName[] = "bench_window_loop";
char* argv[] = {programName, nullptr};

int run() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    DemoBus bus(QM4200_SIM);
    if (!bus.ready()) {
        std::fprintf(stderr, "the demo bus's simulator did not come up\n");
        return 1;
    }
    PosixSerialPort port(std::vector<PosixSerialPort::ExtraPort>{{kDemoEntryText, bus.link()}});
    kit::QtKit kit(argc, argv);
    PollWatch console;
    Application app(kit, port, console, UpgradePassword{});
    app.buildWindow();
    chooseQuietly(app.ui, ComPortEntry{0, kDemoEntryText, bus.link()});
    if (!port.isOpen()) {
        std::fprintf(stderr, "cannot open the demo bus at %s\n", bus.link().c_str());
        return 1;
    }
    if (!app.worker.start()) {
        std::fprintf(stderr, "cannot start the worker thread\n");
        return 1;
    }

    std::vector<double> idle;
    std::vector<double> searching;
    bool inSearch = false;
    bool searchEnded = false;
    double searchMs = 0.0;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(kTick);
    const Clock::time_point idleEnd = Clock::now() + kIdleTime;
    Clock::time_point searchStart;
    Clock::time_point armedAt;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double late = Milliseconds(now - armedAt - kTick).count();
        if (!inSearch) {
            idle.push_back(late);
            if (now >= idleEnd) {
                // The user clicks "Search".
                QWidget* search = kit.widget(app.ui.buttons.search);
                QTest::mouseClick(search, Qt::LeftButton, {}, search->rect().center());
                inSearch = true;
                searchStart = Clock::now();
            }
        } else {
            searching.push_back(late);
            searchEnded = console.polled();
            if (searchEnded || now - searchStart > kSearchLimit) {
                searchMs = Milliseconds(now - searchStart).count();
                kit.closeMainWindow();
                return;
            }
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
    if (status == 0 && !idle.empty() && !searching.empty()) {
        const Summary reference = summarize(idle);
        const Summary measured = summarize(searching);
        std::printf(
            "# window thread (Qt offscreen): a %lld ms timer re-armed at each tick, lateness = "
            "arming to tick - %lld ms\n",
            static_cast<long long>(kTick.count()), static_cast<long long>(kTick.count()));
        printSummary("demo bus open, worker idle, 3 s", reference);
        char phase[96];
        std::snprintf(phase, sizeof phase, "search 1..99 until the first poll, %.0f ms", searchMs);
        printSummary(phase, measured);
        char target[32];
        std::snprintf(target, sizeof target, "< %.0f ms", kTargetP99Ms);
        reportAgainst("window loop lateness during search p99", measured.p99, "worker idle",
                      reference.p99, "ms", target);
    }
    std::fflush(stdout);
    endProgram(app.worker, kit);
    return status;
}

}  // namespace

int main() {
    return run();
}
