// qm4200-sim: a bus of simulated QM4200 rectifier modules answering Modbus RTU,
// and an upgrade manager speaking its own framed protocol, on a pseudo-terminal.
// Clients open the symlink given with --link as if it were a serial port. The
// line can be made unreliable on purpose: silent modules, replies with a bad
// CRC, withheld manager replies, late replies, stray bytes, and a local echo
// of everything the client sends.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bus/stop_signals.h"
#include "bus_dispatcher.h"
#include "manager_model.h"
#include "module_model.h"
#include "pty_link.h"
#include "qm4200_version.h"
#include "request_framer.h"
#include "rtu_server.h"
#include "sim_options.h"
#include "wire_timing.h"

namespace qm4200::sim {
namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// When the line reports an error, wait this long before looking again.
constexpr Milliseconds kLineDownPause{20};
// Bytes sent this long ago and still unread were meant for a client that has
// gone; a new client must not receive them.
constexpr Milliseconds kStaleAfter{1000};
// When a client closes the line while a lock on it is still seen, look again
// this much later: the closing client may not have dropped its lock yet.
constexpr Milliseconds kExclusiveRecheck{10};
// Noise: after about one reply in kNoiseOneIn, 1 to kNoiseMaxBytes random
// bytes, somewhere between kNoiseEarliest and kNoiseLatest after the reply.
constexpr unsigned kNoiseOneIn = 8;
constexpr unsigned kNoiseMaxBytes = 3;
constexpr Milliseconds kNoiseEarliest{5};
constexpr Milliseconds kNoiseLatest{150};
constexpr std::size_t kReadChunk = 256;

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

constexpr const char* kPasswordVariable = "QM4200_UPGRADE_PASSWORD";

// Bytes to send at a given time: replies held back by --delay-ms, and noise.
// On an emulated wire a reply goes out one byte per entry.
struct Outgoing {
    Clock::time_point due;
    Bytes bytes;
    const char* kind;  // for the verbose trace; nullptr: traced with an earlier entry
    Bytes traced;      // what the trace shows, when not bytes: a whole reply
};

class SimLoop {
  public:
    // stopFd turns readable when the run is to end.
    SimLoop(const Options& options, PtyLink& link, BusDispatcher& bus, int stopFd)
        : options_(options),
          link_(link),
          bus_(bus),
          stopFd_(stopFd),
          random_(std::random_device{}()) {
        if (options.wireBaud != 0) wire_.emplace(options.wireBaud, Milliseconds(options.procMs));
    }

