// The per-address health: counted by the Modbus master as it judges each
// reply on a scripted port, and the table's own figures (counts, histogram
// buckets, median and 99th percentile of the latest response times).
#include "bus/bus_health.h"

#include <gtest/gtest.h>

#include "bus/modbus_master.h"
#include "support/fake_serial_port.h"
#include "support/frames.h"

namespace qm4200 {
namespace {

using std::chrono::milliseconds;
using testing::Bytes;
using testing::FakeSerialPort;
using testing::withCrc;

// A fixed moment, so the stamps can be compared exactly: 1798718400 is a whole number of days plus
// 43200 seconds, which is 12:00 UTC.
const std::chrono::system_clock::time_point kNoon{std::chrono::seconds(1798718400)};

TEST(ModbusMasterHealth, EachReplyIsCountedForTheAddressAskedByHowItEnded) {
    FakeSerialPort port;
    CapturingConsole console;
    ModbusMaster master{port, console};
    // The master's wait before it reads a reply goes to a function that returns at once, so eight
    // transactions cost no real time.
    master.setPause([](milliseconds) {});
    std::array<std::int32_t, 4> values{};

    const std::vector<Bytes> replies = {
        withCrc({0x05, 0x03, 0x02, 0x00, 0x2A}),              // okay
        {},                                                   // silence
        {0x05, 0x03, 0x02, 0x00, 0x2A, 0x00, 0x00},           // bad CRC
        withCrc({0x05, 0x83, 0x02}),                          // exception
        withCrc({0x06, 0x03, 0x02, 0x00, 0x2A}),              // another address
        withCrc({0x05, 0x04, 0x02, 0x00, 0x2A}),              // another function
        withCrc({0x05, 0x03, 0x04, 0x00, 0x2A, 0x00, 0x01}),  // the wrong length
        withCrc({0x05, 0x03, 0x02, 0x00, 0x2B}),              // okay
    };
    for (const Bytes& reply : replies) {
        port.scriptReply(reply);
        // Each read asks address 5 for one register. The reply with byte count 4 is therefore a
        // well-formed frame with a good CRC, refused only because it carries two registers.
        master.mb_read_reg(5, 19, 1, values.data());
    }
    // A broadcast waits for no reply: it says nothing of any module.
    master.mb_write_reg(0, 301, 5350);

    const HealthFigures figures = master.health().figures(5);
    EXPECT_EQ(figures.transactions, 8u);
    EXPECT_EQ(figures.okay, 2u);
    EXPECT_EQ(figures.noReply, 1u);
    EXPECT_EQ(figures.badCrc, 1u);
    // The exception and the three replies with a good CRC but the wrong address, function or
    // length. With 2 okay, 1 silent and 1 bad CRC they make up the 8 transactions.
    EXPECT_EQ(figures.badReply, 4u);
    // Only presence is checked, as the test does not set the moment the master records; the next
    // test pins the value.
    EXPECT_TRUE(figures.lastAnswerMs.has_value());
    EXPECT_EQ(master.health().figures(6), HealthFigures{}) << "a reply from 6 counts for 5";
    EXPECT_EQ(master.health().figures(0), HealthFigures{});
}

TEST(BusHealth, CountsBucketsAndTheLastAnswer) {
    BusHealth health;
    health.record(3, TransactionEnd::Okay, milliseconds(71), kNoon);
    health.record(3, TransactionEnd::NoReply, milliseconds(75), kNoon + std::chrono::seconds(1));
    health.record(3, TransactionEnd::BadCrc, milliseconds(76), kNoon + std::chrono::seconds(2));
    health.record(3, TransactionEnd::Okay, milliseconds(9000), kNoon + std::chrono::seconds(3));
    health.record(248, TransactionEnd::Okay, milliseconds(1), kNoon);  // no such address
    health.record(-1, TransactionEnd::Okay, milliseconds(1), kNoon);

    const HealthFigures f = health.figures(3);
    EXPECT_EQ(f.transactions, 4u);
    EXPECT_EQ(f.okay, 2u);
    EXPECT_EQ(f.noReply, 1u);
    EXPECT_EQ(f.badCrc, 1u);
    EXPECT_EQ(f.badReply, 0u);
    // Bounds are inclusive: 71 and 75 fall in "75", 76 in "100", 9000 beyond the last.
    std::array<std::uint64_t, kResponseBucketsMs.size() + 1> buckets{};
    // The indexes are positions in kResponseBucketsMs, so a bound inserted before 100 shifts them.
    // The one extra element at the end takes times above the last bound.
    buckets[2] = 2;
    buckets[3] = 1;
    buckets[kResponseBucketsMs.size()] = 1;
    EXPECT_EQ(f.buckets, buckets);
    // Failed transactions add their time too: 9222 ms in all, not just the 9071 of the two okay
    // ones.
    EXPECT_EQ(f.totalResponseMs, 71u + 75u + 76u + 9000u);
    // Milliseconds since the epoch: kNoon plus the 3 seconds of the last record.
    EXPECT_EQ(f.lastAnswerMs, 1798718403000);
    EXPECT_EQ(health.figures(248), HealthFigures{});
    EXPECT_EQ(health.figures(4), HealthFigures{});
}

struct QuantileCase {
    // Becomes part of the generated test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<int> times;
    std::int64_t median;
    std::int64_t p99;
};

class ResponseQuantiles : public ::testing::TestWithParam<QuantileCase> {};

TEST_P(ResponseQuantiles, AreTheNearestRankOfTheLatestTimes) {
    BusHealth health;
    for (const int ms : GetParam().times) {
        // Every record carries the same moment, so the order of the calls alone decides which
        // times are the latest.
        health.record(7, TransactionEnd::Okay, milliseconds(ms), kNoon);
    }
    const HealthFigures f = health.figures(7);
    EXPECT_EQ(f.medianMs, GetParam().median);
    EXPECT_EQ(f.p99Ms, GetParam().p99);
}

// In sorted order the 99th percentile of 100 times is the 99th, still 70; the single 900 is the
// 100th and does not show.
std::vector<int> hundredThenSlow() {
    std::vector<int> times(99, 70);
    times.push_back(900);
    return times;
}

// 200 transactions, 100 of 500 ms then 100 of 70 ms: the latest 128 hold 28 of 500 ms.
std::vector<int> oldSlowOnesLeaveTheRing() {
    std::vector<int> times(100, 500);
    times.insert(times.end(), 100, 70);
    return times;
}

// The rank is the share times the count, rounded up. Two times give ranks 1 and 2, hence 70 and
// 90; five give 3 and 5, hence 73 and 300. In the last case 128 times give ranks 64 and 127: the
// first falls among the 100 of 70 ms, the second among the 28 of 500 ms.
INSTANTIATE_TEST_SUITE_P(
    Rings, ResponseQuantiles,
    ::testing::Values(QuantileCase{"One", {80}, 80, 80}, QuantileCase{"Two", {90, 70}, 70, 90},
                      QuantileCase{"OddCount", {75, 71, 300, 72, 73}, 73, 300},
                      QuantileCase{"OneSlowInAHundred", hundredThenSlow(), 70, 70},
                      QuantileCase{"OnlyTheLatestCount", oldSlowOnesLeaveTheRing(), 70, 500}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a record the figures are empty optionals, not 0, which could be taken for a measured
// time.
TEST(BusHealth, NoTimesBeforeTheFirstTransaction) {
    const HealthFigures f = BusHealth{}.figures(1);
    EXPECT_FALSE(f.medianMs);
    EXPECT_FALSE(f.p99Ms);
    EXPECT_FALSE(f.lastAnswerMs);
}

}  // namespace
}  // namespace qm4200
