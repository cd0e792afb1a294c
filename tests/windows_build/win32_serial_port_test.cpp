// The Win32 serial port: its pure helpers (the port list's order, device
// paths, which errors mean a removed device), and the real port on two COM
// ports joined to each other, as run-windows-tests.sh maps them under Wine to
// the two ends of a pseudo-terminal pair (QM4200_TEST_COM_PORTS="COM7,COM12").
//
// A pseudo-terminal has no parity on its line and no modem lines, so the
// parity shows only in parity(); the bytes, the line settings Wine keeps in the
// terminal's settings, the time-outs, the list and the port changes are real.
#include "bus/win32_serial_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qm4200 {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr const char* kOpenedLine = "Successful opening comport\n";
constexpr const char* kPortsVariable = "QM4200_TEST_COM_PORTS";

Clock::duration since(Clock::time_point start) {
    return Clock::now() - start;
}

TEST(ComPortNames, OrdersComPortsByNumberThenOtherNamesOnceEach) {
    const std::vector<std::string> names = {
        "COM10", "CNCB0", "COM2",  "com3", "COM",  "COM1a", "",
        "COM0",  "COM3",  "CNCA0", "COM1", "COMX", "COM10", "COM12345678901",
    };
    EXPECT_THAT(comPortNames(names),
                ElementsAre("COM0", "COM1", "COM2", "COM3", "COM10", "CNCA0", "CNCB0", "COM",
                            "COM12345678901", "COM1a", "COMX"));
}

