// The window program in a real X server, an Xvfb of this benchmark's own:
// - how long qm4200 takes from its start until its window is mapped, against a
//   bare Qt Widgets window (bare_qt_window) started and observed the same way
//   on the same display, interleaved, medians of several runs;
// - the peak memory of `qm4200 --demo` after a minute of polling the demo
//   bus's three modules, driven like a user with xdotool, beside the peak
//   memory of a bare Qt window open over the same minute.
// A window counts as shown when the X server reports it mapped: this process
// watches the root window's children (no window manager runs on the display,
// so the programs' top-level windows are the root's children).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/window_report.h"
#include "support/processes.h"
#include "ui/main_window.h"

// Xlib last: its macros (None, Status, ...) would clash with the project's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace qm4200;
using qm4200::bench::reportAgainst;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Measured runs of each program, after one unmeasured run that warms the caches.
constexpr int kStartRounds = 15;
constexpr double kTargetStartRatio = 1.5;
constexpr double kTargetStartMs = 400.0;
constexpr double kTargetPeakMiB = 60.0;
constexpr auto kPollingTime = 60s;
constexpr auto kShowLimit = 10s;
constexpr auto kEndLimit = 5s;
constexpr const char* kBareTitle = "bare Qt window";
// The settings row's first two buttons, relative to the window: "COM Port",
// then "Search" right of it. The port menu lists "not connected", then "demo bus".
constexpr int kButtonsY = 61;
constexpr int kComPortX = 37;
constexpr int kSearchX = 142;
// The demo bus's modules, as the trace shows their addresses.
struct DemoModule {
    int address;
    const char* traced;
};
constexpr DemoModule kDemoModules[] = {{3, "03"}, {6, "06"}, {17, "11"}};

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// A value in KiB from /proc/PID/status ("VmHWM:", "VmRSS:").
std::optional<long> statusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) != 0) continue;
        std::istringstream fields(line.substr(field.size()));
        long kib = 0;
        if (fields >> kib) return kib;
    }
    return std::nullopt;
}

