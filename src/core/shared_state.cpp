// The request slot's publication and the worker's idle wait.
#include "core/shared_state.h"

namespace qm4200 {

void SharedState::post(std::int32_t code, std::int32_t address) {
    post(Request{code, address});
}

void SharedState::postCode(std::int32_t code) {
    post(Request{code, kNoAddress});
}

void SharedState::post(Request request) {
    pending.post(std::move(request));
    wake();
}

void SharedState::setLinkMode(LinkMode mode) {
    linkMode_.store(mode);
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