TEST(ComPortPath, NamesBecomeDevicePathsAndPathsStay) {
    const struct {
        const char* given;
        const char* path;
    } cases[] = {
        {"COM3", "\\\\.\\COM3"},
        {"COM12", "\\\\.\\COM12"},
        {"CNCA0", "\\\\.\\CNCA0"},
        {"\\\\.\\COM12", "\\\\.\\COM12"},
        {"C:/ports/link", "C:/ports/link"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(comPortPath(c.given), c.path) << c.given;
}

TEST(ErrorMeansDeviceGone, OnlyForTheErrorsOfARemovedDevice) {
    for (const DWORD error :
         {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_NOT_READY,
          ERROR_BAD_COMMAND, ERROR_GEN_FAILURE, ERROR_OPERATION_ABORTED, ERROR_DEVICE_NOT_CONNECTED,
          ERROR_DEVICE_REMOVED}) {
        EXPECT_TRUE(errorMeansDeviceGone(error)) << error;
    }
    // A time-out, a refused setting (Wine's pseudo-terminal, the same parity
    // twice), a busy driver: the port is still there.
    for (const DWORD error :
         {DWORD{ERROR_SUCCESS}, DWORD{ERROR_SEM_TIMEOUT}, DWORD{ERROR_INVALID_PARAMETER},
          DWORD{ERROR_IO_PENDING}, DWORD{ERROR_COUNTER_TIMEOUT}, DWORD{ERROR_MORE_DATA}}) {
        EXPECT_FALSE(errorMeansDeviceGone(error)) << error;
    }
}

// A raw handle on a COM port, outside the class under test: the device at the
// other end of the line, or a second look at a port's settings (Wine, unlike
// Windows, lets a pseudo-terminal port be opened twice).
class RawPort {
  public:
    explicit RawPort(const std::string& name) {
        const HANDLE handle = ::CreateFileA(comPortPath(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                            0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return;
        handle_ = handle;
        COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 20, 0, 1000};
        ::SetCommTimeouts(handle_, &timeouts);
    }
    ~RawPort() {
        if (handle_ != nullptr) ::CloseHandle(handle_);
    }
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

    bool isOpen() const { return handle_ != nullptr; }

    bool send(const Bytes& bytes) const {
        DWORD written = 0;
        return ::WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                           nullptr) &&
               written == bytes.size();
    }

    // Up to count bytes, as many as arrive within the limit.
    Bytes receive(std::size_t count, std::chrono::milliseconds limit = 1000ms) const {
        Bytes bytes;
        const auto deadline = Clock::now() + limit;
        while (bytes.size() < count && Clock::now() < deadline) {
            std::uint8_t byte = 0;
            DWORD read = 0;
            if (::ReadFile(handle_, &byte, 1, &read, nullptr) && read == 1) bytes.push_back(byte);
        }
        return bytes;
    }

    DCB settings() const {
        DCB dcb{};
        dcb.DCBlength = sizeof(dcb);
        ::GetCommState(handle_, &dcb);
        return dcb;
    }
    bool apply(DCB dcb) const { return ::SetCommState(handle_, &dcb) != 0; }

  private:
    HANDLE handle_ = nullptr;
};

bool listed(const ComPortList& list, const std::string& text) {
    for (std::size_t k = 1; k < list.size() && !list[k].text.empty(); ++k) {
        if (list[k].text == text) return true;
    }
    return false;
}

// The two COM ports joined to each other; port opens the first, peer is the second.
class JoinedPorts : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* names = std::getenv(kPortsVariable);
        const std::string value = names != nullptr ? names : "";
        const auto comma = value.find(',');
        if (comma == std::string::npos) {
            GTEST_SKIP() << kPortsVariable << " names no pair of joined COM ports";
        }
        first = value.substr(0, comma);
        second = value.substr(comma + 1);
        peer = std::make_unique<RawPort>(second);
        ASSERT_TRUE(peer->isOpen()) << second;
        CaptureStdout();
        EXPECT_EQ(port.open_comport(first), 0);
        EXPECT_EQ(GetCapturedStdout(), kOpenedLine);
        ASSERT_TRUE(port.isOpen());
    }

    // Sends a block and a byte to the peer, and reads a block from it.
    void expectBytesPassBothWays() {
        // Bytes a text line would translate, swallow or stop at.
        const Bytes block = {0x0A, 0x0D, 0x03, 0x11, 0x13, 0x1A, 0x7F, 0xFF, 0x00};
        EXPECT_EQ(port.put_buffer(block.data(), block.size()), 0);
        EXPECT_EQ(port.put_byte(0xA5), 0);
        Bytes expected = block;
        expected.push_back(0xA5);
        EXPECT_EQ(peer->receive(expected.size()), expected);

        ASSERT_TRUE(peer->send(block));
        Bytes received;
        for (std::size_t k = 0; k < block.size(); ++k) {
            const int byte = port.get_byte();
            if (byte == kNoByte) break;
            received.push_back(static_cast<std::uint8_t>(byte));
        }
        EXPECT_EQ(received, block);
    }

    std::string first;
    std::string second;
    std::unique_ptr<RawPort> peer;
    Win32SerialPort port;
};

TEST_F(JoinedPorts, OpenSetsTheLineTo19200EightOneWithoutFlowControl) {
    port.close_comport();
    // The port as a terminal program might leave it: 9600 7O2 with hardware
    // and software flow control.
    const RawPort look(first);
    ASSERT_TRUE(look.isOpen());
    DCB left = look.settings();
    left.BaudRate = CBR_9600;
    left.ByteSize = 7;
    left.Parity = ODDPARITY;
    left.StopBits = TWOSTOPBITS;
    left.fOutxCtsFlow = TRUE;
    left.fRtsControl = RTS_CONTROL_HANDSHAKE;
    left.fOutX = TRUE;
    left.fInX = TRUE;
    ASSERT_TRUE(look.apply(left));
    ASSERT_EQ(look.settings().BaudRate, CBR_9600);

    CaptureStdout();
    ASSERT_EQ(port.open_comport(first), 0);
    EXPECT_EQ(GetCapturedStdout(), kOpenedLine);

    const DCB set = look.settings();
    EXPECT_EQ(set.BaudRate, CBR_19200);
    EXPECT_EQ(set.ByteSize, 8);
    EXPECT_EQ(set.StopBits, ONESTOPBIT);
    EXPECT_FALSE(set.fOutxCtsFlow);
    EXPECT_NE(set.fRtsControl, RTS_CONTROL_HANDSHAKE);
    EXPECT_FALSE(set.fOutX);
    EXPECT_FALSE(set.fInX);
    expectBytesPassBothWays();
}