double mebibytes(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// Xvfb on a display number it picks itself (-displayfd), ended with this object
// or with this process.
class VirtualDisplay {
  public:
    VirtualDisplay() {
        const std::string xvfb = findProgram("Xvfb");
        if (xvfb.empty()) return;
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::fcntl(ready[1], F_SETFD, 0);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            const std::string descriptor = std::to_string(ready[1]);
            ::execl(xvfb.c_str(), "Xvfb", "-displayfd", descriptor.c_str(), "-screen", "0",
                    "1280x900x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        // Xvfb writes the display number once it accepts clients.
        std::string said;
        const auto deadline = Clock::now() + 10s;
        while (pid_ > 0 && said.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd readable{ready[0], POLLIN, 0};
            if (::poll(&readable, 1, 100) <= 0) continue;
            char buffer[32];
            const ssize_t count = ::read(ready[0], buffer, sizeof buffer);
            if (count <= 0) break;
            said.append(buffer, static_cast<std::size_t>(count));
        }
        ::close(ready[0]);
        if (said.find('\n') != std::string::npos) name_ = ":" + said.substr(0, said.find('\n'));
    }
    ~VirtualDisplay() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", or empty when Xvfb did not come up.
    const std::string& name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

// A window that was mapped, and when this process learnt of it.
struct Mapped {
    Window window = 0;
    Clock::time_point at;
};

// This process's connection to the display, watching top-level windows being mapped.
class WindowWatch {
  public:
    explicit WindowWatch(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
        if (display_ == nullptr) return;
        // The programs started from here must not inherit the connection.
        ::fcntl(ConnectionNumber(display_), F_SETFD, FD_CLOEXEC);
        // A window that is gone by the time its title is read is simply not the one.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        netWmName_ = XInternAtom(display_, "_NET_WM_NAME", False);
        utf8String_ = XInternAtom(display_, "UTF8_STRING", False);
        wmProtocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
        wmDeleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~WindowWatch() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    bool connected() const { return display_ != nullptr; }

    // Drops the events received so far.
    void forget() { XSync(display_, True); }

    // Waits until a top-level window with this exact title is mapped.
    std::optional<Mapped> waitForMapped(const std::string& title, Clock::time_point deadline) {
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type != MapNotify) continue;
                const auto at = Clock::now();
                if (titleOf(event.xmap.window) == title) return Mapped{event.xmap.window, at};
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd readable{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&readable, 1, static_cast<int>(left.count()));
        }
    }

    // Asks the window to close, as the close box of a window manager would.
    void askToClose(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = wmProtocols_;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(wmDeleteWindow_);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

  private:
    std::string titleOf(Window window) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(display_, window, netWmName_, 0, 1024, False, utf8String_, &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr) {
            title.assign(reinterpret_cast<const char*>(data), count);
        }
        if (data != nullptr) XFree(data);
        return title;
    }

    Display* display_;
    Atom netWmName_ = 0;
    Atom utf8String_ = 0;
    Atom wmProtocols_ = 0;
    Atom wmDeleteWindow_ = 0;
};

// A started program whose window is shown.
struct Shown {
    pid_t pid = -1;
    Window window = 0;
    double startMs = 0.0;
};

// Starts the program and waits for its window; the time runs from just before
// the fork to the window's mapping.
std::optional<Shown> startShown(WindowWatch& watch, const std::vector<std::string>& argv,
                                const std::string& title, const fs::path& folder,
                                const std::string& outputs) {
    watch.forget();
    const auto start = Clock::now();
    const pid_t pid =
        testing::spawn(argv, folder, folder / (outputs + ".out"), folder / (outputs + ".err"));
    if (pid < 0) return std::nullopt;
    const std::optional<Mapped> mapped = watch.waitForMapped(title, start + kShowLimit);
    if (!mapped) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        std::fprintf(stderr, "%s: no window titled \"%s\" within %lld s\n", argv[0].c_str(),
                     title.c_str(), static_cast<long long>(kShowLimit.count()));
        return std::nullopt;
    }
    return Shown{pid, mapped->window, Milliseconds(mapped->at - start).count()};
}

// Closes the program's window and waits for the program to end; a program
// still running after the limit is killed. False when it had to be killed or
// did not end well.
bool closeAndReap(WindowWatch& watch, const Shown& shown) {
    watch.askToClose(shown.window);
    const auto deadline = Clock::now() + kEndLimit;
    int status = 0;
    while (Clock::now() < deadline) {
        if (::waitpid(shown.pid, &status, WNOHANG) == shown.pid) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(shown.pid, SIGKILL);
    ::waitpid(shown.pid, nullptr, 0);
    return false;
}

bool stillRunning(pid_t pid) {
    return ::waitpid(pid, nullptr, WNOHANG) == 0;
}

// Waits until the file holds a line with every one of the parts.
bool waitForLine(const fs::path& file, const std::vector<std::string>& parts,
                 Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (std::all_of(parts.begin(), parts.end(), [&line](const std::string& part) {
                    return line.find(part) != std::string::npos;
                })) {
                return true;
            }
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
}

long countLines(const fs::path& file, const std::vector<std::string>& parts) {
    std::ifstream in(file);
    std::string line;
    long count = 0;
    while (std::getline(in, line)) {
        if (std::all_of(parts.begin(), parts.end(), [&line](const std::string& part) {
                return line.find(part) != std::string::npos;
            })) {
            ++count;
        }
    }
    return count;
}

// The trace line of a module's output voltage (register 0x020B) read by polling.
std::vector<std::string> pollLine(const std::string& module) {
    return {"mb_read_reg: " + module + " 03 02 0B 00 01 ", "(okay)"};
}

bool xdotool(const std::string& program, const std::vector<std::string>& arguments,
             const fs::path& folder) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testing::runCommand(argv, folder).exitCode == 0;
}

void printRuns(const char* label, const std::vector<double>& runs) {
    std::printf("# %s runs (ms):", label);
    for (double ms : runs) std::printf(" %.1f", ms);
    std::printf("\n");
}

// Start to window shown: bare Qt window, qm4200 and qm4200 --demo in turn, each
// round starting with the next of them; gives the exit status.
int measureStart(WindowWatch& watch, const fs::path& folder) {
    struct Subject {
        const char* label;
        std::vector<std::string> argv;
        std::string title;
        std::vector<double> runs;
    };
    std::vector<Subject> subjects = {
        {"bare Qt window", {BARE_QT_WINDOW, kBareTitle}, kBareTitle, {}},
        {"qm4200", {QM4200_WINDOW}, kMainWindowTitle, {}},
        {"qm4200 --demo", {QM4200_WINDOW, "--demo"}, kMainWindowTitle, {}},
    };
    for (int round = 0; round <= kStartRounds; ++round) {
        for (std::size_t k = 0; k < subjects.size(); ++k) {
            Subject& subject = subjects[(k + static_cast<std::size_t>(round)) % subjects.size()];
            const std::optional<Shown> shown =
                startShown(watch, subject.argv, subject.title, folder, "start");
            if (!shown) return 1;
            if (round > 0) subject.runs.push_back(shown->startMs);
            if (!closeAndReap(watch, *shown)) {
                std::fprintf(stderr, "%s did not end well on closing its window\n", subject.label);
                return 1;
            }
        }
    }
    std::printf(
        "# from fork to the window mapped on Xvfb, median of %d interleaved runs each after an "
        "unmeasured one\n",
        kStartRounds);
    for (const Subject& subject : subjects) printRuns(subject.label, subject.runs);
    const double bare = median(subjects[0].runs);
    char target[64];
    std::snprintf(target, sizeof target, "< %.1f, and < %.0f ms", kTargetStartRatio,
                  kTargetStartMs);
    reportAgainst("window start (qm4200)", median(subjects[1].runs), "bare Qt window", bare, "ms",
                  target);
    reportAgainst("window start (qm4200 --demo)", median(subjects[2].runs), "bare Qt window", bare,
                  "ms", target);
    return 0;
}

// qm4200 --demo: pick the demo bus, search, poll for a minute; then its peak
// and present memory beside a bare Qt window's over the same time; gives the
// exit status.
int measureMemory(WindowWatch& watch, const fs::path& folder) {
    const std::string xdo = findProgram("xdotool");
    if (xdo.empty()) {
        std::fprintf(stderr, "xdotool is not installed\n");
        return 1;
    }
    const std::optional<Shown> bare =
        startShown(watch, {BARE_QT_WINDOW, kBareTitle}, kBareTitle, folder, "bare");
    if (!bare) return 1;
    const std::optional<Shown> window =
        startShown(watch, {QM4200_WINDOW, "--demo", "--trace"}, kMainWindowTitle, folder, "qm4200");
    if (!window) {
        closeAndReap(watch, *bare);
        return 1;
    }
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s\n", what);
        closeAndReap(watch, *window);
        closeAndReap(watch, *bare);
        return 1;
    };

    const std::string id = std::to_string(window->window);
    const std::string y = std::to_string(kButtonsY);
    if (!xdotool(xdo, {"mousemove", "--window", id, std::to_string(kComPortX), y, "click", "1"},
                 folder)) {
        return fail("xdotool could not click \"COM Port\"");
    }
    std::this_thread::sleep_for(500ms);
    if (!xdotool(xdo, {"key", "Down", "Down", "Return"}, folder)) {
        return fail("xdotool could not pick from the port menu");
    }
    if (!waitForLine(folder / "qm4200.out", {"Successful opening comport"}, 5s)) {
        return fail("the demo bus was not opened");
    }
    if (!xdotool(xdo, {"mousemove", "--window", id, std::to_string(kSearchX), y, "click", "1"},
                 folder)) {
        return fail("xdotool could not click \"Search\"");
    }
    if (!waitForLine(folder / "qm4200.err", pollLine(kDemoModules[0].traced), 30s)) {
        return fail("module 3 is not polled after the search");
    }
    const auto pollingFrom = Clock::now();
    while (Clock::now() - pollingFrom < kPollingTime) {
        if (!stillRunning(window->pid)) return fail("qm4200 ended while polling");
        std::this_thread::sleep_for(250ms);
    }
    const auto windowPeak = statusKiB(window->pid, "VmHWM:");
    const auto windowNow = statusKiB(window->pid, "VmRSS:");
    const auto barePeak = statusKiB(bare->pid, "VmHWM:");
    const auto bareNow = statusKiB(bare->pid, "VmRSS:");
    if (!windowPeak || !windowNow || !barePeak || !bareNow) {
        return fail("no VmHWM or VmRSS in /proc");
    }
    std::printf(
        "# qm4200 --demo on Xvfb: \"demo bus\" picked, \"Search\" clicked, %lld s of "
        "polling; output voltage read:",
        static_cast<long long>(kPollingTime.count()));
    const char* separator = " ";
    for (const DemoModule& module : kDemoModules) {
        std::printf("%smodule %d %ld times", separator, module.address,
                    countLines(folder / "qm4200.err", pollLine(module.traced)));
        separator = ", ";
    }
    std::printf("\n# resident now: qm4200 %.1f MiB, bare Qt window %.1f MiB\n",
                mebibytes(*windowNow), mebibytes(*bareNow));
    char target[32];
    std::snprintf(target, sizeof target, "< %.0f MiB", kTargetPeakMiB);
    reportAgainst("qm4200 --demo peak RSS after 60 s polling 3 modules", mebibytes(*windowPeak),
                  "bare Qt window", mebibytes(*barePeak), "MiB", target);

    const bool windowEnded = closeAndReap(watch, *window);
    const bool bareEnded = closeAndReap(watch, *bare);
    if (!windowEnded || !bareEnded) {
        std::fprintf(stderr, "a program did not end well on closing its window\n");
        return 1;
    }
    return 0;
}

int run() {
    const VirtualDisplay display;
    if (display.name().empty()) {
        std::fprintf(stderr, "Xvfb did not come up (is it installed?)\n");
        return 1;
    }
    // The programs started here show their windows on it, through the X11 backend.
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    WindowWatch watch(display.name());
    if (!watch.connected()) {
        std::fprintf(stderr, "cannot connect to the display %s\n", display.name().c_str());
        return 1;
    }
    const testing::ScratchDirectory folder;
    if (const int status = measureStart(watch, folder.path()); status != 0) return status;
    return measureMemory(watch, folder.path());
}

}  // namespace

int main() {
    return run();
}
