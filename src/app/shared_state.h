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

#include "rectifier/module_directory.h"

namespace qm4200 {

constexpr std::int32_t kNoRequest = -1;
constexpr std::int32_t kNoAddress = -1;

// The single request slot. `code` publishes the request: it is stored last
// (release) and read first (acquire), so the worker sees the address or the
// package stored before it.
struct PendingAction {
    std::atomic<std::int32_t> code{kNoRequest};
    std::atomic<std::int32_t> address{kNoAddress};
};

class SharedState {
  public:
    ModuleDirectory directory;
    PendingAction pending;
    std::atomic<std::int32_t> running{1};

    // A request that acts on one module: the address first, then the code.
    void post(std::int32_t code, std::int32_t address);
    // A request that needs nothing but its code.
    void postCode(std::int32_t code);
    // Link mode changes from the window thread go through here so an idle worker notices.
    void setLinkMode(std::int32_t mode);
    // Clears `running` and wakes the worker from any wait.
    void requestStop();

    // The worker's waits: with nothing to do in a link mode, until a request is
    // posted, the link mode changes or the program stops; between polling
    // passes, for the given time unless the program stops.
    void waitForRequest(std::int32_t whileLinkMode);
    void pauseUnlessStopped(std::chrono::milliseconds wait);

  private:
    void wake();

    std::mutex wakeMutex_;
    std::condition_variable wakeUp_;
};

}  // namespace qm4200
