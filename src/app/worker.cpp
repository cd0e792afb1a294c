// The worker loop and the dispatch of the pending request.
#include "app/worker.h"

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
    return true;
}

bool Worker::stop(std::chrono::milliseconds limit) {
    state_.requestStop();
    if (!thread_.joinable()) return true;
    std::unique_lock lock(endMutex_);
    if (!ended_.wait_for(lock, limit, [this] { return finished_; })) return false;
    lock.unlock();
    thread_.join();
    return true;
}

void Worker::join() {
    if (thread_.joinable()) thread_.join();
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
    const Request request = state_.pending.take();
    if (request.code == kNoRequest) return {};
    ActionOutcome outcome;
    if (request.code >= 0 && request.code < kActionCodes &&
        actions_[static_cast<std::size_t>(request.code)]) {
        outcome = actions_[static_cast<std::size_t>(request.code)](request);
    }
    // A request posted while the action ran is emptied unexecuted.
    state_.pending.take();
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
