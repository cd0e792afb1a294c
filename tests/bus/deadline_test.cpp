// What is left of a deadline at a given moment: rounded up so that a wait
// given it never ends before the deadline, and nothing once it has passed.
#include "bus/deadline.h"

#include <gtest/gtest.h>

namespace qm4200 {
namespace {

using namespace std::chrono_literals;
using Clock = Deadline::Clock;

// An arbitrary moment, so no case depends on the clock.
const Clock::time_point kAt = Clock::time_point(1h);

TEST(Deadline, WhatIsLeftIsRoundedUpToWholeMillisecondsAndNothingOncePassed) {
    const struct {
        const char* name;
        Clock::duration before;  // how long before the deadline "now" is
        std::chrono::milliseconds left;
        bool passed;
    } cases[] = {
        {"a whole wait ahead", 50ms, 50ms, false},
        {"whole milliseconds", 3ms, 3ms, false},
        {"a part over whole milliseconds", 2ms + 200us, 3ms, false},
        {"under one millisecond", 999us, 1ms, false},
        {"one tick", Clock::duration(1), 1ms, false},
        {"at the deadline", 0ms, 0ms, true},
        {"a tick past", -Clock::duration(1), 0ms, true},
        {"long past", -5s, 0ms, true},
    };
    const Deadline deadline(kAt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Clock::time_point now = kAt - c.before;
        EXPECT_EQ(deadline.left(now), c.left);
        EXPECT_EQ(deadline.passed(now), c.passed);
        // A wait of what is left never ends before the deadline.
        if (!c.passed) {
            EXPECT_GE(now + deadline.left(now), kAt);
        }
    }
}

TEST(Deadline, AfterAWaitLeavesThatWaitAndEndsWhenItHasGoneBy) {
    const Deadline deadline = Deadline::after(50ms, kAt);
    EXPECT_EQ(deadline.at(), kAt + 50ms);
    EXPECT_EQ(deadline.left(kAt), 50ms);
    EXPECT_EQ(deadline.left(kAt + 49ms + 1us), 1ms);
    EXPECT_FALSE(deadline.passed(kAt + 49ms + 999us));
    EXPECT_TRUE(deadline.passed(kAt + 50ms));
}

}  // namespace
}  // namespace qm4200
