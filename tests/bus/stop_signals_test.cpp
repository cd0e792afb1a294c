// The stop signals: a signal sent to this process ends a wait at once, runs
// the stop once however many come, and is the default action again after.
#include "bus/stop_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace qm4200 {
namespace {

using std::chrono::milliseconds;

// Far beyond what a signal to this process takes: a failsafe, not a pause.
constexpr milliseconds kFailsafe{30000};

bool readable(int fd, milliseconds wait) {
    pollfd watched{fd, POLLIN, 0};
    return poll(&watched, 1, static_cast<int>(wait.count())) == 1 &&
           (watched.revents & POLLIN) != 0;
}

void (*currentHandler(int signal))(int) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

class StopSignalsTest : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalsTest, ASignalEndsTheWaitAndRunsTheStopOnce) {
    const int signal = GetParam();
    std::atomic<int> stops{0};
    {
        StopSignals stopSignals([&stops] { ++stops; });
        ASSERT_TRUE(stopSignals.installed());
        EXPECT_FALSE(stopSignals.caught());
        EXPECT_FALSE(stopSignals.waitFor(milliseconds(0)));
        EXPECT_FALSE(readable(stopSignals.stopDescriptor(), milliseconds(0)));
        EXPECT_NE(currentHandler(signal), SIG_DFL);

        ASSERT_EQ(kill(getpid(), signal), 0);
        EXPECT_TRUE(stopSignals.waitFor(kFailsafe));
        EXPECT_TRUE(stopSignals.caught());
        EXPECT_TRUE(readable(stopSignals.stopDescriptor(), kFailsafe));
        EXPECT_EQ(stops.load(), 1);
        // A signal to this process is handled before kill returns, so the
        // watcher reads this second one before the end that the destructor
        // sends after it.
        ASSERT_EQ(kill(getpid(), signal), 0);
        EXPECT_TRUE(readable(stopSignals.stopDescriptor(), milliseconds(0))) << "and stays so";
    }
    EXPECT_EQ(stops.load(), 1) << "later signals run nothing";
    EXPECT_EQ(currentHandler(signal), SIG_DFL) << "the default action is given back";
}

INSTANTIATE_TEST_SUITE_P(EachStopSignal, StopSignalsTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP));

TEST(StopSignals, OneInstanceAtATimeTakesTheSignals) {
    std::atomic<int> firstStops{0};
    std::atomic<int> secondStops{0};
    StopSignals first([&firstStops] { ++firstStops; });
    ASSERT_TRUE(first.installed());
    {
        StopSignals second([&secondStops] { ++secondStops; });
        EXPECT_FALSE(second.installed());
        EXPECT_EQ(second.stopDescriptor(), -1);
        ASSERT_EQ(kill(getpid(), SIGTERM), 0);
        EXPECT_TRUE(first.waitFor(kFailsafe));
    }
    EXPECT_EQ(firstStops.load(), 1);
    EXPECT_EQ(secondStops.load(), 0);
    EXPECT_NE(currentHandler(SIGTERM), SIG_DFL)
        << "the second one's end leaves the first's signals";
}

TEST(StopSignals, AnotherCanTakeTheSignalsOnceTheFirstIsGone) {
    { const StopSignals first; }
    std::atomic<int> stops{0};
    StopSignals again([&stops] { ++stops; });
    ASSERT_TRUE(again.installed());
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    EXPECT_TRUE(again.waitFor(kFailsafe));
    EXPECT_EQ(stops.load(), 1);
}

}  // namespace
}  // namespace qm4200