TEST_F(JoinedPorts, BytesPassBothWaysInEveryParity) {
    struct Step {
        const char* name;
        void (*apply)(Win32SerialPort&);
        Parity parity;
    };
    const Step steps[] = {
        {"opened", [](Win32SerialPort&) {}, Parity::Even},
        {"mark", [](Win32SerialPort& p) { p.set_parity_mark(1); }, Parity::Mark},
        {"space", [](Win32SerialPort& p) { p.set_parity_mark(0); }, Parity::Space},
        // Wine refuses to set the parity a port has; nothing may come of it.
        {"space again", [](Win32SerialPort& p) { p.set_parity_mark(0); }, Parity::Space},
        {"mark again", [](Win32SerialPort& p) { p.set_parity_mark(1); }, Parity::Mark},
        {"even", [](Win32SerialPort& p) { p.set_parity_even(); }, Parity::Even},
        {"even again", [](Win32SerialPort& p) { p.set_parity_even(); }, Parity::Even},
    };
    const RawPort look(first);
    ASSERT_TRUE(look.isOpen());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        CaptureStderr();
        step.apply(port);
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(port.parity(), step.parity);
        // A parity change keeps the rest of the line settings.
        const DCB line = look.settings();
        EXPECT_EQ(line.BaudRate, CBR_19200);
        EXPECT_EQ(line.ByteSize, 8);
        EXPECT_EQ(line.StopBits, ONESTOPBIT);
        expectBytesPassBothWays();
    }

    // Every byte value, both ways.
    Bytes all;
    for (int value = 0; value < 256; ++value) all.push_back(static_cast<std::uint8_t>(value));
    EXPECT_EQ(port.put_buffer(all.data(), all.size()), 0);
    EXPECT_EQ(peer->receive(all.size()), all);
    ASSERT_TRUE(peer->send(all));
    Bytes received;
    for (int byte = port.get_byte(); byte != kNoByte; byte = port.get_byte()) {
        received.push_back(static_cast<std::uint8_t>(byte));
    }
    EXPECT_EQ(received, all);

    // Every open starts even again.
    port.set_parity_mark(1);
    port.close_comport();
    CaptureStdout();
    port.open_comport(first);
    GetCapturedStdout();
    EXPECT_EQ(port.parity(), Parity::Even);
}

TEST_F(JoinedPorts, SilenceEndsAReadAfterFiftyMillisecondsAndAByteEndsItAtOnce) {
    auto start = Clock::now();
    EXPECT_EQ(port.get_byte(), kNoByte);
    auto elapsed = since(start);
    EXPECT_GE(elapsed, 45ms);
    EXPECT_LT(elapsed, 150ms);

    // A byte that comes during the wait is handed over as it arrives.
    std::thread sender([this] {
        std::this_thread::sleep_for(15ms);
        peer->send({0x3C});
    });
    start = Clock::now();
    const int byte = port.get_byte();
    elapsed = since(start);
    sender.join();
    EXPECT_EQ(byte, 0x3C);
    EXPECT_GE(elapsed, 10ms);
    EXPECT_LT(elapsed, 45ms);
}

