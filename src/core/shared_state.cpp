// The request slot's publication, what it refuses, and the worker's idle wait.
#include "core/shared_state.h"

#include "core/action_codes.h"

namespace qm4200 {

bool refusedWhileRunning(const Request& running, const Request& posted) {
    if (running.code == kActionUpgradeAll) return true;
    return running.code == kActionSearch && posted.code == kActionSearch;
}

Posted SharedState::post(std::int32_t code, std::int32_t address) {
    return post(Request{code, address});
}

Posted SharedState::postCode(std::int32_t code) {
    return post(Request{code, kNoAddress});
}

Posted SharedState::post(Request request) {
    const Request posted = postNotice_ ? request : Request{};
    Posted outcome = pending.post(std::move(request));
    if (outcome.result != PostResult::Refused) wake();
    if (outcome.result != PostResult::Stored && postNotice_) postNotice_(posted, outcome);
    return outcome;
}

void SharedState::setLinkMode(LinkMode mode) {
    // An upgrade order was made for the bus as it was: carried out after a
    // change, it would start a step nobody asked for then.
    if (linkMode_.exchange(mode) != mode) directory.pendingUpgrade.store(UpgradeCommand::None);
    wake();
}

void SharedState::requestStop() {
    running.clear();
    wake();
}

void SharedState::wake() {
    // Taking the mutex orders this wake-up after the worker's check of its
    // condition, so a request posted just before the worker waits is not missed.
    { std::lock_guard lock(wakeMutex_); }
    wakeUp_.notify_all();
}

void SharedState::waitForRequest(LinkMode whileLinkMode) {
    std::unique_lock lock(wakeMutex_);
    wakeUp_.wait(lock, [this, whileLinkMode] { return somethingToDo(whileLinkMode); });
}

void SharedState::waitForRequest(LinkMode whileLinkMode, std::chrono::milliseconds limit) {
    std::unique_lock lock(wakeMutex_);
    wakeUp_.wait_for(lock, limit, [this, whileLinkMode] { return somethingToDo(whileLinkMode); });
}

bool SharedState::somethingToDo(LinkMode whileLinkMode) const {
    return !running.isSet() || !pending.empty() || linkMode_.load() != whileLinkMode;
}

}  // namespace qm4200
