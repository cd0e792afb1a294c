// The worker's dispatch of the request slot, its link-mode passes, its idle
// wait and its shutdown.
#include "app/worker.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/program_end.h"
#include "kit/memory/memory_kit.h"

namespace qm4200 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Call {
    int code;
    std::int32_t address;
    std::string text;
    std::string package = {};
    bool operator==(const Call&) const = default;
};

// Records every action run, with its code and address.
class ActionLog {
  public:
    // The hook `during` runs before the mutex is taken, so a test can block inside an action and
    // still read the log. A call is therefore recorded only once its hook has returned. The
    // actions keep a pointer to this log, which must outlive the worker using them; the tests
    // declare it first for that reason. Code 7 gets no action here.
    ActionTable table(std::function<void(int code)> during = {}) {
        ActionTable actions;
        for (int code : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10}) {
            actions[static_cast<std::size_t>(code)] = [this, code, during](const Request& request) {
                if (during) during(code);
                std::lock_guard lock(mutex_);
                calls_.push_back({code, request.address, request.text});
            };
        }
        return actions;
    }
    // Returns a copy made under the lock, so the test thread can examine it while the worker keeps
    // appending.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// Adds the user and system time of the whole process, all threads included, so a spinning worker
// shows up although the test thread sleeps. For example, 1 s and 250000 us give 1.25.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The predicate is tested before the deadline, so a condition that already holds passes at once.
// It may run many times, on the caller's thread, and must take whatever lock its data needs.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 2000ms) {
    const auto deadline = Clock::now() + limit;
    while (!predicate()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(Dispatch, OfTwoPostsOnlyTheLaterRunsWithItsAddress) {
    SharedState state;
    ActionLog log;
    // This worker is never started: runPendingAction runs on the test's own thread, so the order
    // of posts and passes is fixed.
    Worker worker(state, log.table(), {});

    // The slot holds a single request: the post of code 9 replaces this one before any pass has
    // taken it, so address 5 never reaches the log.
    state.post(0, 5);
    state.post(Request{9, kNoAddress, "53.5"});
    worker.runPendingAction();
    state.post(4, 17);
    worker.runPendingAction();
    state.postCode(42);  // a code nobody posts does nothing but is emptied
    worker.runPendingAction();

    EXPECT_EQ(log.calls(), (std::vector<Call>{{9, kNoAddress, "53.5"}, {4, 17, ""}}));
    EXPECT_TRUE(state.pending.empty());
}

TEST(Dispatch, EveryActionRunsWithTheAddressAndTextPostedWithItsCode) {
    // Each code is posted with an address and a text of its own (the search
    // with no address), as fast as possible from another thread, while the
    // worker takes them.
    const auto addressOf = [](int code) { return code == 10 ? kNoAddress : 100 + code; };
    SharedState state;
    ActionLog log;
    Worker worker(state, log.table(), {});
    ASSERT_TRUE(worker.start());

    // Most posts may be overwritten before the worker takes them, so the number of calls is not
    // predictable. The test asks only for at least one call, and that none mixes the fields of two
    // posts.
    constexpr int kPosts = 300000;
    std::thread handler([&] {
        for (int k = 0; k < kPosts; ++k) {
            // Cycles through the codes 0 to 5 and then 10: k = 5 gives 5, k = 6 gives 10, and k =
            // 7 starts again at 0.
            const int code = k % 7 == 6 ? 10 : k % 7;
            state.post(Request{code, addressOf(code), "text " + std::to_string(code)});
        }
    });
    handler.join();
    ASSERT_TRUE(eventually([&] { return state.pending.empty(); }));
    EXPECT_TRUE(worker.stop());

    const std::vector<Call> calls = log.calls();
    EXPECT_GT(calls.size(), 0u);
    for (const Call& call : calls) {
        // ASSERT rather than EXPECT, so that one mixed-up request ends the test instead of
        // reporting thousands of calls.
        ASSERT_EQ(call.address, addressOf(call.code)) << "code " << call.code;
        ASSERT_EQ(call.text, "text " + std::to_string(call.code));
    }
}

// A request posted while an action runs is kept for the next pass, or
// refused at once with the request running; it never vanishes when the
// action ends.
TEST(Dispatch, ARequestPostedDuringAnActionRunsAtTheNextPassOrIsRefused) {
    struct Case {
        const char* what;
        Request running;
        Request posted;
        PostResult result;
        std::vector<Call> calls;  // after the pass of the action and the next one
    };
    const Request search{kActionSearch};
    const Request upgradeAll = Request::upgradeAll("pkg.zip");
    const Case cases[] = {
        {"details chosen during a search: runs after it",
         search,
         {kActionDetails, 3},
         PostResult::Stored,
         {{kActionSearch, kNoAddress, ""}, {kActionDetails, 3, ""}}},
        {"Vset clicked during a search: runs after it with its text",
         search,
         {kActionVset, kNoAddress, "48"},
         PostResult::Stored,
         {{kActionSearch, kNoAddress, ""}, {kActionVset, kNoAddress, "48"}}},
        {"a second Search during a search: refused",
         search,
         search,
         PostResult::Refused,
         {{kActionSearch, kNoAddress, ""}}},
        {"a Search during details: runs after it",
         {kActionDetails, 3},
         search,
         PostResult::Stored,
         {{kActionDetails, 3, ""}, {kActionSearch, kNoAddress, ""}}},
        {"details during the upgrade of every module: refused",
         upgradeAll,
         {kActionDetails, 3},
         PostResult::Refused,
         {{kActionUpgradeAll, kNoAddress, "", "pkg.zip"}}},
        {"a Search during the upgrade of every module: refused",
         upgradeAll,
         search,
         PostResult::Refused,
         {{kActionUpgradeAll, kNoAddress, "", "pkg.zip"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SharedState state;
        std::vector<Call> calls;
        std::optional<Posted> posted;
        ActionTable actions;
        for (const std::int32_t code : {c.running.code, c.posted.code}) {
            actions[static_cast<std::size_t>(code)] = [&, code](const Request& request) {
                calls.push_back({code, request.address, request.text, request.packageName});
                // The user's click while the first action runs.
                if (!posted) posted = state.post(c.posted);
            };
        }
        Worker worker(state, actions, {});

        state.post(c.running);
        worker.runPass();
        ASSERT_TRUE(posted.has_value());
        EXPECT_EQ(posted->result, c.result);
        // A refusal names the request that made it.
        if (c.result == PostResult::Refused) {
            EXPECT_EQ(posted->other, c.running);
        }
        worker.runPass();

        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(state.pending.empty());
    }
}

// A request not yet taken that a later one replaces is named in the post's
// outcome, and told to the post notice with the one that replaced it;
// refusals are told the same way; a plain post is not told.
TEST(Dispatch, AReplacedOrRefusedPostIsToldWithTheRequestItConcerns) {
    SharedState state;
    std::vector<std::pair<Request, Posted>> told;
    state.setPostNotice([&](const Request& posted, const Posted& outcome) {
        told.push_back({posted, outcome});
    });
    ActionTable actions;
    actions[kActionSearch] = [&](const Request&) { state.postCode(kActionSearch); };
    Worker worker(state, actions, {});

    EXPECT_EQ(state.post(kActionDetails, 3), Posted{});
    EXPECT_EQ(state.post(kActionStatus, 6),
              (Posted{PostResult::Replaced, Request{kActionDetails, 3}}));
    worker.runPendingAction();
    state.postCode(kActionSearch);
    worker.runPendingAction();

    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].first, (Request{kActionStatus, 6}));
    EXPECT_EQ(told[0].second, (Posted{PostResult::Replaced, Request{kActionDetails, 3}}));
    EXPECT_EQ(told[1].first, Request{kActionSearch});
    EXPECT_EQ(told[1].second, (Posted{PostResult::Refused, Request{kActionSearch}}));
    // The search that finished no longer refuses one.
    EXPECT_EQ(state.postCode(kActionSearch), Posted{});
}

// The readings age on a thread of their own: while an action holds the
// worker for as long as it likes, they are aged again and again, each time
// after the wait the ageing asked for; the stop ends that wait at once.
TEST(Ageing, GoesOnWhileAnActionHoldsTheWorkerAndEndsWithTheStop) {
    SharedState state;
    std::atomic<int> ageings{0};
    std::promise<void> actionBegun;
    std::atomic<int> ageingsWhenBegun{-1};
    std::atomic<bool> releaseAction{false};
    ActionTable actions;
    actions[kActionUpgradeAll] = [&](const Request&) {
        ageingsWhenBegun = ageings.load();
        actionBegun.set_value();
        while (!releaseAction.load()) std::this_thread::sleep_for(1ms);
    };
    LinkModeWork work;
    std::atomic<std::chrono::milliseconds::rep> nextWait{1};
    work.ageReadings = [&] {
        ++ageings;
        return std::chrono::milliseconds(nextWait.load());
    };
    Worker worker(state, actions, work);
    ASSERT_TRUE(worker.start());
    state.post(Request::upgradeAll("pkg.zip"));
    actionBegun.get_future().wait();

    const int begun = ageingsWhenBegun.load();
    EXPECT_TRUE(eventually([&] { return ageings.load() >= begun + 3; }))
        << "the ageing waits for the action";
    releaseAction = true;

    // A wait far longer than the stop's limit: the stop ends it.
    nextWait = (10 * kShutdownWait).count();
    const int settled = ageings.load();
    ASSERT_TRUE(eventually([&] { return ageings.load() > settled; }));
    const auto begin = Clock::now();
    EXPECT_TRUE(worker.stop(kShutdownWait));
    EXPECT_LT(Clock::now() - begin, kShutdownWait / 2);
}

TEST(Dispatch, IdleWorkerCostsNoCpuAndStartsARequestAtOnce) {
    SharedState state;
    ActionLog log;
    // When the action began, taken on the worker, so that the test thread's
    // own delay in seeing it is left out.
    std::atomic<Clock::rep> began{0};
    Worker worker(state, log.table([&](int) { began = Clock::now().time_since_epoch().count(); }),
                  {});
    ASSERT_TRUE(worker.start());

    // The time spent idle is the measure; a busy machine only lengthens it.
    const double cpuBefore = processCpuSeconds();
    std::this_thread::sleep_for(500ms);
    const double idleCpu = processCpuSeconds() - cpuBefore;
    EXPECT_LT(idleCpu, 0.05) << "an idle worker must sleep, not spin";

    const auto posted = Clock::now();
    state.post(1, 9);
    ASSERT_TRUE(eventually([&] { return !log.calls().empty(); }));
    // Well under the half second a worker looking at the slot once a second
    // would take here, with room for a busy machine's delay in waking it.
    EXPECT_LT(Clock::time_point(Clock::duration(began.load())) - posted, 250ms);
    EXPECT_EQ(log.calls(), (std::vector<Call>{{1, 9, ""}}));
    EXPECT_TRUE(worker.stop());
}

TEST(Shutdown, ReturnsWithinTheLimitDuringALongAction) {
    SharedState state;
    ActionLog log;
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    Worker worker(state, log.table([&](int) {
        started.set_value();
        released.wait();
    }),
                  {});
    ASSERT_TRUE(worker.start());
    state.postCode(10);
    started.get_future().wait();

    const auto begin = Clock::now();
    EXPECT_FALSE(worker.stop());
    const auto waited = Clock::now() - begin;
    EXPECT_GE(waited, kShutdownWait);
    // Not twice the limit; the rest is room for a busy machine's delay in waking.
    EXPECT_LT(waited, 2 * kShutdownWait);

    release.set_value();
    worker.join();  // the action ends and the loop sees `running` cleared
    EXPECT_FALSE(state.running.isSet());
}

TEST(Shutdown, TheProgramEndsWithoutWaitingForAWorkerStuckPastTheLimit) {
    // The threadsafe style runs the test program afresh for the child process instead of only
    // forking, which matters because the statement below starts a thread. The exit codes tell the
    // failures apart: 3 means the worker did not start, 4 that endProgram returned.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An action that never ends: the program must end anyway, with exit code 0.
    EXPECT_EXIT(
        {
            SharedState state;
            std::promise<void> never;
            auto stuck = never.get_future().share();
            ActionTable actions;
            actions[kActionSearch] = [stuck](const Request&) { stuck.wait(); };
            Worker worker(state, actions, {});
            if (!worker.start()) std::exit(3);
            state.postCode(kActionSearch);
            while (!state.pending.empty()) std::this_thread::sleep_for(1ms);
            kit::MemoryKit kit;
            endProgram(worker, kit, 100ms);
            std::exit(4);  // not reached: endProgram ends the process
        },
        ::testing::ExitedWithCode(0), "");

    // The opposite case, in the test's own process: an idle worker stops in time, so endProgram
    // returns 0 to its caller instead of ending the process.
    SharedState state;
    Worker worker(state, {}, {});
    ASSERT_TRUE(worker.start());
    kit::MemoryKit kit;
    EXPECT_EQ(endProgram(worker, kit), 0);
}

// The stop reaches the worker in its wait: the idle wait has no end, and the
// polling pause is made far longer than the stop's limit, so a stop that
// waited for either to run out would not end within the limit. A worker that
// only woke now and then to look would take most of a second; the rest of the
// bound is room for a busy machine's delay in waking it.
TEST(Shutdown, WakesAnIdleOrPollingWorkerPromptly) {
    for (const LinkMode mode : {LinkMode::Idle, LinkMode::Polling}) {
        SCOPED_TRACE(static_cast<int>(mode));
        SharedState state;
        state.setLinkMode(mode);
        std::atomic<bool> passBegun{false};
        LinkModeWork work;
        // Told in every pass, right before the pause or the idle wait.
        work.linkModeSeen = [&](LinkMode) { passBegun = true; };
        work.pollingPassWait = 10 * kShutdownWait;
        Worker worker(state, {}, work);
        ASSERT_TRUE(worker.start());
        ASSERT_TRUE(eventually([&] { return passBegun.load(); }));
        const auto begin = Clock::now();
        EXPECT_TRUE(worker.stop(kShutdownWait));
        EXPECT_LT(Clock::now() - begin, kShutdownWait / 2);
    }
}

TEST(LinkModes, PollingVisitsRowsOneToTenThenRests) {
    SharedState state;
    state.setLinkMode(LinkMode::Polling);
    state.directory.moduleAddress[1] = 3;
    state.directory.moduleAddress[4] = 6;
    std::vector<int> polled;
    int fieldClears = 0;
    LinkModeWork work;
    work.clearModuleField = [&] { ++fieldClears; };
    work.pollRow = [&](int row) { polled.push_back(row); };
    // The passes run directly on this thread, so a zero wait keeps the twelve of them from really
    // pausing.
    work.pollingPassWait = 0ms;
    Worker worker(state, {}, work);

    std::vector<std::int32_t> indexes;
    for (int pass = 0; pass < 12; ++pass) {
        worker.runPass();
        indexes.push_back(worker.pollIndex);
    }

    // The index moves on before the row is polled: the first pass visits row 1, the tenth row 10,
    // the eleventh rests at 0 and the twelfth is back at row 1. Only rows 1 and 4 have an address,
    // hence the polls 1, 4, 1. The module field is cleared on every pass, the resting one
    // included.
    EXPECT_EQ(indexes, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 1}));
    EXPECT_EQ(polled, (std::vector<int>{1, 4, 1}));
    EXPECT_EQ(fieldClears, 12);
}

