// The Win32 serial port: its pure helpers (the port list's order, device
// paths, which errors mean a removed device), and the real port on two COM
// ports joined to each other, as run-windows-tests.sh maps them under Wine to
// the two ends of a pseudo-terminal pair (QM4200_TEST_COM_PORTS="COM7,COM12").
//
// The cases every platform's port shares (tests/support/serial_port_contract.h)
// run here on those two ports too. A pseudo-terminal has no parity on its line
// and no modem lines, so the parity shows only in parity(); the bytes, the line
// settings Wine keeps in the terminal's settings, the time-outs, the list and
// the port changes are real.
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

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bus/system_error.h"
#include "support/printing_port.h"
#include "support/serial_port_contract.h"

namespace qm4200 {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using ::testing::ElementsAre;
using testing::kOpenedLine;
using testing::PrintingPort;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;
using Clock = std::chrono::steady_clock;

constexpr const char* kPortsVariable = "QM4200_TEST_COM_PORTS";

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

// The menu shows Device Manager's name of a port, which must still say which
// COM port it is; Wine's ports have no such name.
TEST(ComPortText, FriendlyNameWithThePortNameElseThePortName) {
    const struct {
        const char* name;
        const char* friendly;
        const char* text;
    } cases[] = {
        {"COM5", "USB Serial Port (COM5)", "USB Serial Port (COM5)"},
        {"COM5", "USB Serial Port (com5)", "USB Serial Port (com5)"},
        {"COM12", "Prolific USB-to-Serial Comm Port", "Prolific USB-to-Serial Comm Port (COM12)"},
        {"COM3", "", "COM3"},
    };
    for (const auto& c : cases) EXPECT_EQ(comPortText(c.name, c.friendly), c.text) << c.friendly;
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

// A port is shared with nobody, so that on Windows a second program's open of
// a held COM port fails instead of writing to the same bus and taking this
// program's replies. Wine lets a pseudo-terminal port be opened twice whatever
// the mode, so the mode is checked as values, and by its effect on a file,
// where Wine enforces sharing as Windows does.
TEST(PortOpenMode, ReadWriteSharedWithNobodyExistingDeviceSynchronous) {
    const PortOpenMode mode = portOpenMode();
    EXPECT_EQ(mode.access, DWORD{GENERIC_READ | GENERIC_WRITE});
    EXPECT_EQ(mode.shareMode, 0u) << "another program could open a port this one holds";
    EXPECT_EQ(mode.creation, DWORD{OPEN_EXISTING}) << "an open must never create a file";
    EXPECT_EQ(mode.flagsAndAttributes, 0u) << "the reads are synchronous, timed by COMMTIMEOUTS";
}

TEST(PortOpenMode, WhatItHoldsRefusesEverySecondOpenAndAMissingPathStaysMissing) {
    char folder[MAX_PATH] = {};
    ASSERT_NE(::GetTempPathA(MAX_PATH, folder), 0u);
    const std::string stem =
        std::string(folder) + "qm4200-held-" + std::to_string(::GetCurrentProcessId());
    const std::string held = stem + ".bin";
    std::ofstream(held, std::ios::binary) << "held";
    const PortOpenMode mode = portOpenMode();
    const auto open = [](const std::string& path, DWORD access, DWORD share,
                         const PortOpenMode& m) {
        return ::CreateFileA(path.c_str(), access, share, nullptr, m.creation, m.flagsAndAttributes,
                             nullptr);
    };

    const HANDLE first = open(held, mode.access, mode.shareMode, mode);
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << ::GetLastError();
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    struct Second {
        DWORD access;
        DWORD share;
    };
    for (const Second second :
         {Second{mode.access, mode.shareMode}, Second{GENERIC_READ, kShareAll},
          Second{GENERIC_WRITE, kShareAll}, Second{GENERIC_READ | GENERIC_WRITE, kShareAll}}) {
        SCOPED_TRACE(::testing::Message()
                     << "access " << std::hex << second.access << " share " << second.share);
        const HANDLE again = open(held, second.access, second.share, mode);
        const DWORD error = ::GetLastError();
        EXPECT_EQ(again, INVALID_HANDLE_VALUE);
        if (again != INVALID_HANDLE_VALUE) ::CloseHandle(again);
        EXPECT_EQ(error, DWORD{ERROR_SHARING_VIOLATION});
    }
    ::CloseHandle(first);
    ::DeleteFileA(held.c_str());

    const std::string missing = stem + "-missing.bin";
    EXPECT_EQ(open(missing, mode.access, mode.shareMode, mode), INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_EQ(::GetFileAttributesA(missing.c_str()), INVALID_FILE_ATTRIBUTES)
        << "the open made a file";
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

// The two COM ports joined to each other: the port under test opens the
// first, the far end is a raw handle on the second.
class JoinedLine {
  public:
    using Port = PrintingPort<Win32SerialPort>;
    static constexpr std::chrono::milliseconds kSlowestSilence{150};

    JoinedLine() {
        const char* names = std::getenv(kPortsVariable);
        const std::string value = names != nullptr ? names : "";
        const auto comma = value.find(',');
        if (comma == std::string::npos) return;
        first_ = value.substr(0, comma);
        second_ = value.substr(comma + 1);
        peer_ = std::make_unique<RawPort>(second_);
    }

    std::string skipReason() const {
        if (peer_ == nullptr) return std::string(kPortsVariable) + " names no pair of COM ports";
        return {};
    }
    std::string portName() const { return first_; }
    std::string farName() const { return second_; }
    std::string devicePath() const { return comPortPath(first_); }
    std::string missingName() const { return "COM200"; }
    std::string missingDevicePath() const { return "\\\\.\\COM200"; }
    bool send(const Bytes& bytes) const { return peer_->isOpen() && peer_->send(bytes); }
    Bytes receive(std::size_t count, std::chrono::milliseconds limit) const {
        return peer_->isOpen() ? peer_->receive(count, limit) : Bytes{};
    }
    // Wine, unlike Windows, lets a pseudo-terminal port be opened twice.
    std::shared_ptr<void> holdDeviceElsewhere() const {
        auto other = std::make_shared<RawPort>(first_);
        return other->isOpen() ? other : nullptr;
    }

  private:
    std::string first_;
    std::string second_;
    std::unique_ptr<RawPort> peer_;
};

// The port opened on the first of the joined ports.
class JoinedPorts : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!line.skipReason().empty()) GTEST_SKIP() << line.skipReason();
        first = line.portName();
        second = line.farName();
        CaptureStdout();
        EXPECT_EQ(port.open_comport(first), 0);
        EXPECT_EQ(GetCapturedStdout(), kOpenedLine);
        ASSERT_TRUE(port.isOpen());
    }

    JoinedLine line;
    std::string first;
    std::string second;
    PrintingPort<Win32SerialPort> port;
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
    const Bytes block = {0x0A, 0x0D, 0x11, 0x13, 0xFF};
    EXPECT_EQ(port.put_buffer(block.data(), block.size()), 0);
    EXPECT_EQ(line.receive(block.size(), 1000ms), block);
}

// The held port's absence and the extra port's place are shared cases; here
// the registry's ports, in order of number.
TEST_F(JoinedPorts, ListOffersTheRegistrysPortsByNumber) {
    PrintingPort<Win32SerialPort> lister;
    CaptureStdout();
    CaptureStderr();
    const ComPortList list = lister.list_comports();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "");

