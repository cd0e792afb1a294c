// The worker thread: the only code that talks on the bus. Each pass runs the
// pending request, then the background work of the link mode: poll the next
// table row (then wait 300 ms), one manager pass, or nothing when idle; an idle
// worker sleeps until there is something to do, or at most a second while the
// port is lost, so the port is tried again. A request posted while an action
// runs is taken at the next pass, unless the slot refused it.
//
// Beside it, once started, a second thread ages the table's readings: it wakes
// when the next of them grows too old to count as fresh, so they grey during a
// search, an upgrade of every module or an idle wait as well as while polling.
// It never touches the port.
#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "bus/link_core.h"
#include "core/action_codes.h"
#include "core/shared_state.h"

namespace qm4200 {

// The pause after every polling pass: the pace of the table's refresh.
constexpr std::chrono::milliseconds kPollingPassWait{300};
// How long shutdown waits for the worker to finish its pass.
constexpr std::chrono::milliseconds kShutdownWait{1000};
// The shortest wait between two ageings of the readings, so a reading that
// ages at this very moment is not looked at again and again.
constexpr std::chrono::milliseconds kShortestAgeingWait{10};

// What became of a request: carried out, or not, with the line that says why
// ("restart to module 42: no response"). The console has told the user already;
// the command-line tool ends its run with the line and exit code 1.
struct ActionOutcome {
    bool done = true;
    std::string notDone;  // empty when done
};

// What the worker does for one action code, given the request, and what became
// of it. An action that has no outcome to give (a search, whose finds the table
// shows) is made from a callable that gives nothing, and counts as done.
class Action {
  public:
    Action() = default;
    template <typename Callable>
    requires(!std::same_as<std::remove_cvref_t<Callable>, Action> &&
             std::invocable<Callable&, const Request&>) Action(Callable callable) {
        if constexpr (std::is_void_v<std::invoke_result_t<Callable&, const Request&>>) {
            run_ = [callable = std::move(callable)](const Request& request) mutable {
                callable(request);
                return ActionOutcome{};
            };
        } else {
            run_ = std::move(callable);
        }
    }

    explicit operator bool() const { return static_cast<bool>(run_); }
    ActionOutcome operator()(const Request& request) const { return run_(request); }

  private:
    std::function<ActionOutcome(const Request&)> run_;
};
using ActionTable = std::array<Action, kActionCodes>;

// The work of the link modes, supplied by the layers that own it.
struct LinkModeWork {
    // Looks after the port before each pass; true while the port is lost.
    std::function<bool()> watchPort;
    // Told the link mode each pass, before that mode's work and again at the
    // end of the pass: whether the table's readings are being refreshed.
    std::function<void(LinkMode mode)> linkModeSeen;
    std::function<void()> clearModuleField;
    std::function<void(int row)> pollRow;
    std::function<void()> managerPass;
    // Greys the readings that have grown too old to count as fresh and gives
    // how long until the next would; run by the ageing thread, from start()
    // on. Without it no ageing thread is started.
    std::function<std::chrono::milliseconds()> ageReadings;
    std::chrono::milliseconds pollingPassWait = kPollingPassWait;
    // The clock the pause after a polling pass goes through; without one the
    // pause sleeps on the run flag.
    LinkClock* clock = nullptr;
};

class Worker {
  public:
    Worker(SharedState& state, ActionTable actions, LinkModeWork work);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts the thread on workerMain (and the ageing thread, when the work
    // ages readings); false when the worker's cannot be created.
    bool start();
    // Clears `running` and waits at most limit for the threads to end; false
    // when the worker is still inside a pass (or the ageing thread inside a
    // kit call). Every wait of the worker ends when
    // `running` is cleared and no transaction starts after it, so a pass ends
    // within one transaction; a program whose worker still has not ended ends
    // the process without destroying what the worker uses.
    bool stop(std::chrono::milliseconds limit = kShutdownWait);
    // Waits for the thread to end, however long it takes (tests, and the
    // destructor after a stop).
    void join();

    int workerMain();
    // One pass: a look at the port, the pending request, then the link mode's work.
    void runPass();
    // Runs the request waiting, if any, and gives what became of it (done when
    // there was none, or no action for its code). What is posted meanwhile is
    // left for the next call.
    ActionOutcome runPendingAction();
    // Replaces the pause after every polling pass (the command-line tool's --pass-wait).
    void setPollingPassWait(std::chrono::milliseconds wait) { work_.pollingPassWait = wait; }

    // The table row the current polling pass looks at (1..10), 0 on the pass that polls nothing.
    std::int32_t pollIndex = 0;

  private:
    void runLinkModeWork();
    void tellLinkMode(LinkMode mode);
    void ageReadingsUntilStopped();

    SharedState& state_;
    ActionTable actions_;
    LinkModeWork work_;
    std::thread thread_;
    std::thread ager_;
    std::mutex endMutex_;
    std::condition_variable ended_;
    bool finished_ = false;
    bool agerFinished_ = false;
    // Whether the last pass found the port lost.
    bool portLost_ = false;
};

}  // namespace qm4200