    void run() {
        std::array<std::uint8_t, kReadChunk> chunk{};
        while (true) {
            std::array<pollfd, 3> fds = {pollfd{link_.fd(), POLLIN, 0}, pollfd{stopFd_, POLLIN, 0},
                                         pollfd{link_.closeWatchFd(), POLLIN, 0}};
            const std::optional<timespec> timeout = pollTimeout();
            const int ready = ppoll(fds.data(), fds.size(), timeout ? &*timeout : nullptr, nullptr);
            if (ready < 0 && errno != EINTR) {
                std::perror("qm4200-sim: poll");
                return;
            }
            if (ready > 0 && fds[1].revents != 0) {
                return;
            }
            if (ready > 0 && fds[2].revents != 0) {
                releaseExclusive(true);
            } else if (exclusiveRecheck_ && Clock::now() >= *exclusiveRecheck_) {
                releaseExclusive(false);
            }
            if (ready > 0 && fds[0].revents != 0) {
                const bool hungUp = (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
                const ReadStatus status = receive(chunk);
                // Not expected while the slave side is held, but never spin on it.
                if (status == ReadStatus::kDown || (status == ReadStatus::kNothing && hungUp)) {
                    std::this_thread::sleep_for(kLineDownPause);
                }
            }
            if (!framer_.empty() && Clock::now() - lastReceived_ >= framer_.silenceToEnd()) {
                if (auto frame = framer_.takeOnSilence()) {
                    handle(*frame);
                }
            }
            traceDropped();
            sendDue();
        }
    }

  private:
    // How long the poll may sleep; nullopt: until a byte, a close or a signal.
    // Whole milliseconds rounded up, or to the nanosecond on an emulated wire,
    // whose bytes are due a fraction of a millisecond apart.
    std::optional<timespec> pollTimeout() const {
        Clock::time_point wake = Clock::time_point::max();
        if (!framer_.empty()) {
            wake = lastReceived_ + framer_.silenceToEnd();
        }
        if (!outbox_.empty()) {
            wake = std::min(wake, outbox_.front().due);
        }
        if (exclusiveRecheck_) {
            wake = std::min(wake, *exclusiveRecheck_);
        }
        if (wake == Clock::time_point::max()) {
            return std::nullopt;
        }
        auto wait = std::max(Clock::duration::zero(), wake - Clock::now());
        if (!wire_) wait = std::chrono::ceil<Milliseconds>(wait);
        const auto seconds = std::chrono::floor<std::chrono::seconds>(wait);
        return timespec{static_cast<time_t>(seconds.count()),
                        static_cast<long>(std::chrono::nanoseconds(wait - seconds).count())};
    }

    // After a client closed the line; asks once more a little later when a
    // lock was still seen, then leaves it to the next close.
    void releaseExclusive(bool closeSeen) {
        exclusiveRecheck_.reset();
        if (!link_.releaseExclusiveAfterClose() && closeSeen) {
            exclusiveRecheck_ = Clock::now() + kExclusiveRecheck;
        }
    }

    ReadStatus receive(std::span<std::uint8_t> chunk) {
        std::size_t count = 0;
        const ReadStatus status = link_.read(chunk, count);
        if (status != ReadStatus::kData) {
            return status;
        }
        const Clock::time_point now = Clock::now();
        if (framer_.empty() && now - lastSent_ >= kStaleAfter) {
            link_.discardUnread();
        }
        if (options_.echo) {
            // An RS-485 adapter with local echo hears its own transmission:
            // the bytes go back as they come, before any reply. Traced per
            // frame in handle(), where a password can be told and hidden.
            link_.write(chunk.first(count));
            lastSent_ = now;
        }
        lastReceived_ = now;
        if (wire_) requestArrived_ = wire_->received(now, count);
        framer_.append(chunk.first(count));
        while (auto request = framer_.takeRequest()) {
            traceDropped();
            handle(*request);
        }
        return status;
    }

    void handle(const Bytes& frame) {
        trace("rx", frame);
        if (options_.echo) {
            trace("echo", frame);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        BusReply reply = bus_.answer(frame, seconds);
        // Every frame received is followed in the trace by what became of it
        // ("no reply", "withheld", or its "tx" line once sent), so a reader
        // can pair each request with its reply.
        if (reply.fate == ReplyFate::kNone) {
            trace("no reply", {});
            return;
        }
        if (reply.fate == ReplyFate::kWithheld) {
            trace("withheld", reply.bytes);
            return;
        }
        const char* kind = reply.fate == ReplyFate::kCorrupted ? "tx (bad crc)" : "tx";
        const Milliseconds delay(options_.delayMs);
        const Clock::time_point due =
            wire_ ? scheduleOnWire(std::move(reply.bytes), kind, delay) : Clock::now() + delay;
        if (!wire_) schedule({due, std::move(reply.bytes), kind, {}});
        if (options_.noise && random_() % kNoiseOneIn == 0) {
            schedule({due + randomDelay(), randomBytes(), "tx (noise)", {}});
        }
    }

    // The reply byte by byte, as it would arrive over the emulated wire; gives
    // when its first byte is due.
    Clock::time_point scheduleOnWire(Bytes bytes, const char* kind, Milliseconds delay) {
        const Clock::time_point first =
            wire_->replyStart(std::max(requestArrived_, Clock::now()), delay, bytes.size());
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            const auto due = first + static_cast<Clock::duration::rep>(k) * wire_->byteTime();
            schedule({due, Bytes{bytes[k]}, k == 0 ? kind : nullptr, k == 0 ? bytes : Bytes{}});
        }
        return first;
    }

    Milliseconds randomDelay() {
        std::uniform_int_distribution<Milliseconds::rep> pick(kNoiseEarliest.count(),
                                                              kNoiseLatest.count());
        return Milliseconds(pick(random_));
    }

    Bytes randomBytes() {
        Bytes bytes(1 + random_() % kNoiseMaxBytes);
        for (std::uint8_t& byte : bytes) {
            byte = static_cast<std::uint8_t>(random_());
        }
        return bytes;
    }

    void schedule(Outgoing outgoing) {
        const auto later = std::upper_bound(
            outbox_.begin(), outbox_.end(), outgoing.due,
            [](Clock::time_point due, const Outgoing& queued) { return due < queued.due; });
        outbox_.insert(later, std::move(outgoing));
    }

    void sendDue() {
        while (!outbox_.empty() && outbox_.front().due <= Clock::now()) {
            const Outgoing& next = outbox_.front();
            if (next.kind != nullptr)
                trace(next.kind, next.traced.empty() ? next.bytes : next.traced);
            link_.write(next.bytes);
            lastSent_ = Clock::now();
            outbox_.erase(outbox_.begin());
        }
    }

    void traceDropped() {
        const Bytes dropped = framer_.takeDropped();
        if (!dropped.empty()) {
            trace("dropped", dropped);
        }
    }

    void trace(const char* kind, std::span<const std::uint8_t> bytes) const {
        if (options_.verbose) {
            std::fprintf(stderr, "%s%s\n", kind, traceHex(bytes).c_str());
        }
    }

    const Options& options_;
    PtyLink& link_;
    BusDispatcher& bus_;
    const int stopFd_;
    RequestFramer framer_;
    std::vector<Outgoing> outbox_;  // ordered by due time
    std::minstd_rand random_;
    const Clock::time_point start_ = Clock::now();
    Clock::time_point lastReceived_{};
    Clock::time_point lastSent_{};
    std::optional<Clock::time_point> exclusiveRecheck_;
    // With --wire-baud: the line's timing, and when the last request bytes
    // would have arrived over it.
    std::optional<WireTiming> wire_;
    Clock::time_point requestArrived_{};
};

RtuServer makeServer(const Options& options) {
    std::vector<ModuleModel> modules;
    for (std::uint8_t address : options.modules) {
        ModuleModel& module = modules.emplace_back(address);
        if (std::find(options.zeroScale.begin(), options.zeroScale.end(), address) !=
            options.zeroScale.end()) {
            module.zeroVoltageScale();
        }
        if (std::find(options.refuseUpgrade.begin(), options.refuseUpgrade.end(), address) !=
            options.refuseUpgrade.end()) {
            module.refuseUpgrades();
        }
        if (std::find(options.keepVersion.begin(), options.keepVersion.end(), address) !=
            options.keepVersion.end()) {
            module.keepVersion();
        }
        for (const auto& [serialAddress, serial] : options.serials) {
            if (serialAddress == address) module.setSerial(serial);
        }
        module.setEventLog([](std::uint8_t from, std::string_view event) {
            std::fprintf(stderr, "module %u: %.*s\n", from, static_cast<int>(event.size()),
                         event.data());
        });
    }
    std::map<std::uint8_t, unsigned> answerLimits;
    for (std::uint8_t address : options.silent) answerLimits[address] = 0;
    for (const auto& [address, answers] : options.silentAfter) answerLimits[address] = answers;
    return RtuServer(std::move(modules), std::move(answerLimits));
}

std::optional<ManagerModel> makeManager(const Options& options) {
    if (!options.manager) {
        return std::nullopt;
    }
    ManagerSettings settings;
    settings.password = parsePassword(std::getenv(kPasswordVariable));
    settings.neverErased = options.neverErased;
    settings.lostExits = options.lostExits;
    settings.imageDir = options.imageDir;
    if (!settings.password) {
        std::fprintf(stderr,
                     "qm4200-sim: %s is not set to four printable ASCII characters; the "
                     "manager refuses every upgrade password\n",
                     kPasswordVariable);
    }
    ManagerModel manager(std::move(settings));
    manager.setEventLog([](std::string_view event) {
        std::fprintf(stderr, "manager: %.*s\n", static_cast<int>(event.size()), event.data());
    });
    return manager;
}

int run(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const ParsedArguments parsed = parseArguments(args);
    if (parsed.help) {
        std::fputs(kUsage.data(), stdout);
        return 0;
    }
    if (parsed.version) {
        std::fputs(versionLine("qm4200-sim").c_str(), stdout);
        return 0;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "qm4200-sim: %s\n", parsed.error.c_str());
        const std::string_view firstLines = kUsage.substr(0, kUsage.find("\n  --link"));
        std::fprintf(stderr, "%.*s\n", static_cast<int>(firstLines.size()), firstLines.data());
        return kExitUsage;
    }
    const Options& options = parsed.options;
    // Ends with the program that started it, however that ends. A PID that
    // is not the parent's is a mistake of the caller's, and so is a parent
    // that ended before this line: either way it would never be waited for.
    if (options.parent != 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (const pid_t parent = ::getppid(); parent != static_cast<pid_t>(options.parent)) {
            std::fprintf(stderr,
                         "qm4200-sim: --parent %ld is not the process that started the "
                         "simulator (its parent is %ld)\n",
                         options.parent, static_cast<long>(parent));
            return kExitUsage;
        }
    }
    // SIGINT, SIGTERM and SIGHUP end the run at the loop's next turn, so the
    // link's symlink is removed on the way out.
    const StopSignals stopSignals;
    if (!stopSignals.installed()) {
        std::perror("qm4200-sim: signals");
        return kExitFailure;
    }
    try {
        PtyLink link;
        const LinkSymlink symlink(options.link, link.slavePath());
        if (!options.imageDir.empty()) {
            std::filesystem::create_directories(options.imageDir);
        }
        BusDispatcher bus(makeServer(options), makeManager(options),
                          LineFaults{options.dropEvery, options.corruptEvery});
        SimLoop loop(options, link, bus, stopSignals.stopDescriptor());
        std::printf("ready %s\n", options.link.c_str());
        std::fflush(stdout);
        loop.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qm4200-sim: %s\n", error.what());
        return kExitFailure;
    }
    return 0;
}

}  // namespace
}  // namespace qm4200::sim

int main(int argc, char** argv) {
    return qm4200::sim::run(argc, argv);
}
