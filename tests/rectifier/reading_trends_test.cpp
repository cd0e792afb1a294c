// The trend rings: their fixed capacity, how they wrap, their gaps for
// readings without an answer, and their buckets' means; and the rings
// following the modules the search puts into the table's rows.
#include "rectifier/reading_trends.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "rectifier/module_table.h"

namespace qm4200 {
namespace {

using Mean = std::optional<double>;
// An empty optional is how both a poll without an answer and a bucket without any mean are
// written, so expected lists can mix gaps and numbers.
constexpr Mean kGap = std::nullopt;

struct Poll {
    std::int64_t at;
    // kGap here is a poll that was made but got no answer.
    Mean vout;
};

// A ring of four buckets of 5 s, fed these polls, seen at now.
struct RingCase {
    const char* what;
    std::vector<Poll> polls;
    // May lie before the newest poll: a case fed up to 100 and seen at 99 looks at the buckets 80
    // to 95.
    std::int64_t now;
    std::vector<Mean> expected;  // Vout, oldest bucket first
};

TEST(TrendRing, HoldsItsLastBucketsWithTheirMeansAndGaps) {
    // Buckets start at multiples of 5, so 100 to 104 share one. Late reading: 95 and 96 both fall
    // in bucket 95, whose mean becomes (1 + 3) / 2 = 2. Seen at 115, the four buckets are 100,
    // 105, 110 and 115, so the reading of 100 is now the oldest.
    const RingCase cases[] = {
        {"nothing added: every bucket a gap", {}, 100, {kGap, kGap, kGap, kGap}},
        {"readings in one bucket give their mean",
         {{100, 10}, {101, 12}, {104, 14}},
         104,
         {kGap, kGap, kGap, 12}},
        {"an unanswered poll is a gap, never a 0",
         {{90, 10}, {95, kGap}, {100, 12}},
         100,
         {kGap, 10, kGap, 12}},
        {"a bucket's mean leaves out its unanswered polls",
         {{100, 10}, {102, kGap}, {103, 20}},
         103,
         {kGap, kGap, kGap, 15}},
        {"a fifth bucket takes the place of the oldest",
         {{80, 1}, {85, 2}, {90, 3}, {95, 4}, {100, 5}},
         100,
         {2, 3, 4, 5}},
        {"while a fifth bucket fills, the four before it are all still held",
         {{80, 1}, {85, 2}, {90, 3}, {95, 4}, {100, 5}},
         99,
         {1, 2, 3, 4}},
        {"a sixth bucket reuses the oldest's place",
         {{80, 1}, {85, 2}, {90, 3}, {95, 4}, {100, 5}, {105, 6}},
         104,
         {2, 3, 4, 5}},
        {"time without polls is a gap, and reused buckets forget",
         {{80, 1}, {100, 5}},
         100,
         {kGap, kGap, kGap, 5}},
        {"seen later than its newest bucket, the older ones leave",
         {{95, 4}, {100, 5}},
         115,
         {5, kGap, kGap, kGap}},
        {"a late reading joins a bucket still held",
         {{95, 1}, {100, 5}, {96, 3}},
         100,
         {kGap, kGap, 2, 5}},
        {"a reading before the ring's reach starts it again",
         {{100, 5}, {50, 7}},
         50,
         {kGap, kGap, kGap, 7}},
    };
    for (const RingCase& c : cases) {
        SCOPED_TRACE(c.what);
        TrendRing ring(5, 4);
        // Iout and MaxTemp are answered in every poll, so a gap in the Vout points can come only
        // from Vout itself.
        for (const Poll& poll : c.polls) ring.add(poll.at, {poll.vout, 1.0, 2.0});
        const std::vector<TrendPoint> points = ring.points(TrendQuantity::Vout, c.now);
        // Four points are due even from an empty ring; stopping here keeps back() and front()
        // below off an empty vector.
        ASSERT_EQ(points.size(), 4u);
        std::vector<Mean> means;
        for (const TrendPoint& point : points) means.push_back(point.value);
        EXPECT_EQ(means, c.expected);
        // Integer division rounds down to the bucket's start: 104 / 5 * 5 = 100.
        EXPECT_EQ(points.back().at, c.now / 5 * 5) << "the newest bucket holds now";
        // Four buckets are three steps of 5 s apart from first to last.
        EXPECT_EQ(points.front().at, points.back().at - 15);
    }
    // The last case above looks only at 35 to 50. Looking at 100 again shows whether the 5.0
    // stored before the restart was really dropped.
    TrendRing restarted(5, 4);
    restarted.add(100, {5.0, 1.0, 2.0});
    restarted.add(50, {7.0, 1.0, 2.0});
    EXPECT_EQ(restarted.points(TrendQuantity::Vout, 100).back().value, kGap)
        << "the bucket from before the clock went back is gone";
}

// An hour at one point per 5 s, whatever the time polled: days of readings
// every second keep 720 buckets and give 720 points.
TEST(TrendRing, AnHourOfBucketsNoMoreAfterDays) {
    TrendRing ring;
    EXPECT_EQ(ring.capacity(), 720u);
    EXPECT_EQ(ring.bucketSeconds(), 5);
    const std::int64_t start = 1'700'000'000;
    // 172,800 polls fill 34,560 buckets, which takes the ring round 48 times.
    for (std::int64_t at = start; at < start + 2 * 24 * 3600; ++at) {
        // Iout is answered on even seconds only. Each bucket of five seconds still holds two or
        // three answers, so its mean is 10 and not a gap.
        ring.add(at, {48.0, at % 2 == 0 ? Mean(10.0) : kGap, kGap});
    }
    const std::int64_t now = start + 2 * 24 * 3600 - 1;
    EXPECT_EQ(ring.capacity(), 720u);
    const auto vout = ring.points(TrendQuantity::Vout, now);
    const auto iout = ring.points(TrendQuantity::Iout, now);
    const auto temp = ring.points(TrendQuantity::MaxTemp, now);
    ASSERT_EQ(vout.size(), 720u);
    // The oldest bucket starts 719 * 5 = 3595 s before the newest one, and now lies now % 5 = 4 s
    // into the newest, which makes 3599.
    EXPECT_EQ(now - vout.front().at, 3600 - 5 + now % 5);
    for (std::size_t k = 0; k < vout.size(); ++k) {
        EXPECT_EQ(vout[k].value, 48.0);
        EXPECT_EQ(iout[k].value, 10.0) << "each quantity's gaps are its own";
        EXPECT_EQ(temp[k].value, kGap);
    }
}

// Takes Vout raw, in hundredths: 4800 stands for 48.0. Iout is left unanswered and MaxTemp is
// fixed at 42, so one poll covers both a gap and a value.
PolledReadings poll(int row, int address, std::int64_t at, std::optional<std::int32_t> vout) {
    PolledReadings readings;
    readings.row = row;
    readings.address = address;
    readings.readAt = at;
    readings.vout = {vout, 100};
    readings.iout = {std::nullopt, 10};
    readings.maxTemp = {42, 1};
    return readings;
}

TEST(ReadingTrends, EachRowsRingFollowsTheModuleInIt) {
    ModuleTable table;
    // The events are called by hand below, not raised through the table.
    ReadingTrends trends{table};
    trends.moduleFound(1, 5);
    trends.polled(poll(1, 5, 1000, 4800));
    trends.polled(poll(1, 5, 1001, std::nullopt));
    // A reference, so the checks after each later event see the row as that event left it.
    const auto& row = trends.rows()[1];
    EXPECT_EQ(row.address, 5);
    // 1000 and 1001 share a bucket, and the unanswered second poll leaves its mean at 48.0.
    EXPECT_EQ(row.ring.points(TrendQuantity::Vout, 1001).back().value, 48.0);
    EXPECT_EQ(row.ring.points(TrendQuantity::Iout, 1001).back().value, kGap);
    EXPECT_EQ(row.ring.points(TrendQuantity::MaxTemp, 1001).back().value, 42.0);
    EXPECT_EQ(trends.newest(), 1001);

    trends.moduleFound(1, 5);
    EXPECT_FALSE(row.ring.empty()) << "the same module found again keeps its trend";
    trends.moduleFound(1, 7);
    EXPECT_TRUE(row.ring.empty()) << "another module starts afresh";
    // Fills the ring again, so that finding it empty after rowEmptied proves something.
    trends.polled(poll(1, 7, 1010, 4700));
    trends.rowEmptied(1);
    EXPECT_EQ(row.address, 0);
    EXPECT_TRUE(row.ring.empty());
    // Rows run from 1 to 10, so 11 and 0 lie just outside. Had either poll been taken, newest()
    // would be 1020.
    trends.polled(poll(11, 3, 1020, 4700));
    trends.polled(poll(0, 3, 1020, 4700));
    EXPECT_EQ(trends.newest(), 1010) << "rows outside the table are ignored";
}

}  // namespace
}  // namespace qm4200
