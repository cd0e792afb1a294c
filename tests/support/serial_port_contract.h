// What every platform's serial port must do, as typed test cases run against a
// real line: the port opens one end, the test holds the other. A platform's
// test file instantiates SerialPortContract with its Line:
//
//   struct Line {
//       using Port = ...;                  // the serial port class under test
//       // How long a read of silence may take at the most on this platform.
//       static constexpr std::chrono::milliseconds kSlowestSilence{...};
//       std::string skipReason() const;    // non-empty: no line to test on here
//       std::string portName() const;      // what open_comport is given
//       std::string devicePath() const;    // how the port names it (list, messages)
//       std::string missingName() const;   // a port that does not exist ...
//       std::string missingDevicePath() const;  // ... as the port names it
//       bool send(const Bytes&) const;     // from the far end of the line
//       Bytes receive(std::size_t count, std::chrono::milliseconds limit) const;
//       // Another handle on the port's device, held until the result goes.
//       std::shared_ptr<void> holdDeviceElsewhere() const;
//   };
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Posix, SerialPortContract, PtyLine);
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "bus/serial_port_core.h"

namespace qm4200::testing {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The error number of an open of a port that does not exist, on every platform
// (ENOENT, ERROR_FILE_NOT_FOUND).
constexpr int kMissingPortError = 2;
// The system's words for it, on the line after the error line (Windows' and
// Wine's, which words some messages its own way).
#ifdef _WIN32
const std::vector<std::string> kMissingPortMessages = {"The system cannot find the file specified.",
                                                       "File not found."};
#else
const std::vector<std::string> kMissingPortMessages = {"No such file or directory"};
#endif
constexpr const char* kOpenedLine = "Successful opening comport\n";

// Whether the list offers path (before its end entry), and how many times.
inline int timesListed(const ComPortList& list, const std::string& path) {
    int times = 0;
    for (std::size_t k = 1; k < list.size() && !list[k].text.empty(); ++k) {
        if (list[k].path == path) ++times;
    }
    return times;
}

inline std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// How many times a timed case is run. A busy machine may pause the test at any
// moment, which only ever makes a run slower: a bound on how soon something
// happens is met by the quickest of a few runs, and a run the pause spoiled
// is run again.
constexpr int kTimedRuns = 10;

// The shortest time body took over kTimedRuns runs.
template <typename Body>
std::chrono::milliseconds quickestOf(Body body) {
    auto quickest = std::chrono::milliseconds::max();
    for (int run = 0; run < kTimedRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        body();
        quickest = std::min(quickest, since(start));
    }
    return quickest;
}

// The port opened on the line, which it also offers as an extra port.
template <class Line>
class SerialPortContract : public ::testing::Test {
  protected:
    using Port = typename Line::Port;

    void SetUp() override {
        if (!line.skipReason().empty()) GTEST_SKIP() << line.skipReason();
        ::testing::internal::CaptureStdout();
        const int result = port.open_comport(line.portName());
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), kOpenedLine);
        ASSERT_EQ(result, 0);
        ASSERT_TRUE(port.isOpen());
    }

    void reopenQuietly() {
        ::testing::internal::CaptureStdout();
        port.open_comport(line.portName());
        ::testing::internal::GetCapturedStdout();
    }

    // The bytes the port reads until a read gives none, at most count.
    Bytes readUpTo(std::size_t count) {
        Bytes received;
        while (received.size() < count) {
            const int byte = port.get_byte();
            if (byte == kNoByte) break;
            received.push_back(static_cast<std::uint8_t>(byte));
        }
        return received;
    }

    // Sends a block and a byte to the far end, and reads a block from it.
    void expectBytesPassBothWays() {
        // Bytes a text line would translate, swallow or stop at.
        const Bytes block = {0x0A, 0x0D, 0x03, 0x11, 0x13, 0x1A, 0x7F, 0xFF, 0x00};
        EXPECT_EQ(port.put_buffer(block.data(), block.size()), 0);
        EXPECT_EQ(port.put_byte(0xA5), 0);
        Bytes expected = block;
        expected.push_back(0xA5);
        EXPECT_EQ(line.receive(expected.size(), 1000ms), expected);

        ASSERT_TRUE(line.send(block));
        EXPECT_EQ(readUpTo(block.size()), block);
    }

    Line line;
    Port port{std::vector<std::string>{line.portName()}};
};

