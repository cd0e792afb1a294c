// The module search and one polling cycle against qm4200-sim (three modules on a
// pseudo-terminal), each against the least it can take: every transaction's
// mandated waits (1 ms write pause, 20 ms reply delay, 50 ms of closing
// silence) times the transactions actually made, plus the 300 ms pause after
// every polling pass. Then the peak memory of qm4200-cli and of the simulator
// while the command-line tool searches the bus.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/module_actions.h"
#include "bench/bench_support.h"
#include "bus/posix_serial_port.h"
#include "kit/memory/memory_kit.h"
#include "support/processes.h"

namespace {

using namespace qm4200::bench;

using namespace qm4200;
using qm4200::testing::Simulator;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr const char* kModules = "3,6,17";
constexpr int kExpectedModules[] = {3, 6, 17};
constexpr double kTargetPeakMiB = 8.0;
// Each transaction leaves exactly one trace line that starts with this.
// A polling cycle: rows 1 to 10, then the pass that polls nothing.
constexpr int kPassesPerCycle = kModuleRows + 1;

// The search of addresses 1 to 99 and the polling cycle after it, in this
// process on the simulator's link; gives the exit status.
int measureSearchAndPolling(const Simulator& simulator) {
    kit::MemoryKit kit;
    TransactionCounter console;
    PosixSerialPort port;
    Application app(kit, port, console, UpgradePassword{});
    app.buildWindow();
    app.readingsLog.setPath(simulator.scratch() / "log.csv");
    openQuietly(port, simulator.link());
    if (!port.isOpen()) {
        std::fprintf(stderr, "cannot open %s\n", simulator.link().c_str());
        return 1;
    }

    const double transactionMs = Milliseconds(kWritePause).count() +
                                 Milliseconds(kReplyDelay).count() +
                                 Milliseconds(kByteTimeout).count();
    // A pseudo-terminal hands every reply over at once.
    const double ptyWireMs = 0.0;
    std::printf(
        "# one transaction: write pause %.0f ms + reply delay %.0f ms + closing silence %.0f ms"
        " = %.0f ms; the reply's time on the wire adds %.1f ms on the pseudo-terminal used here\n",
        Milliseconds(kWritePause).count(), Milliseconds(kReplyDelay).count(),
        Milliseconds(kByteTimeout).count(), transactionMs, ptyWireMs);

    long before = console.count();
    app.state.postCode(kActionSearch);
    auto start = Clock::now();
    app.worker.runPendingAction();
    const double searchMs = Milliseconds(Clock::now() - start).count();
    const long searchTransactions = console.count() - before;

    int found = 0;
    for (int expected : kExpectedModules) {
        if (app.state.directory.moduleAddress[static_cast<std::size_t>(found + 1)].load() !=
            expected) {
            std::fprintf(stderr, "the search did not put module %d in row %d\n", expected,
                         found + 1);
            return 1;
        }
        ++found;
    }
    if (app.state.linkMode() != LinkMode::Polling) {
        std::fprintf(stderr, "the search did not start polling\n");
        return 1;
    }
    std::printf("# search: %ld transactions x %.0f ms, %d modules found\n", searchTransactions,
                transactionMs, found);
    report("module search 1..99", searchMs,
           static_cast<double>(searchTransactions) * (transactionMs + ptyWireMs));

    before = console.count();
    start = Clock::now();
    for (int pass = 0; pass < kPassesPerCycle; ++pass) app.worker.runPass();
    const double pollingMs = Milliseconds(Clock::now() - start).count();
    const long pollingTransactions = console.count() - before;
    const double passWaitMs = Milliseconds(kPollingPassWait).count();
    std::printf("# polling cycle: %d passes x %.0f ms + %ld transactions x %.0f ms\n",
                kPassesPerCycle, passWaitMs, pollingTransactions, transactionMs);
    report("polling cycle of 11 passes", pollingMs,
           kPassesPerCycle * passWaitMs +
               static_cast<double>(pollingTransactions) * (transactionMs + ptyWireMs));
    return 0;
}

// The peak resident set of a running process, in KiB, from /proc.
std::optional<long> peakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) != 0) continue;
        std::istringstream fields(line.substr(6));
        long kib = 0;
        if (fields >> kib) return kib;
    }
    return std::nullopt;
}

void reportPeak(const char* program, long kib) {
    std::printf("%s peak RSS during search: %.1f MiB (target < %.0f MiB)\n", program,
                static_cast<double>(kib) / 1024.0, kTargetPeakMiB);
    std::fflush(stdout);
}

// qm4200-cli searching a fresh simulator: the peak memory of both; gives the exit status.
int measurePeakMemory() {
    const Simulator simulator({"--modules", kModules});
    if (!simulator.ready()) {
        std::fprintf(stderr, "qm4200-sim did not come up\n");
        return 1;
    }
    const pid_t cli = testing::spawn({QM4200_CLI, "--port", simulator.link(), "search"},
                                     simulator.scratch(), "/dev/null", "/dev/null");
    if (cli < 0) {
        std::perror("fork");
        return 1;
    }
    rusage usage{};
    int status = 0;
    if (::wait4(cli, &status, 0, &usage) != cli || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "qm4200-cli search failed\n");
        return 1;
    }
    const std::optional<long> simulatorPeak = peakResidentKiB(simulator.pid());
    if (!simulatorPeak) {
        std::fprintf(stderr, "no VmHWM for qm4200-sim\n");
        return 1;
    }
    reportPeak("qm4200-cli", usage.ru_maxrss);  // ru_maxrss is in KiB on Linux
    reportPeak("qm4200-sim", *simulatorPeak);
    return 0;
}

int run() {
    {
        const Simulator simulator({"--modules", kModules});
        if (!simulator.ready()) {
            std::fprintf(stderr, "qm4200-sim did not come up\n");
            return 1;
        }
        std::printf("# against qm4200-sim with modules %s on a pseudo-terminal\n", kModules);
        if (const int status = measureSearchAndPolling(simulator); status != 0) return status;
    }
    return measurePeakMemory();
}

}  // namespace

int main() {
    return run();
}
