// The state the window thread and the worker share: the module directory, the
// one-request slot through which handlers ask the worker to act, and the
// running flag. Handlers store a request and return at once; the worker takes
// it at the top of its next pass.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "bus/run_flag.h"
#include "core/module_directory.h"

namespace qm4200 {

constexpr std::int32_t kNoRequest = -1;
constexpr std::int32_t kNoAddress = -1;

// One request: the action code and the module address it acts on (or, for the
// manifest reading, the index of the chosen package).
struct Request {
    std::int32_t code = kNoRequest;
    std::int32_t address = kNoAddress;
    bool operator==(const Request&) const = default;
};

// A request as the one word the slot holds: the code in the low half, the
// address in the high half.
constexpr std::uint64_t packRequest(Request request) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(request.address)) << 32 |
           static_cast<std::uint32_t>(request.code);
}
constexpr Request unpackRequest(std::uint64_t word) {
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(word & 0xFFFFFFFFu)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(word >> 32))};
}

// The single request slot. Code and address travel as one 64-bit word: posted
// in one store and taken (and emptied) in one exchange, so the worker can never
// pair one request's code with another request's address.
class PendingAction {
  public:
    // Replaces any request not yet taken.
    void post(std::int32_t code, std::int32_t address = kNoAddress) {
        word_.store(packRequest({code, address}), std::memory_order_release);
    }
    // The request, leaving the slot empty.
    Request take() { return unpackRequest(word_.exchange(kEmpty, std::memory_order_acq_rel)); }
    // The request waiting, left in place.
    Request peek() const { return unpackRequest(word_.load(std::memory_order_acquire)); }
    bool empty() const { return peek().code == kNoRequest; }

  private:
    static constexpr std::uint64_t kEmpty = packRequest({kNoRequest, kNoAddress});

    std::atomic<std::uint64_t> word_{kEmpty};
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

class SharedState {
  public:
    ModuleDirectory directory;
    PendingAction pending;
    RunFlag running;
    // The manifest entry chosen with the upgrade panel's "target" button; -1 until then.
    std::atomic<std::int32_t> selectedTarget{-1};
    // Set by the worker while it carries out an upgrade step, so the panel
    // can refuse an order made meanwhile instead of storing it.
    std::atomic<bool> upgradeStepRunning{false};

    // A request that acts on one module (or names a package).
    void post(std::int32_t code, std::int32_t address);
    // A request that needs nothing but its code.
    void postCode(std::int32_t code);
    // Link mode changes from the window thread go through here so an idle worker notices.
    void setLinkMode(std::int32_t mode);
    // Clears `running` and wakes the worker from any wait.
    void requestStop();

    // The worker's wait with nothing to do in a link mode: until a request is
    // posted, the link mode changes or the program stops.
    void waitForRequest(std::int32_t whileLinkMode);
    // The same, ending after limit at the latest.
    void waitForRequest(std::int32_t whileLinkMode, std::chrono::milliseconds limit);

  private:
    void wake();
    bool somethingToDo(std::int32_t whileLinkMode) const;

    std::mutex wakeMutex_;
    std::condition_variable wakeUp_;
};

}  // namespace qm4200
