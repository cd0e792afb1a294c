// The termios serial port with a second thread: the window thread closing or
// reopening the port while the worker is in the middle of an exchange, and a
// whole Modbus transaction answered by a peer on the pseudo-terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bus/modbus_master.h"
#include "bus/posix_serial_port.h"
#include "bus/process_console.h"
#include "posix/pty_pair.h"

namespace qm4200 {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::PtyPair;
using Clock = std::chrono::steady_clock;

// The peer's pace while it keeps an exchange busy.
constexpr auto kFeedInterval = 5ms;
// The peer stops feeding after this, so a close that never interrupts the
// exchange shows as a slow close instead of a hung test.
constexpr auto kFeedLimit = 1000ms;

enum class PortChange { Close, Reopen };

class PortChangeDuringExchange : public ::testing::TestWithParam<PortChange> {};

TEST_P(PortChangeDuringExchange, WaitsForTheExchangeAndEndsItQuickly) {
    PtyPair pty;
    PtyPair nextPty;
    PosixSerialPort port;
    port.open_comport(pty.slavePath());
    ASSERT_TRUE(port.isOpen());

    std::atomic<bool> stopFeeding{false};
    std::thread feeder([&] {
        const auto end = Clock::now() + kFeedLimit;
        while (!stopFeeding && Clock::now() < end) {
            pty.send({0xA5});
            std::this_thread::sleep_for(kFeedInterval);
        }
    });

    // The worker reads a reply that does not stop, as a bus protocol does: one
    // exchange, until a read gives no byte.
    std::atomic<int> received{0};
    std::atomic<bool> exchangeEnded{false};
    std::thread worker([&] {
        const auto exchange = port.beginExchange();
        while (port.get_byte() != kNoByte) ++received;
        exchangeEnded = true;
    });

    const auto waitEnd = Clock::now() + kFeedLimit;
    while (received < 3 && Clock::now() < waitEnd) std::this_thread::sleep_for(1ms);
    EXPECT_GE(received, 3) << "the exchange never got going";

    const auto start = Clock::now();
    if (GetParam() == PortChange::Close) {
        EXPECT_EQ(port.close_comport(), 0);
    } else {
        port.open_comport(nextPty.slavePath());
    }
    const auto elapsed = Clock::now() - start;
    const bool endedBeforeChange = exchangeEnded;

    stopFeeding = true;
    feeder.join();
    worker.join();

    EXPECT_TRUE(endedBeforeChange) << "the port changed under a running exchange";
    EXPECT_LT(elapsed, 200ms);
    if (GetParam() == PortChange::Close) {
        EXPECT_FALSE(port.isOpen());
        const auto readStart = Clock::now();
        EXPECT_EQ(port.get_byte(), kNoByte);
        EXPECT_LT(Clock::now() - readStart, 25ms);  // no 50 ms wait
    } else {
        ASSERT_TRUE(port.isOpen());
        ASSERT_TRUE(nextPty.send({0x3C}));
        EXPECT_EQ(port.get_byte(), 0x3C);
    }
}

INSTANTIATE_TEST_SUITE_P(CloseAndReopen, PortChangeDuringExchange,
                         ::testing::Values(PortChange::Close, PortChange::Reopen),
                         [](const auto& info) {
                             return info.param == PortChange::Close ? "Close" : "Reopen";
                         });

TEST(ModbusOverPty, ReadsARegisterThroughTheRealPort) {
    PtyPair pty;
    PosixSerialPort port;
    port.open_comport(pty.slavePath());
    ASSERT_TRUE(port.isOpen());

    // Module 1 answers a read of register 19 with 0x002A.
    const Bytes request = {0x01, 0x03, 0x00, 0x13, 0x00, 0x01, 0x75, 0xCF};
    const Bytes reply = {0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B};
    Bytes seen;
    std::thread responder([&] {
        seen = pty.receive(request.size());
        if (seen == request) pty.send(reply);
    });

    CapturingConsole console;
    ModbusMaster master(port, console);
    std::int32_t values[kMaxDecodedValues] = {};
    const int count = master.mb_read_reg(1, 19, 1, values);
    responder.join();

    EXPECT_EQ(seen, request);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(values[0], 0x2A);
    EXPECT_THAT(console.text(), ::testing::HasSubstr(":: 01 03 02 00 2A 39 9B  (okay)"));
}

}  // namespace
}  // namespace qm4200
