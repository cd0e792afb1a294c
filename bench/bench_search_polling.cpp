// The module search and one polling cycle against qm4200-sim (three modules on a
// pseudo-terminal), each against the least it can take: every transaction's
// mandated waits (1 ms write pause, 20 ms reply delay, 50 ms of closing
// silence) times the transactions actually made, plus the 300 ms pause after
// every polling pass. Then the peak memory of qm4200-cli and of the simulator
// while the command-line tool searches the bus.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/headless_screen.h"
#include "app/module_actions.h"
#include "bench/bench_support.h"
#include "bus/posix_serial_port.h"
#include "kit/memory_kit.h"

namespace {

using namespace qm4200::bench;

using namespace qm4200;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr const char* kModules = "3,6,17";
constexpr int kExpectedModules[] = {3, 6, 17};
constexpr double kTargetPeakMiB = 8.0;
// Each transaction leaves exactly one trace line that starts with this.
constexpr std::string_view kTransactionTrace = "send request:";
// A polling cycle: rows 1 to 10, then the pass that polls nothing.
constexpr int kPassesPerCycle = kModuleRows + 1;

constexpr std::chrono::seconds kSimulatorStartLimit{10};
constexpr std::chrono::milliseconds kSimulatorStopLimit{2000};
constexpr std::chrono::seconds kCliLimit{60};
constexpr std::chrono::milliseconds kChildPoll{10};

// The process console of the measured run: the trace would flood the terminal
// and cost time of its own, so it is dropped; only the transactions are counted.
class TransactionCounter final : public ProcessConsole {
  public:
    void write(std::string_view text) override {
        for (std::size_t at = text.find(kTransactionTrace); at != std::string_view::npos;
             at = text.find(kTransactionTrace, at + kTransactionTrace.size())) {
            ++count_;
        }
    }
    long count() const { return count_; }

  private:
    long count_ = 0;
};

// An interrupted run (Ctrl-C, SIGTERM, SIGHUP) still ends its children and
// removes its links and scratch directories. The handler may only use what was
// stored beforehand, so everything to undo is kept here, in slots.
enum class Undo : sig_atomic_t { Nothing, EndChild, RemoveFile, RemoveDirectory };
constexpr std::size_t kUndoSlots = 8;
constexpr std::size_t kUndoPathRoom = 512;
struct UndoSlot {
    volatile sig_atomic_t kind = static_cast<sig_atomic_t>(Undo::Nothing);
    volatile sig_atomic_t pid = 0;
    char path[kUndoPathRoom] = {};
};
UndoSlot gUndo[kUndoSlots];

// Takes a free slot for kind; kUndoSlots when there is none (the undo is then left out).
std::size_t rememberUndo(Undo kind, pid_t pid, const std::string& path = {}) {
    for (std::size_t slot = 0; slot < kUndoSlots; ++slot) {
        if (gUndo[slot].kind != static_cast<sig_atomic_t>(Undo::Nothing)) continue;
        if (path.size() >= kUndoPathRoom) return kUndoSlots;
        path.copy(gUndo[slot].path, path.size());
        gUndo[slot].path[path.size()] = '\0';
        gUndo[slot].pid = pid;
        gUndo[slot].kind = static_cast<sig_atomic_t>(kind);  // stored last: publishes the slot
        return slot;
    }
    return kUndoSlots;
}

void forgetUndo(std::size_t slot) {
    if (slot < kUndoSlots) gUndo[slot].kind = static_cast<sig_atomic_t>(Undo::Nothing);
}

extern "C" void undoAndDie(int signalNumber) {
    // Children first, so nothing recreates a link once it is gone; then files, then directories.
    for (Undo kind : {Undo::EndChild, Undo::RemoveFile, Undo::RemoveDirectory}) {
        for (UndoSlot& slot : gUndo) {
            if (slot.kind != static_cast<sig_atomic_t>(kind)) continue;
            if (kind == Undo::EndChild) {
                ::kill(slot.pid, SIGKILL);
                ::waitpid(slot.pid, nullptr, 0);
            } else if (kind == Undo::RemoveFile) {
                ::unlink(slot.path);
            } else {
                ::rmdir(slot.path);
            }
        }
    }
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

void undoOnInterruption() {
    struct sigaction action {};
    action.sa_handler = undoAndDie;
    ::sigemptyset(&action.sa_mask);
    for (int stopSignal : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&action.sa_mask, stopSignal);
    for (int stopSignal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(stopSignal, &action, nullptr);
}

// A fresh directory under the system's temporary folder, removed with everything in it.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qm4200-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        path_ = pattern;
        undo_ = rememberUndo(Undo::RemoveDirectory, 0, pattern);
    }
    ~ScratchDirectory() {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        forgetUndo(undo_);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    bool made() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::size_t undo_ = kUndoSlots;
};

// A descriptor closed when it goes.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// Starts argv[0] with the given standard output and error (descriptors the
// child gets as its own), in workingDirectory; -1 when fork fails. The child
// ends with this process should the benchmark die without stopping it.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& workingDirectory,
            int outFd, int errFd) {
    // Everything the child needs is made before the fork.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::string directory = workingDirectory.string();

    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::dup2(outFd, STDOUT_FILENO) < 0 || ::dup2(errFd, STDERR_FILENO) < 0 ||
        ::chdir(directory.c_str()) != 0) {
        ::_exit(127);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
}

// Ends a child that is still running: SIGTERM, then SIGKILL if it takes too long.
void endChild(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + kSimulatorStopLimit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(kChildPoll);
    }
}