TEST_F(JoinedPorts, ListOffersPortsByNumberButNotTheOneThisProcessHolds) {
    Win32SerialPort lister;
    CaptureStdout();
    CaptureStderr();
    ComPortList list = lister.list_comports();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "");

    EXPECT_EQ(list[0].text, kNotConnectedText);
    EXPECT_EQ(list[0].path, "");
    std::vector<std::string> texts;
    for (std::size_t k = 1; k < list.size() && !list[k].text.empty(); ++k) {
        texts.push_back(list[k].text);
        EXPECT_EQ(list[k].path, comPortPath(list[k].text));
        EXPECT_EQ(list[k].flags, 0);
    }
    EXPECT_EQ(texts, comPortNames(texts)) << "not in order of number";
    // The first port is open in `port`; Windows would refuse the lister's probe
    // of it anyway, Wine does not.
    EXPECT_TRUE(listed(list, first));
    EXPECT_TRUE(listed(list, second));
    EXPECT_FALSE(listed(port.list_comports(), first));
    EXPECT_TRUE(listed(port.list_comports(), second));
    port.close_comport();
    EXPECT_TRUE(listed(port.list_comports(), first));

    // A port given at construction comes first, under its own text, and once.
    Win32SerialPort withExtra({second});
    list = withExtra.list_comports();
    EXPECT_EQ(list[1].text, second);
    EXPECT_EQ(list[1].path, comPortPath(second));
    std::size_t times = 0;
    for (std::size_t k = 1; k < list.size() && !list[k].text.empty(); ++k) {
        if (list[k].path == comPortPath(second)) ++times;
    }
    EXPECT_EQ(times, 1u);
}

TEST_F(JoinedPorts, FailedOpenSaysWhyAndLeavesThePortClosedUntilALaterOpen) {
    CaptureStdout();
    EXPECT_EQ(port.open_comport("COM200"), static_cast<int>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetCapturedStdout(), "Error opening comport \\\\.\\COM200 err=2\n");
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.close_comport(), -1) << "the handle held before the failed open was kept";

    CaptureStdout();
    EXPECT_EQ(port.open_comport(comPortPath(first)), 0);
    EXPECT_EQ(GetCapturedStdout(), kOpenedLine);
    ASSERT_TRUE(peer->send({0x5A}));
    EXPECT_EQ(port.get_byte(), 0x5A);
}

// The bytes already waiting are taken at once; with none, the read does not
// wait. A transfer, not the open, marks the port as working.
TEST_F(JoinedPorts, WaitingBytesAreTakenWithoutWaitingAndATransferShowsThePortWorks) {
    EXPECT_FALSE(port.worked()) << "just opened";
    const auto start = Clock::now();
    EXPECT_EQ(port.get_waiting_byte(), kNoByte);
    EXPECT_LT(since(start), 25ms);
    EXPECT_FALSE(port.worked());

    ASSERT_TRUE(peer->send({0x11, 0x22}));
    std::this_thread::sleep_for(50ms);  // let them cross the line
    EXPECT_EQ(port.get_waiting_byte(), 0x11);
    EXPECT_EQ(port.get_waiting_byte(), 0x22);
    EXPECT_EQ(port.get_waiting_byte(), kNoByte);
    EXPECT_TRUE(port.worked());
    EXPECT_FALSE(port.lost());
}

TEST_F(JoinedPorts, ClosedPortNeitherWaitsNorWritesNorPrints) {
    EXPECT_EQ(port.close_comport(), 0);
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.close_comport(), -1);

    CaptureStdout();
    CaptureStderr();
    const auto start = Clock::now();
    EXPECT_EQ(port.get_byte(), kNoByte);
    const std::uint8_t block[] = {1, 2, 3};
    EXPECT_EQ(port.put_buffer(block, sizeof block), 0);
    EXPECT_EQ(port.put_byte(0x41), 0);
    port.set_parity_mark(1);
    const auto elapsed = since(start);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_LT(elapsed, 25ms);  // no 50 ms wait
    EXPECT_EQ(peer->receive(1, 100ms), Bytes{});
    EXPECT_FALSE(port.lost());
}

