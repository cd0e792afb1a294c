// The worker loop and the dispatch of the pending request.
#include "app/worker.h"

#include <algorithm>
#include <system_error>

#include "bus/port_watch.h"

namespace qm4200 {

Worker::Worker(SharedState& state, ActionTable actions, LinkModeWork work)
    : state_(state), actions_(std::move(actions)), work_(std::move(work)) {}

Worker::~Worker() {
    state_.requestStop();
    join();
}

bool Worker::start() {
    try {
        thread_ = std::thread([this] {
            workerMain();
            std::lock_guard lock(endMutex_);
            finished_ = true;
            ended_.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    if (!work_.ageReadings) {
        agerFinished_ = true;
        return true;
    }
    try {
        ager_ = std::thread([this] {
            ageReadingsUntilStopped();
            std::lock_guard lock(endMutex_);
            agerFinished_ = true;
            ended_.notify_all();
        });
    } catch (const std::system_error&) {
        // Without it the readings go stale only through the polls and the link mode.
        agerFinished_ = true;
    }
    return true;
}

bool Worker::stop(std::chrono::milliseconds limit) {
    state_.requestStop();
    if (!thread_.joinable() && !ager_.joinable()) return true;
    std::unique_lock lock(endMutex_);
    if (!ended_.wait_for(lock, limit, [this] { return finished_ && agerFinished_; })) return false;
    lock.unlock();
    join();
    return true;
}

void Worker::join() {
    if (thread_.joinable()) thread_.join();
    if (ager_.joinable()) ager_.join();
}

void Worker::ageReadingsUntilStopped() {
    // The waits are never longer than the freshness limit itself, and each
    // wake greys what has grown old, however the worker is held meanwhile.
    while (state_.running.isSet()) {
        const std::chrono::milliseconds next = work_.ageReadings();
        state_.running.sleepUnlessCleared(std::max(next, kShortestAgeingWait));
    }
}

int Worker::workerMain() {
    while (state_.running.isSet()) {
        runPass();
        const LinkMode mode = state_.linkMode();
        // Nothing to do in this mode: block instead of spinning until a request
        // is posted, the mode changes or the program stops.
        if (mode != LinkMode::Polling && (mode != LinkMode::Manager || !work_.managerPass)) {
            if (portLost_) {
                state_.waitForRequest(mode, kLostPortRetryWait);
            } else {
                state_.waitForRequest(mode);
            }
        }
    }
    return 0;
}

void Worker::runPass() {
    portLost_ = work_.watchPort && work_.watchPort();
    runPendingAction();
    runLinkModeWork();
    // A change made meanwhile (the port menu's "not connected" during the
    // polling pause) is told now: an idle worker waits next, maybe for long.
    tellLinkMode(state_.linkMode());
}

ActionOutcome Worker::runPendingAction() {
    const Request request = state_.pending.takeToRun();
    if (request.code == kNoRequest) return {};
    ActionOutcome outcome;
    if (request.code >= 0 && request.code < kActionCodes &&
        actions_[static_cast<std::size_t>(request.code)]) {
        outcome = actions_[static_cast<std::size_t>(request.code)](request);
    }
    // A request posted while the action ran stays in the slot: the next pass
    // takes it, unless the slot refused it.
    state_.pending.finished();
    return outcome;
}

void Worker::runLinkModeWork() {
    const LinkMode mode = state_.linkMode();
    tellLinkMode(mode);
    switch (mode) {
        case LinkMode::Polling:
            if (work_.clearModuleField) work_.clearModuleField();
            if (++pollIndex > kModuleRows) {
                pollIndex = 0;
            } else if (state_.directory.moduleAddress[static_cast<std::size_t>(pollIndex)].load() !=
                           0 &&
                       work_.pollRow) {
                work_.pollRow(pollIndex);
            }
            if (work_.clock != nullptr) {
                work_.clock->sleepFor(work_.pollingPassWait);
            } else {
                state_.running.sleepUnlessCleared(work_.pollingPassWait);
            }
            break;
        case LinkMode::Manager:
            if (work_.managerPass) work_.managerPass();
            break;
        default:
            break;
    }
}

void Worker::tellLinkMode(LinkMode mode) {
    if (work_.linkModeSeen) work_.linkModeSeen(mode);
}

}  // namespace qm4200