// A started child, ended when the object goes unless it was reaped before.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {
        if (pid_ > 0) undo_ = rememberUndo(Undo::EndChild, pid_);
    }
    ~Child() {
        if (pid_ > 0) endChild(pid_);
        forgetUndo(undo_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // Waits at most limit for the child to end; true with its status and
    // resource use when it ended.
    bool awaitEnd(std::chrono::milliseconds limit, int& status, rusage& usage) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            const pid_t ended = ::wait4(pid_, &status, WNOHANG, &usage);
            if (ended == pid_) {
                forgetUndo(undo_);
                undo_ = kUndoSlots;
                pid_ = -1;
                return true;
            }
            if (ended < 0 || Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(kChildPoll);
        }
    }

  private:
    pid_t pid_;
    std::size_t undo_ = kUndoSlots;
};

// qm4200-sim serving a link in a scratch directory of its own until the object goes.
class Simulator {
  public:
    Simulator() {
        if (!scratch_.made()) return;
        link_ = scratch_.path() / "bus";
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        Descriptor writeEnd(ends[1]);
        output_.reset(ends[0]);
        const Descriptor null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (null.get() < 0) return;
        linkUndo_ = rememberUndo(Undo::RemoveFile, 0, link_.string());
        process_.emplace(spawn({QM4200_SIM, "--link", link_.string(), "--modules", kModules},
                               scratch_.path(), writeEnd.get(), null.get()));
        if (process_->started()) ready_ = awaitReady();
    }
    ~Simulator() {
        process_.reset();
        forgetUndo(linkUndo_);
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    std::string link() const { return link_.string(); }
    const std::filesystem::path& scratch() const { return scratch_.path(); }

  private:
    // Reads the simulator's output until its line "ready LINK".
    bool awaitReady() {
        const std::string expected = "ready " + link_.string() + "\n";
        std::string received;
        const auto deadline = Clock::now() + kSimulatorStartLimit;
        while (received.find(expected) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd input{output_.get(), POLLIN, 0};
            if (::poll(&input, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[256];
            const ssize_t got = ::read(output_.get(), buffer, sizeof buffer);
            if (got <= 0) return false;  // it ended before it was ready
            received.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    ScratchDirectory scratch_;
    std::filesystem::path link_;
    std::size_t linkUndo_ = kUndoSlots;
    // Kept open so the simulator can still write to its standard output.
    Descriptor output_;
    std::optional<Child> process_;
    bool ready_ = false;
};

// The search of addresses 1 to 99 and the polling cycle after it, in this
// process on the simulator's link; gives the exit status.
int measureSearchAndPolling(const Simulator& simulator) {
    kit::MemoryKit kit;
    const ScreenHandles handles = buildHeadlessScreen(kit);
    TransactionCounter console;
    PosixSerialPort port;
    Application app(kit, handles, port, console, UpgradePassword{});
    app.search.setLogPath(simulator.scratch() / "log.csv");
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
    if (app.state.directory.linkMode.load() != kLinkPolling) {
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
    const Simulator simulator;
    if (!simulator.ready()) {
        std::fprintf(stderr, "qm4200-sim did not come up\n");
        return 1;
    }
    const Descriptor null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    Child cli(spawn({QM4200_CLI, "--port", simulator.link(), "search"}, simulator.scratch(),
                    null.get(), null.get()));
    if (!cli.started()) {
        std::perror("fork");
        return 1;
    }
    rusage usage{};
    int status = 0;
    if (!cli.awaitEnd(kCliLimit, status, usage)) {
        std::fprintf(stderr, "qm4200-cli did not finish its search\n");
        return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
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
        const Simulator simulator;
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
    undoOnInterruption();
    try {
        return run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_search_polling: %s\n", error.what());
        return 1;
    }
}