TYPED_TEST_SUITE_P(SerialPortContract);

TYPED_TEST_P(SerialPortContract, BytesPassBothWaysInEveryParity) {
    using Port = typename TestFixture::Port;
    struct Step {
        const char* name;
        void (*apply)(Port&);
        Parity parity;
    };
    const Step steps[] = {
        {"opened", [](Port&) {}, Parity::Even},
        {"mark", [](Port& p) { p.set_parity_mark(1); }, Parity::Mark},
        {"space", [](Port& p) { p.set_parity_mark(0); }, Parity::Space},
        // A parity the port has already must change nothing, nor be refused.
        {"space again", [](Port& p) { p.set_parity_mark(0); }, Parity::Space},
        {"mark again", [](Port& p) { p.set_parity_mark(1); }, Parity::Mark},
        {"even", [](Port& p) { p.set_parity_even(); }, Parity::Even},
        {"even again", [](Port& p) { p.set_parity_even(); }, Parity::Even},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ::testing::internal::CaptureStderr();
        step.apply(this->port);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(this->port.parity(), step.parity);
        this->expectBytesPassBothWays();
    }

    // Every byte value, both ways.
    Bytes all;
    for (int value = 0; value < 256; ++value) all.push_back(static_cast<std::uint8_t>(value));
    EXPECT_EQ(this->port.put_buffer(all.data(), all.size()), 0);
    EXPECT_EQ(this->line.receive(all.size(), 1000ms), all);
    ASSERT_TRUE(this->line.send(all));
    EXPECT_EQ(this->readUpTo(all.size()), all);

    // Every open starts even again.
    this->port.set_parity_mark(1);
    this->port.close_comport();
    this->reopenQuietly();
    EXPECT_EQ(this->port.parity(), Parity::Even);
}

TYPED_TEST_P(SerialPortContract, SilenceEndsAReadAfterFiftyMillisecondsAndAByteEndsItAtOnce) {
    // Never before the time-out; soon after it at least once.
    const auto quickestSilence = quickestOf([this] {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(this->port.get_byte(), kNoByte);
        EXPECT_GE(since(start), 45ms);
    });
    EXPECT_LT(quickestSilence, TypeParam::kSlowestSilence);

    // A byte that comes during the wait is handed over as it arrives. The
    // sender pauses from the moment the read begins; a run in which the sender
    // was held past the time-out, or the reader past the byte, is run again.
    using Clock = std::chrono::steady_clock;
    bool handedOverAsItCame = false;
    std::string runs;
    for (int run = 0; run < kTimedRuns && !handedOverAsItCame; ++run) {
        std::atomic<bool> reading{false};
        Clock::time_point sent{};
        std::thread sender([&] {
            while (!reading) std::this_thread::yield();
            std::this_thread::sleep_for(15ms);
            sent = Clock::now();
            this->line.send({0x3C});
        });
        const auto start = Clock::now();
        reading = true;
        const int byte = this->port.get_byte();
        const auto elapsed = since(start);
        sender.join();
        const auto sentAfter = std::chrono::duration_cast<std::chrono::milliseconds>(sent - start);
        // Late or not, the byte is never lost.
        EXPECT_EQ(byte == kNoByte ? this->port.get_byte() : byte, 0x3C);
        handedOverAsItCame = byte == 0x3C && sentAfter >= 5ms && elapsed < 45ms;
        runs += " sent at " + std::to_string(sentAfter.count()) + " ms, read " +
                (byte == 0x3C ? "it" : "nothing") + " at " + std::to_string(elapsed.count()) +
                " ms;";
    }
    EXPECT_TRUE(handedOverAsItCame) << runs;
}

TYPED_TEST_P(SerialPortContract, ListOffersTheExtraPortFirstAndOnceButNotWhileHoldingIt) {
    const std::string device = this->line.devicePath();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const ComPortList held = this->port.list_comports();
    this->port.close_comport();
    const ComPortList free = this->port.list_comports();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the probes print";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    for (const ComPortList& list : {held, free}) {
        EXPECT_EQ(list[0].text, kNotConnectedText);
        EXPECT_EQ(list[0].path, "");
    }
    EXPECT_EQ(timesListed(held, device), 0) << "the port it holds is offered";
    EXPECT_EQ(free[1].text, this->line.portName());
    EXPECT_EQ(free[1].path, device);
    EXPECT_EQ(free[1].flags, 0);
    EXPECT_EQ(timesListed(free, device), 1);

    // What the list offers opens.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(this->port.open_comport(free[1].path), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kOpenedLine);
}