// What opens but is no serial port is refused before a byte is written to it:
// a file (it would have its first bytes overwritten by a request), and a
// character device without a line state, such as /dev/null behind a COM name
// (the runner maps QM4200_TEST_HASTY_PORT so).
TEST(PortOpen, WhatIsNoSerialPortIsRefusedAndLeftUntouched) {
    char folder[MAX_PATH] = {};
    ASSERT_NE(::GetTempPathA(MAX_PATH, folder), 0u);
    const std::string notes =
        std::string(folder) + "qm4200-notes-" + std::to_string(::GetCurrentProcessId()) + ".txt";
    const std::string noteText = "first line\r\nsecond line\r\n";
    std::ofstream(notes, std::ios::binary) << noteText;
    const Bytes request = {0x01, 0x03, 0x00, 0x13, 0x00, 0x01, 0x75, 0xCF};

    struct Case {
        std::string path;
        int error;  // 0: any error number other than 0
    };
    std::vector<Case> cases = {{notes, ERROR_INVALID_FUNCTION}};
    if (const char* device = std::getenv("QM4200_TEST_HASTY_PORT")) {
        cases.push_back({comPortPath(device), 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Win32SerialPort port;
        CaptureStdout();
        const int result = port.open_comport(c.path);
        port.put_buffer(request.data(), request.size());
        const std::string out = GetCapturedStdout();

        EXPECT_NE(result, 0);
        if (c.error != 0) {
            EXPECT_EQ(result, c.error);
        }
        EXPECT_FALSE(port.isOpen());
        EXPECT_EQ(out, "Error opening comport " + c.path + " err=" + std::to_string(result) + "\n");
    }
    std::ifstream file(notes, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), noteText)
        << "the file was written to";
    file.close();
    ::DeleteFileA(notes.c_str());
}

// The window thread closing or reopening the port while the worker is in the
// middle of an exchange: the change waits for the exchange, which ends at once.
enum class PortChange { Close, Reopen };

class PortChangeDuringExchange : public JoinedPorts,
                                 public ::testing::WithParamInterface<PortChange> {};

TEST_P(PortChangeDuringExchange, WaitsForTheExchangeAndEndsItQuickly) {
    // The peer's pace, and when it stops so a change that never interrupts the
    // exchange shows as a slow change instead of a hung test.
    constexpr auto kFeedInterval = 5ms;
    constexpr auto kFeedLimit = 1000ms;
    std::atomic<bool> stopFeeding{false};
    std::thread feeder([&] {
        const auto end = Clock::now() + kFeedLimit;
        while (!stopFeeding && Clock::now() < end) {
            peer->send({0xA5});
            std::this_thread::sleep_for(kFeedInterval);
        }
    });

    // The worker reads a reply that does not stop, as a bus protocol does.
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

    CaptureStdout();
    const auto start = Clock::now();
    if (GetParam() == PortChange::Close) {
        EXPECT_EQ(port.close_comport(), 0);
    } else {
        port.open_comport(first);
    }
    const auto elapsed = since(start);
    const bool endedBeforeChange = exchangeEnded;
    stopFeeding = true;
    feeder.join();
    worker.join();
    GetCapturedStdout();

    EXPECT_TRUE(endedBeforeChange) << "the port changed under a running exchange";
    EXPECT_LT(elapsed, 200ms);
    if (GetParam() == PortChange::Close) {
        EXPECT_FALSE(port.isOpen());
        const auto readStart = Clock::now();
        EXPECT_EQ(port.get_byte(), kNoByte);
        EXPECT_LT(since(readStart), 25ms);
    } else {
        ASSERT_TRUE(port.isOpen());
        // What the feeder sent before the reopen may still be on its way.
        while (port.get_byte() != kNoByte) {
        }
        ASSERT_TRUE(peer->send({0x3C}));
        EXPECT_EQ(port.get_byte(), 0x3C);
    }
}

INSTANTIATE_TEST_SUITE_P(CloseAndReopen, PortChangeDuringExchange,
                         ::testing::Values(PortChange::Close, PortChange::Reopen),
                         [](const auto& info) {
                             return info.param == PortChange::Close ? "Close" : "Reopen";
                         });

}  // namespace
}  // namespace qm4200
