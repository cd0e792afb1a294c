// The hand-off to the window thread on its own, with a wake that counts: the
// quit the Win32 loop relies on, which the contract suite reaches only on that
// backend, under Wine. After quit() nothing more queued is run and no wake is
// sent (a worker calling in a loop would otherwise keep the window system's
// quit message from being reached), and endLoop() releases the callers still
// waiting with their calls unrun.
#include "kit/window_thread_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace qm4200::kit {
namespace {

using namespace std::chrono_literals;

TEST(WindowThreadCalls, AfterQuitNothingQueuedRunsNorWakesAndTheEndReleasesTheCallers) {
    std::atomic<int> wakes{0};
    WindowThreadCalls calls([&] { ++wakes; });
    bool ranBefore = false;
    bool ranAfter = false;
    calls.enqueue([&] { ranBefore = true; });
    calls.enqueue([&] { calls.quit(); });
    calls.enqueue([&] { ranAfter = true; });
    EXPECT_EQ(wakes, 3);
    calls.runQueued();
    EXPECT_TRUE(ranBefore);
    EXPECT_FALSE(ranAfter);
    EXPECT_TRUE(calls.quitting());

    std::atomic<bool> workerRan{false};
    std::atomic<bool> calling{false};
    auto carried = std::async(std::launch::async, [&] {
        calling = true;
        return calls.carryOut([&] { workerRan = true; });
    });
    // Given time to return once it has been called: a busy machine can only
    // make a call that does not wait return later.
    while (!calling) std::this_thread::yield();
    EXPECT_EQ(carried.wait_for(100ms), std::future_status::timeout) << "the call did not wait";
    calls.runQueued();
    EXPECT_EQ(carried.wait_for(0ms), std::future_status::timeout) << "the call did not wait";
    calls.endLoop();

    // Long enough for a busy machine, short of a hung test.
    ASSERT_EQ(carried.wait_for(10s), std::future_status::ready) << "the caller was not released";
    EXPECT_FALSE(carried.get());
    EXPECT_FALSE(workerRan);
    EXPECT_FALSE(ranAfter);
    EXPECT_EQ(wakes, 3);
    EXPECT_FALSE(calls.enqueue([&] { ranAfter = true; }));
    EXPECT_FALSE(calls.carryOut([&] { ranAfter = true; }));
    EXPECT_FALSE(calls.windowThreadCall());
    EXPECT_FALSE(ranAfter);
}

}  // namespace
}  // namespace qm4200::kit
