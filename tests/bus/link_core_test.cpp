// The link core: gathering a reply until the line is silent, on the scripted
// port's virtual clock; the trace's hex text; the system clock's stop; and the
// scripted port's view of requests, which the protocol tests rely on.
#include "bus/link_core.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "bus/modbus_master.h"
#include "support/fake_serial_port.h"
#include "support/frames.h"

namespace qm4200 {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::FakeSerialPort;
using testing::ReplyPart;

// Gives n bytes counting up from `first`, so count(4, 3) is 4, 5, 6. Different values let a test
// see which bytes were lost or moved.
Bytes count(std::uint8_t first, std::size_t n) {
    Bytes bytes(n);
    for (std::size_t k = 0; k < n; ++k) bytes[k] = static_cast<std::uint8_t>(first + k);
    return bytes;
}

// One scripted reply and what gathering it must give: `stored` bytes in the buffer, `left` bytes
// still unread at the port, and `took` as virtual time from the request to the return. In each
// row, stored and left add up to the bytes scripted.
struct GatherCase {
    const char* name;
    std::vector<ReplyPart> parts;
    std::size_t capacity;
    std::size_t stored;
    std::size_t left;
    std::chrono::milliseconds took;
};

// GoogleTest finds this overload by the type's namespace and prints the name in place of the raw
// members.
void PrintTo(const GatherCase& c, std::ostream* out) {
    *out << c.name;
}

// A part's delay counts from the part before it, or from the request for the first one. A gap of
// 49 ms is bridged and followed by 50 ms of silence, 99 ms in all; a gap of 51 ms ends the reply
// after 50 ms and leaves the second part unread.
const std::vector<GatherCase> kGathers = {
    {"Silence", {}, 10, 0, 0, 50ms},
    {"OneBurstThenSilence", {{count(1, 5)}}, 10, 5, 0, 50ms},
    {"GapUnderFiftyJoins", {{count(1, 3)}, {count(4, 3), 49ms}}, 10, 6, 0, 99ms},
    {"GapOverFiftyEnds", {{count(1, 3)}, {count(4, 3), 51ms}}, 10, 3, 3, 50ms},
    {"LateFirstByteIsWaitedFor", {{count(1, 3), 30ms}}, 10, 3, 0, 80ms},
    {"FirstByteAfterTheTimeOutIsMissed", {{count(1, 3), 70ms}}, 10, 0, 3, 50ms},
    // A full buffer ends the reply at once; the rest stays for the next one.
    {"FullBufferEndsWithoutAnotherRead", {{count(1, 10)}}, 4, 4, 6, 0ms},
};

class Gathering : public ::testing::TestWithParam<GatherCase> {};

TEST_P(Gathering, UntilSilenceOrAFullBuffer) {
    const GatherCase& c = GetParam();
    FakeSerialPort port;
    port.scriptTimedReply(c.parts);
    port.put_byte(0x01);
    const auto start = port.clock().now();
    // Four guard bytes follow the capacity handed to gatherReply. The last loop checks that they
    // still hold 0xEE, a value no scripted part contains.
    std::vector<std::uint8_t> storage(c.capacity + 4, 0xEE);

    const std::size_t stored = gatherReply(port, std::span(storage).first(c.capacity));

    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(port.pendingInput(), c.left);
    EXPECT_EQ(port.clock().now() - start, c.took);
    Bytes expected;
    for (const ReplyPart& part : c.parts)
        expected.insert(expected.end(), part.bytes.begin(), part.bytes.end());
    // The parts are joined and cut to the stored count: for the full buffer, ten bytes become 1,
    // 2, 3, 4.
    expected.resize(c.stored);
    EXPECT_EQ(Bytes(storage.begin(), storage.begin() + c.stored), expected);
    for (std::size_t k = c.capacity; k < storage.size(); ++k) EXPECT_EQ(storage[k], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(Replies, Gathering, ::testing::ValuesIn(kGathers),
                         [](const auto& info) { return std::string(info.param.name); });

// The fast link's gathering, with the Modbus frame check and the 20 ms wait
// before reading that it skips.
const Bytes kWhole = testing::withCrc({0x01, 0x03, 0x02, 0x00, 0x2A});
const Bytes kBadCrc = {0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9C};
const Bytes kTail = {0x11, 0x22, 0x33};

Bytes joined(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const std::vector<GatherCase> kFrameGathers = {
    {"WholeFrameEndsAtItsLastByte", {{kWhole}}, 20, 7, 0, 0ms},
    {"FrameInPartsEndsAtItsLastByte",
     {{Bytes(kWhole.begin(), kWhole.begin() + 3)}, {Bytes(kWhole.begin() + 3, kWhole.end()), 12ms}},
     20,
     7,
     0,
     12ms},
    // The skipped 20 ms are added to the first byte's time-out.
    {"SilentDeviceGetsTheSkippedWaitToo", {}, 20, 0, 0, 70ms},
    {"LateFirstByteWithinTheSkippedWait", {{kWhole, 65ms}}, 20, 7, 0, 70ms},
    {"FirstByteAfterTheSkippedWaitIsMissed", {{kWhole, 71ms}}, 20, 0, 7, 70ms},
    {"BadCrcWaitsForSilence", {{kBadCrc}}, 20, 7, 0, 50ms},
    {"TailPastTheEndWaitsForSilence", {{joined(kWhole, kTail)}}, 20, 10, 0, 50ms},
    {"TailStillComingWaitsForSilence", {{joined(kWhole, kTail)}, {kTail, 30ms}}, 20, 13, 0, 80ms},
    // Not yet there when the frame was whole: left for the drain before the next request.
    {"TailAfterAGapStaysOnTheLine", {{kWhole}, {kTail, 5ms}}, 20, 7, 3, 0ms},
    {"UnknownFunctionWaitsForSilence",
     {{testing::withCrc({0x01, 0x04, 0x02, 0x00, 0x2A})}},
     20,
     7,
     0,
     50ms},
    {"FullBufferEndsWithoutAnotherRead", {{kWhole}}, 4, 4, 3, 0ms},
};

class FrameGathering : public ::testing::TestWithParam<GatherCase> {};

TEST_P(FrameGathering, EndsWithAWholeFrameOrFallsBackToSilence) {
    const GatherCase& c = GetParam();
    FakeSerialPort port;
    port.scriptTimedReply(c.parts);
    port.put_byte(0x01);
    const auto start = port.clock().now();
    std::vector<std::uint8_t> storage(c.capacity, 0xEE);

    const std::size_t stored =
        gatherFrame(port, port.clock(), storage, modbusFrameCheck, kReplyDelay);

    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(port.pendingInput(), c.left);
    EXPECT_EQ(port.clock().now() - start, c.took);
    Bytes expected;
    for (const ReplyPart& part : c.parts)
        expected.insert(expected.end(), part.bytes.begin(), part.bytes.end());
    expected.resize(c.stored);
    EXPECT_EQ(Bytes(storage.begin(), storage.begin() + static_cast<std::ptrdiff_t>(c.stored)),
              expected);
}

INSTANTIATE_TEST_SUITE_P(Replies, FrameGathering, ::testing::ValuesIn(kFrameGathers),
                         [](const auto& info) { return std::string(info.param.name); });

// On a line with local echo the request comes back first: the frame is
// judged past an exact copy of it, and a damaged copy is judged whole.
TEST(FrameGatheringPastAnEcho, EndsWithTheFrameAfterTheCopy) {
    const RequestBytes request = buildRequest(1, 3, 19, 1);
    const Bytes echo(request.begin(), request.end());
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged echo" : "echo");
        Bytes line = echo;
        if (damaged) line[5] ^= 0x01;
        FakeSerialPort port;
        port.scriptTimedReply({{line}, {kWhole, 4ms}});
        port.put_byte(0x01);
        const auto start = port.clock().now();
        std::array<std::uint8_t, 32> buffer{};

        const std::size_t stored =
            gatherFrame(port, port.clock(), buffer, modbusFrameCheck, kReplyDelay, echo);

        EXPECT_EQ(stored, 15u);
        // Past the copy the reply ends with its last byte; a damaged copy is
        // no frame, and the silence ends the reading.
        EXPECT_EQ(port.clock().now() - start, damaged ? 54ms : 4ms);
    }
}

TEST(Drain, DropsUntilSilenceOrTheLimit) {
    FakeSerialPort port;
    port.preload(count(1, 10));
    // The first call stops at its limit of 4 and leaves 6 bytes; the second has room for 20 and
    // ends because the line falls silent.
    EXPECT_EQ(drainReply(port, 4), 4u);
    EXPECT_EQ(port.pendingInput(), 6u);
    EXPECT_EQ(drainReply(port, 20), 6u);
    EXPECT_EQ(port.pendingInput(), 0u);
}

TEST(FixedText, HexOfEveryByteAsTracesShowItAndCutAtCapacity) {
    // Each byte takes three characters, two digits and a blank, so 256 bytes fill this text
    // exactly.
    FixedText<3 * 256> text;
    std::string expected;
    for (int byte = 0; byte < 256; ++byte) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", byte);
        expected += hex;
        text.appendHex(static_cast<std::uint8_t>(byte));
    }
    EXPECT_EQ(text.view(), expected);

    // "ab" and "7F " fill the five characters, so the later "cd" is dropped.
    FixedText<5> small;
    small.append("ab");
    small.appendHex(0x7F);
    small.append("cd");
    EXPECT_EQ(small.view(), "ab7F ");
}

TEST(SystemClock, AClearedRunFlagEndsAWaitAtOnce) {
    RunFlag running;
    SystemLinkClock clock;
    clock.setRunFlag(running);
    EXPECT_FALSE(clock.stopped());
    EXPECT_TRUE(clock.sleepFor(1ms));

    // The pause counts from the moment the wait begins, however late this
    // thread gets there, so the flag is cleared during the wait, not before it.
    std::atomic<bool> waiting{false};
    std::thread stopper([&] {
        while (!waiting) std::this_thread::yield();
        std::this_thread::sleep_for(20ms);
        running.clear();
    });
    const auto start = clock.now();
    waiting = true;
    EXPECT_FALSE(clock.sleepFor(10s));
    stopper.join();
    EXPECT_LT(clock.now() - start, 5s);
    EXPECT_TRUE(clock.stopped());
    EXPECT_FALSE(clock.sleepFor(10s));
}

TEST(SystemClock, WithoutARunFlagSleepsTheWholeWait) {
    SystemLinkClock clock;
    const auto start = clock.now();
    EXPECT_TRUE(clock.sleepFor(5ms));
    // Without a flag nothing can cut the wait short, so only a lower bound is checked; a busy
    // machine may take longer.
    EXPECT_GE(clock.now() - start, 5ms);
    EXPECT_FALSE(clock.stopped());
}

TEST(FakePort, AFrameWrittenByteByByteIsOneRequestAnsweredOnTheFirstRead) {
    FakeSerialPort port;
    std::vector<Bytes> seen;
    port.setResponder([&](const Bytes& request) -> std::optional<Bytes> {
        seen.push_back(request);
        return Bytes{0xAA};
    });
    // Mark parity on the first byte and space parity on the rest form one manager frame. The
    // change from mark to space must not split it.
    port.set_parity_mark(1);
    port.put_byte(0x01);
    port.set_parity_mark(0);
    for (const std::uint8_t byte : {0x07, 0x52, 0xA1}) port.put_byte(byte);
    // The responder has not run yet: the port cannot know that the frame is complete until
    // something is read.
    EXPECT_TRUE(seen.empty());

    EXPECT_EQ(port.get_byte(), 0xAA);
    EXPECT_EQ(seen, (std::vector<Bytes>{{0x01, 0x07, 0x52, 0xA1}}));
    EXPECT_EQ(port.writes().size(), 4u);
    EXPECT_EQ(port.requests(), seen);
    EXPECT_EQ(port.bytesWithParity().front(), (testing::WrittenByte{0x01, Parity::Mark}));
    EXPECT_EQ(port.bytesWithParity().back(), (testing::WrittenByte{0xA1, Parity::Space}));
}

TEST(FakePort, EachFrameIsARequestEvenWithoutAReadBetween) {
    FakeSerialPort port;
    std::vector<Bytes> seen;
    port.setResponder([&](const Bytes& request) -> std::optional<Bytes> {
        seen.push_back(request);
        return std::nullopt;
    });
    // A Modbus broadcast, a manager frame awaiting no reply, then a Modbus read.
    port.put_buffer(Bytes{0x00, 0x06}.data(), 2);
    // Switching to mark parity ends the Modbus frame before it, and the later return to even
    // parity ends the manager frame, so neither needs a read to be seen as complete.
    port.set_parity_mark(1);
    port.put_byte(0xFF);
    port.set_parity_mark(0);
    port.put_buffer(Bytes{0x06, 0x43}.data(), 2);
    port.set_parity_even();
    port.put_buffer(Bytes{0x01, 0x03}.data(), 2);
    // No frame follows the last one, so this read is what hands it to the responder.
    port.get_byte();

    EXPECT_EQ(seen, (std::vector<Bytes>{{0x00, 0x06}, {0xFF, 0x06, 0x43}, {0x01, 0x03}}));
}

}  // namespace
}  // namespace qm4200