    std::vector<std::string> texts;
    for (std::size_t k = 1; k < list.size() && !list[k].text.empty(); ++k) {
        texts.push_back(list[k].text);
        EXPECT_EQ(list[k].path, comPortPath(list[k].text));
        EXPECT_EQ(list[k].flags, 0);
    }
    EXPECT_EQ(texts, comPortNames(texts)) << "not in order of number";
    // The first port is open in `port`; Windows would refuse the lister's probe
    // of it, Wine does not.
    EXPECT_TRUE(listed(list, first));
    EXPECT_TRUE(listed(list, second));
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
        PrintingPort<Win32SerialPort> port;
        CaptureStdout();
        const int result = port.open_comport(c.path);
        port.put_buffer(request.data(), request.size());
        const std::string out = GetCapturedStdout();

        EXPECT_NE(result, 0);
        if (c.error != 0) {
            EXPECT_EQ(result, c.error);
        }
        EXPECT_FALSE(port.isOpen());
        EXPECT_EQ(out, "Error opening comport " + c.path + " err=" + std::to_string(result) + "\n" +
                           systemErrorText(result) + "\n");
    }
    std::ifstream file(notes, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), noteText)
        << "the file was written to";
    file.close();
    ::DeleteFileA(notes.c_str());
}

}  // namespace

namespace testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, SerialPortContract, JoinedLine);
}  // namespace testing
}  // namespace qm4200