TYPED_TEST_P(SerialPortContract, FailedOpenSaysWhyAndLeavesThePortClosedUntilALaterOpen) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(this->port.open_comport(this->line.missingName()), kMissingPortError);
    const std::string errorLine =
        "Error opening comport " + this->line.missingDevicePath() + " err=2\n";
    std::vector<std::string> told;
    for (const std::string& message : kMissingPortMessages)
        told.push_back(errorLine + message + "\n");
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), ::testing::AnyOfArray(told));
    EXPECT_FALSE(this->port.isOpen());
    EXPECT_EQ(this->port.close_comport(), -1) << "the handle held before the failed open was kept";
    EXPECT_EQ(timesListed(this->port.list_comports(), this->line.devicePath()), 1);

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(this->port.open_comport(this->line.devicePath()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kOpenedLine);
    ASSERT_TRUE(this->line.send({0x5A}));
    EXPECT_EQ(this->port.get_byte(), 0x5A);
}

// What a port watch tells a port that came back from one that fails at once by.
TYPED_TEST_P(SerialPortContract, WorkedOnceASilenceOrAByteCameThroughSinceTheOpen) {
    EXPECT_FALSE(this->port.worked()) << "just opened";
    EXPECT_EQ(this->port.get_waiting_byte(), kNoByte);
    EXPECT_FALSE(this->port.worked()) << "nothing waited for, nothing received";
    EXPECT_EQ(this->port.get_byte(), kNoByte);
    EXPECT_TRUE(this->port.worked()) << "a whole time-out of silence";

    this->reopenQuietly();
    EXPECT_FALSE(this->port.worked()) << "a new open starts over";
    ASSERT_TRUE(this->line.send({0x5A}));
    EXPECT_EQ(this->port.get_byte(), 0x5A);
    EXPECT_TRUE(this->port.worked());
}

// The bytes already waiting are taken at once; with none, the read does not wait.
TYPED_TEST_P(SerialPortContract, WaitingBytesAreTakenWithoutWaiting) {
    const auto quickestEmpty =
        quickestOf([this] { EXPECT_EQ(this->port.get_waiting_byte(), kNoByte); });
    EXPECT_LT(quickestEmpty, 25ms);

    // The bytes are taken once they have crossed the line, however long that takes.
    ASSERT_TRUE(this->line.send({0x11, 0x22}));
    Bytes taken;
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (taken.size() < 2 && std::chrono::steady_clock::now() < limit) {
        const int byte = this->port.get_waiting_byte();
        if (byte == kNoByte) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        taken.push_back(static_cast<std::uint8_t>(byte));
    }
    EXPECT_EQ(taken, (Bytes{0x11, 0x22}));
    EXPECT_EQ(this->port.get_waiting_byte(), kNoByte);
    EXPECT_TRUE(this->port.worked());
    EXPECT_FALSE(this->port.lost());
}

TYPED_TEST_P(SerialPortContract, ClosedPortNeitherWaitsNorWritesNorPrints) {
    EXPECT_EQ(this->port.close_comport(), 0);
    EXPECT_FALSE(this->port.isOpen());
    EXPECT_EQ(this->port.close_comport(), -1);

    // Another handle on the device, likely under the number the port's handle
    // had: nothing written through a stale handle may reach the far end.
    const auto elsewhere = this->line.holdDeviceElsewhere();
    ASSERT_NE(elsewhere, nullptr);

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto quickest = quickestOf([this] {
        EXPECT_EQ(this->port.get_byte(), kNoByte);
        EXPECT_EQ(this->port.get_waiting_byte(), kNoByte);
        const std::uint8_t block[] = {1, 2, 3};
        EXPECT_EQ(this->port.put_buffer(block, sizeof block), 0);
        EXPECT_EQ(this->port.put_byte(0x41), 0);
        this->port.set_parity_mark(1);
    });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    EXPECT_LT(quickest, 25ms);  // no 50 ms wait
    EXPECT_EQ(this->line.receive(1, 100ms), Bytes{});
    EXPECT_FALSE(this->port.lost());
}