TEST(LinkModes, ManagerModeRunsTheManagerPassAndIdleDoesNothing) {
    SharedState state;
    int managerPasses = 0;
    int polls = 0;
    LinkModeWork work;
    work.managerPass = [&] { ++managerPasses; };
    work.pollRow = [&](int) { ++polls; };
    Worker worker(state, {}, work);
    // Row 1 has an address, so a polling pass would call pollRow; the zero polls below therefore
    // come from the link mode and not from an empty directory.
    state.directory.moduleAddress[1] = 3;

    worker.runPass();  // idle
    state.setLinkMode(LinkMode::Manager);
    worker.runPass();
    worker.runPass();

    EXPECT_EQ(managerPasses, 2);
    EXPECT_EQ(polls, 0);
    EXPECT_EQ(worker.pollIndex, 0);
}

// The link mode is told every pass, and a change made during a polling pass
// (the port menu's "not connected" while the pass pauses) is told before the
// worker settles into its idle wait, not at the next request.
TEST(LinkModes, AChangeDuringAPollingPassIsToldBeforeTheWorkerWaitsIdle) {
    SharedState state;
    state.setLinkMode(LinkMode::Polling);
    std::mutex mutex;
    std::vector<LinkMode> told;
    LinkModeWork work;
    work.linkModeSeen = [&](LinkMode mode) {
        std::lock_guard lock(mutex);
        told.push_back(mode);
    };
    work.pollingPassWait = 50ms;
    Worker worker(state, {}, work);
    // Empty until the worker has told a mode. An empty optional equals no mode, so the waits below
    // simply go on.
    const auto lastTold = [&] {
        std::lock_guard lock(mutex);
        return told.empty() ? std::optional<LinkMode>() : told.back();
    };
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(eventually([&] { return lastTold() == LinkMode::Polling; }));

    // Only the mode is changed and no request is posted, so nothing but the worker's own passes
    // can bring the new mode to linkModeSeen.
    state.setLinkMode(LinkMode::Idle);

    EXPECT_TRUE(eventually([&] { return lastTold() == LinkMode::Idle; }, 1000ms))
        << "the change waits for the next request";
    EXPECT_TRUE(worker.stop());
}

// An idle worker that found the port lost looks again about once a second,
// without a request, and goes back to its endless wait once the port is back.
TEST(LinkModes, IdleWorkerLooksAtALostPortAgainEverySecondUntilItIsBack) {
    SharedState state;
    std::atomic<int> looks{0};
    std::atomic<int> looksAtAWorkingPort{0};
    std::atomic<bool> portLost{true};
    LinkModeWork work;
    work.watchPort = [&] {
        ++looks;
        if (portLost.load()) return true;
        ++looksAtAWorkingPort;
        return false;
    };
    Worker worker(state, {}, work);
    ASSERT_TRUE(worker.start());

    ASSERT_TRUE(eventually([&] { return looks.load() >= 3; }, 5000ms))
        << "the idle worker waits for a request while the port is lost";
    EXPECT_LE(looks.load(), 4);
    portLost = false;
    ASSERT_TRUE(eventually([&] { return looksAtAWorkingPort.load() >= 1; }, 3000ms));
    // Then no look in more than two of the lost port's periods: the time is the
    // measure, and a busy machine could only make looks fewer.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(looksAtAWorkingPort.load(), 1) << "a working port keeps the idle worker waking";
    EXPECT_TRUE(worker.stop());
}

}  // namespace
}  // namespace qm4200
