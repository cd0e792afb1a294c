// The request slot's publication and the worker's waits.
#include "app/shared_state.h"

namespace qm4200 {

void SharedState::post(std::int32_t code, std::int32_t address) {
    pending.address.store(address, std::memory_order_relaxed);
    pending.code.store(code, std::memory_order_release);
    wake();
}

void SharedState::postCode(std::int32_t code) {
    pending.code.store(code, std::memory_order_release);
    wake();
}

void SharedState::setLinkMode(std::int32_t mode) {
    directory.linkMode.store(mode);
    wake();
}

void SharedState::requestStop() {
    running.store(0);
    wake();
}

void SharedState::wake() {
    // Taking the mutex orders this wake-up after the worker's check of its
    // condition, so a request posted just before the worker waits is not missed.
    { std::lock_guard lock(wakeMutex_); }
    wakeUp_.notify_all();
}

void SharedState::waitForRequest(std::int32_t whileLinkMode) {
    std::unique_lock lock(wakeMutex_);
    wakeUp_.wait(lock, [this, whileLinkMode] {
        return running.load() == 0 || pending.code.load(std::memory_order_acquire) != kNoRequest ||
               directory.linkMode.load() != whileLinkMode;
    });
}

void SharedState::pauseUnlessStopped(std::chrono::milliseconds wait) {
    std::unique_lock lock(wakeMutex_);
    wakeUp_.wait_for(lock, wait, [this] { return running.load() == 0; });
}

}  // namespace qm4200
