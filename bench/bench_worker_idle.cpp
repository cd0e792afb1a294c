// What an idle worker costs: the CPU time its thread uses over 10 s with no
// request and no link mode work, as a share of the wall time that passed. An
// idle worker blocks on the shared state's wake-up, so the figure should stay
// near zero.
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <thread>

#include "app/worker.h"
#include "core/shared_state.h"

namespace {

using namespace qm4200;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr std::chrono::seconds kIdleTime{10};
constexpr double kTargetPercent = 1.0;
// The action that tells the measurement which thread the worker runs on.
constexpr std::int32_t kIdentifyCode = 0;

double cpuMilliseconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

int main() {
    SharedState state;
    // The worker thread's CPU clock, or nothing when the system gives none.
    std::promise<std::optional<clockid_t>> workerClock;
    ActionTable actions;
    actions[kIdentifyCode] = [&workerClock](const Request&) {
        clockid_t clock{};
        if (::pthread_getcpuclockid(::pthread_self(), &clock) == 0) {
            workerClock.set_value(clock);
        } else {
            workerClock.set_value(std::nullopt);
        }
    };
    Worker worker(state, std::move(actions), LinkModeWork{});
    if (!worker.start()) {
        std::fprintf(stderr, "cannot start the worker thread\n");
        return 1;
    }

    // The worker runs the identifying action, then has nothing left to do.
    auto clockFuture = workerClock.get_future();
    state.postCode(kIdentifyCode);
    if (clockFuture.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        std::fprintf(stderr, "the worker did not take the request\n");
        worker.stop();
        return 1;
    }
    const std::optional<clockid_t> found = clockFuture.get();
    if (!found) {
        std::fprintf(stderr, "no CPU clock for the worker thread\n");
        worker.stop();
        return 1;
    }
    const clockid_t clock = *found;
    // Let the worker finish the pass that ran the action and settle into its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const double cpuStart = cpuMilliseconds(clock);
    const double processStart = cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto wallStart = Clock::now();
    std::this_thread::sleep_for(kIdleTime);
    const double wallMs = Milliseconds(Clock::now() - wallStart).count();
    const double cpuMs = cpuMilliseconds(clock) - cpuStart;
    const double processMs = cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;

    if (!worker.stop()) {
        std::fprintf(stderr, "the worker did not stop\n");
        return 1;
    }

    std::printf("# whole process over the same time: cpu %.3f ms\n", processMs);
    std::printf(
        "worker idle %lld s: cpu %.3f ms / wall %.0f ms = %.4f %% of one core (target < %.0f %%)\n",
        static_cast<long long>(kIdleTime.count()), cpuMs, wallMs, cpuMs / wallMs * 100.0,
        kTargetPercent);
    return 0;
}