// The window thread closing or reopening the port while the worker is in the
// middle of an exchange: the change waits for the exchange, which ends at once.
TYPED_TEST_P(SerialPortContract, APortChangeWaitsForTheExchangeAndEndsItQuickly) {
    // The far end's pace, and when it stops so a change that never interrupts
    // the exchange shows as a slow change instead of a hung test.
    constexpr auto kFeedInterval = 5ms;
    constexpr auto kFeedLimit = 5000ms;
    // Far less than the feed lasts: a change that waited for the exchange to
    // end by itself would wait for the feed's end.
    constexpr auto kQuickChange = 1000ms;
    enum class Change { Close, Reopen };
    for (const Change change : {Change::Close, Change::Reopen}) {
        SCOPED_TRACE(change == Change::Close ? "close" : "reopen");
        // A feeder held up for 50 ms by a busy machine ends the exchange with
        // a silence before the change comes: that run shows nothing and is
        // run again.
        bool changedDuringTheExchange = false;
        for (int run = 0; run < kTimedRuns && !changedDuringTheExchange; ++run) {
            this->reopenQuietly();
            ASSERT_TRUE(this->port.isOpen());
            std::atomic<bool> stopFeeding{false};
            std::thread feeder([&] {
                const auto end = std::chrono::steady_clock::now() + kFeedLimit;
                while (!stopFeeding && std::chrono::steady_clock::now() < end) {
                    this->line.send({0xA5});
                    std::this_thread::sleep_for(kFeedInterval);
                }
            });

            // The worker reads a reply that does not stop, as a bus protocol does:
            // one exchange, until a read gives no byte.
            std::atomic<int> received{0};
            std::atomic<bool> exchangeEnded{false};
            std::thread worker([&] {
                const auto exchange = this->port.beginExchange();
                while (this->port.get_byte() != kNoByte) ++received;
                exchangeEnded = true;
            });

            const auto waitEnd = std::chrono::steady_clock::now() + kFeedLimit;
            while (received < 3 && std::chrono::steady_clock::now() < waitEnd) {
                std::this_thread::sleep_for(1ms);
            }
            EXPECT_GE(received, 3) << "the exchange never got going";

            ::testing::internal::CaptureStdout();
            const bool runningAtTheChange = !exchangeEnded;
            const auto start = std::chrono::steady_clock::now();
            if (change == Change::Close) {
                EXPECT_EQ(this->port.close_comport(), 0);
            } else {
                EXPECT_EQ(this->port.open_comport(this->line.portName()), 0);
            }
            const auto elapsed = since(start);
            const bool endedBeforeChange = exchangeEnded;
            stopFeeding = true;
            feeder.join();
            worker.join();
            ::testing::internal::GetCapturedStdout();

            EXPECT_TRUE(endedBeforeChange) << "the port changed under a running exchange";
            if (!runningAtTheChange) continue;
            changedDuringTheExchange = true;
            EXPECT_LT(elapsed, kQuickChange);
            if (change == Change::Close) {
                EXPECT_FALSE(this->port.isOpen());
                const auto quickestRead =
                    quickestOf([this] { EXPECT_EQ(this->port.get_byte(), kNoByte); });
                EXPECT_LT(quickestRead, 25ms);
            } else {
                ASSERT_TRUE(this->port.isOpen());
                ASSERT_TRUE(this->line.send({0x3C}));
                // What the feeder sent before the reopen may still be on its way ahead of it.
                int byte = this->port.get_byte();
                while (byte == 0xA5) byte = this->port.get_byte();
                EXPECT_EQ(byte, 0x3C);
            }
        }
        EXPECT_TRUE(changedDuringTheExchange) << "every exchange ended before the change came";
    }
}

REGISTER_TYPED_TEST_SUITE_P(SerialPortContract, BytesPassBothWaysInEveryParity,
                            SilenceEndsAReadAfterFiftyMillisecondsAndAByteEndsItAtOnce,
                            ListOffersTheExtraPortFirstAndOnceButNotWhileHoldingIt,
                            FailedOpenSaysWhyAndLeavesThePortClosedUntilALaterOpen,
                            WorkedOnceASilenceOrAByteCameThroughSinceTheOpen,
                            WaitingBytesAreTakenWithoutWaiting,
                            ClosedPortNeitherWaitsNorWritesNorPrints,
                            APortChangeWaitsForTheExchangeAndEndsItQuickly);

}  // namespace qm4200::testing
