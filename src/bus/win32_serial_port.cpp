// The Win32 serial port: open without sharing, 19200 8E1 through the DCB, reads
// timed by COMMTIMEOUTS, writes with a 1 ms pause, parity switching, a lost
// device told from a line error, and the list of the ports that can be opened
// right now.
#include "bus/win32_serial_port.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// After windows.h, which it builds on.
#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>
#include <tuple>

namespace qm4200 {
namespace {

using Clock = std::chrono::steady_clock;

// How long get_byte waits for a byte before it reports silence.
constexpr DWORD kByteTimeoutMs = 50;
constexpr std::chrono::milliseconds kByteTimeout{kByteTimeoutMs};
// The pause after every write, so the adapter starts sending before the next step.
constexpr std::chrono::milliseconds kWritePause{1};
// The longest a write may wait for the driver to take its bytes (a stalled
// driver must not hold the exchange, and with it a port change, for ever).
constexpr DWORD kWriteTimeoutMs = 500;
// Windows' default timer tick. A read that the driver ends with more than this
// left of the byte time-out ended early and is tried again.
constexpr std::chrono::milliseconds kTimerTick{16};
// The pause before such a read is tried again.
constexpr std::chrono::milliseconds kReadAgainPause{1};
// The resolution asked of the system timer while a port is open: the 1 ms
// write pause and the protocols' waits of 20 and 50 ms would otherwise be
// rounded up to the 15.6 ms tick.
constexpr UINT kTimerResolutionMs = 1;

constexpr std::string_view kComPrefix = "COM";
constexpr std::string_view kDevicePrefix = "\\\\.\\";
// Longer numbers are not port numbers (and would not fit the sort key).
constexpr std::size_t kMaxPortNumberDigits = 9;
// A bound on the values read from the registry's list of ports.
constexpr DWORD kMaxRegistryValues = 256;
// Room for one value's name and data; a port's are a few characters long.
constexpr DWORD kRegistryTextSize = 256;

std::string upperCase(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// Device paths name the same port whatever their case.
bool sameDevicePath(std::string_view a, std::string_view b) {
    return upperCase(a) == upperCase(b);
}

// The error a path that opens but is no serial port is refused with (a file,
// a pipe): the serial calls' answer on such a handle.
constexpr DWORD kNotAPortError = ERROR_INVALID_FUNCTION;

// Opens path the way a port is used: read and write, not shared (so a port
// held by another program, or by this one, refuses a second open), an
// existing device only, synchronous transfers. What is not a serial port (not
// a character device, or one without a line state to read) is closed again
// before anything is written to it: a file would take a request as data. Gives
// nullptr when it fails, with GetLastError() telling why.
HANDLE openPort(const std::string& path) {
    const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    DWORD error = ERROR_SUCCESS;
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (::GetFileType(handle) != FILE_TYPE_CHAR) {
        error = kNotAPortError;
    } else if (!::GetCommState(handle, &dcb)) {
        error = ::GetLastError();
        if (error == ERROR_SUCCESS) error = kNotAPortError;
    }
    if (error == ERROR_SUCCESS) return handle;
    ::CloseHandle(handle);
    ::SetLastError(error);
    return nullptr;
}

// The line settings of an open port: 19200 baud, 8 data bits, even parity,
// one stop bit, and bytes passed on as received, without flow control.
void applyLineSettings(DCB& dcb) {
    dcb.BaudRate = CBR_19200;
    dcb.ByteSize = 8;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    // No parity check: the mark/space exchanges read replies sent with another
    // parity, and Modbus has its CRC. Nor is a byte replaced or dropped.
    dcb.fParity = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    // A line error must not stop the transfers until it is cleared.
    dcb.fAbortOnError = FALSE;
    // No handshake left over from another program may hold the writes.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    // RTS and DTR stay as the port has them (an RS-485 adapter may need RTS
    // toggling for its direction), except as flow control.
    if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) dcb.fDtrControl = DTR_CONTROL_ENABLE;
}

BYTE dcbParity(Parity p) {
    switch (p) {
        case Parity::Mark:
            return MARKPARITY;
        case Parity::Space:
            return SPACEPARITY;
        case Parity::Even:
            break;
    }
    return EVENPARITY;
}

// The data of the registry's serial port values ("COM3", ...), unordered.
std::vector<std::string> registryPortNames() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialPortsRegistryKey, 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return names;
    }
    for (DWORD index = 0; index < kMaxRegistryValues; ++index) {
        std::array<char, kRegistryTextSize> valueName{};
        DWORD valueNameLength = valueName.size();
        std::array<BYTE, kRegistryTextSize> data{};
        DWORD dataLength = data.size();
        DWORD type = 0;
        const LONG status = ::RegEnumValueA(key, index, valueName.data(), &valueNameLength, nullptr,
                                            &type, data.data(), &dataLength);
        if (status == ERROR_NO_MORE_ITEMS) break;
        // ERROR_MORE_DATA: a text too long to be a port name.
        if (status != ERROR_SUCCESS || type != REG_SZ) continue;
        std::string name(reinterpret_cast<const char*>(data.data()),
                         std::min<std::size_t>(dataLength, data.size()));
        // The stored text may or may not end with its terminating zero.
        name.resize(std::min(name.size(), name.find('\0')));
        if (!name.empty()) names.push_back(std::move(name));
    }
    ::RegCloseKey(key);
    return names;
}

}  // namespace

std::string comPortPath(std::string_view nameOrPath) {
    if (nameOrPath.empty() || nameOrPath.find_first_of("\\/") != std::string_view::npos) {
        return std::string(nameOrPath);
    }
    return std::string(kDevicePrefix) + std::string(nameOrPath);
}

std::vector<std::string> comPortNames(std::vector<std::string> names) {
    // COM names first (kind 0) by number, then the others (kind 1) by name.
    using Key = std::tuple<int, unsigned long, std::string, std::string>;
    std::vector<Key> keys;
    for (auto& name : names) {
        if (name.empty()) continue;
        std::string upper = upperCase(name);
        const std::string digits = upper.substr(std::min(upper.size(), kComPrefix.size()));
        const bool comName = upper.compare(0, kComPrefix.size(), kComPrefix) == 0 &&
                             !digits.empty() && digits.size() <= kMaxPortNumberDigits &&
                             std::all_of(digits.begin(), digits.end(),
                                         [](unsigned char c) { return std::isdigit(c) != 0; });
        if (comName) {
            keys.emplace_back(0, std::stoul(digits), std::move(upper), std::move(name));
        } else {
            keys.emplace_back(1, 0, std::move(upper), std::move(name));
        }
    }
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> ordered;
    ordered.reserve(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k > 0 && std::get<2>(keys[k]) == std::get<2>(keys[k - 1])) continue;
        ordered.push_back(std::move(std::get<3>(keys[k])));
    }
    return ordered;
}

bool errorMeansDeviceGone(std::uint32_t error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_ACCESS_DENIED:
        case ERROR_INVALID_HANDLE:
        // Wine's answer once the other side of a pseudo-terminal has gone.
        case ERROR_NOT_READY:
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_OPERATION_ABORTED:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
            return true;
        default:
            return false;
    }
}

Win32SerialPort::Win32SerialPort(std::vector<std::string> extraPaths) {
    for (auto& path : extraPaths) extraPorts_.push_back({path, comPortPath(path)});
}

Win32SerialPort::Win32SerialPort(std::vector<ExtraPort> extraPorts)
    : extraPorts_(std::move(extraPorts)) {
    for (auto& extra : extraPorts_) extra.path = comPortPath(extra.path);
}

Win32SerialPort::~Win32SerialPort() {
    close_comport();
}

ComPortList Win32SerialPort::list_comports() {
    ComPortList list;
    list[0] = ComPortEntry{0, kNotConnectedText, ""};
    std::size_t next = 1;

    // The port this process has chosen: Windows refuses the probe's second open
    // of it, but Wine's pseudo-terminal ports would not.
    const std::string chosen = chosenPath();

    // Listed when it can be opened right now exactly as open_comport would;
    // the probe's handle is closed at once.
    auto offer = [&](const std::string& text, const std::string& path) {
        if (!chosen.empty() && sameDevicePath(path, chosen)) return;
        const HANDLE handle = openPort(path);
        if (handle == nullptr) return;
        ::CloseHandle(handle);
        list[next++] = ComPortEntry{0, text, path};
    };

    for (const auto& extra : extraPorts_) {
        if (next > kMaxListedPorts) break;
        offer(extra.text, extra.path);
    }
    for (const auto& name : comPortNames(registryPortNames())) {
        if (next > kMaxListedPorts) break;
        const std::string path = comPortPath(name);
        const bool extra =
            std::any_of(extraPorts_.begin(), extraPorts_.end(),
                        [&path](const ExtraPort& port) { return sameDevicePath(port.path, path); });
        if (extra) continue;
        offer(name, path);
    }
    // list[next] keeps its empty text and ends the list.
    return list;
}

int Win32SerialPort::open_comport(const std::string& path) {
    const AbortRequest abortRequest(*this);
    const std::lock_guard exchange(exchangeMutex_);
    closeHandleLocked();
    setChosenPath({});

    const std::string device = comPortPath(path);
    const HANDLE handle = openPort(device);
    if (handle == nullptr) {
        const DWORD error = ::GetLastError();
        tellOpenResult("Error opening comport " + device +
                       " err=" + std::to_string(static_cast<unsigned long>(error)) + "\n");
        return error != 0 ? static_cast<int>(error) : static_cast<int>(ERROR_GEN_FAILURE);
    }
    adoptHandleLocked(handle);
    setChosenPath(device);
    return 0;
}

int Win32SerialPort::close_comport() {
    const AbortRequest abortRequest(*this);
    const std::lock_guard exchange(exchangeMutex_);
    setChosenPath({});
    return closeHandleLocked();
}

int Win32SerialPort::reopenLost() {
    const std::lock_guard exchange(exchangeMutex_);
    // A port chosen or closed meanwhile is no longer lost.
    if (!lost()) return 0;
    // The dead handle goes first: a USB adapter plugged in again can be opened
    // only once nobody holds the old one.
    const Handle dead = handle_.exchange(nullptr);
    if (dead != nullptr) ::CloseHandle(dead);

    const HANDLE handle = openPort(chosenPath());
    if (handle == nullptr) {
        const DWORD error = ::GetLastError();
        return error != 0 ? static_cast<int>(error) : static_cast<int>(ERROR_GEN_FAILURE);
    }
    adoptHandleLocked(handle);
    return 0;
}

void Win32SerialPort::adoptHandleLocked(Handle handle) {
    tellOpenResult("Successful opening comport\n");

    // The results are not judged: a pseudo-terminal under Wine drops the
    // parity, and a port that refuses a setting still carries bytes.
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (::GetCommState(handle, &dcb)) {
        applyLineSettings(dcb);
        ::SetCommState(handle, &dcb);
    }
    // A read returns at once with a byte that is there, else with the first
    // byte to come, else with none after the byte time-out.
    COMMTIMEOUTS timeouts{};
    ::GetCommTimeouts(handle, &timeouts);
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = kByteTimeoutMs;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    ::SetCommTimeouts(handle, &timeouts);

    if (!fineTimer_) fineTimer_ = ::timeBeginPeriod(kTimerResolutionMs) == TIMERR_NOERROR;
    parity_.store(Parity::Even);
    clearLost();
    handle_.store(handle);
}

int Win32SerialPort::closeHandleLocked() {
    clearLost();
    if (fineTimer_) {
        ::timeEndPeriod(kTimerResolutionMs);
        fineTimer_ = false;
    }
    const Handle handle = handle_.exchange(nullptr);
    if (handle == nullptr) return -1;
    return ::CloseHandle(handle) ? 0 : -1;
}

bool Win32SerialPort::failedBecauseGone(Handle handle, std::uint32_t error) {
    if (!errorMeansDeviceGone(error)) return false;
    // Some of these errors also come from a live port (a line error with
    // fAbortOnError, which another program may have left set). ClearCommError
    // clears such an error and works; on a device that has gone it fails too.
    DWORD errors = 0;
    COMSTAT status{};
    if (::ClearCommError(handle, &errors, &status)) return false;
    if (!errorMeansDeviceGone(::GetLastError())) return false;
    markLost();
    return true;
}

int Win32SerialPort::put_buffer(const std::uint8_t* bytes, std::size_t count) {
    const Handle handle = handle_.load();
    if (handle == nullptr || aborting() || lost()) return 0;
    // A block is at most a few hundred bytes; DWORD bounds the count all the same.
    const DWORD length = static_cast<DWORD>(std::min<std::size_t>(count, MAXDWORD));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes, length, &written, nullptr) &&
        failedBecauseGone(handle, ::GetLastError())) {
        return 0;
    }
    std::this_thread::sleep_for(kWritePause);
    return 0;
}

int Win32SerialPort::put_byte(std::uint8_t byte) {
    const Handle handle = handle_.load();
    if (handle == nullptr || aborting() || lost()) return 0;
    DWORD written = 0;
    ::SetLastError(ERROR_SUCCESS);
    const BOOL status = ::WriteFile(handle, &byte, 1, &written, nullptr);
    const DWORD error = ::GetLastError();
    if (!status && failedBecauseGone(handle, error)) return 0;
    std::this_thread::sleep_for(kWritePause);
    if (written != 1) {
        char line[80];
        std::snprintf(line, sizeof line, "put_byte status=%d wrote=%d byte=%02X err=%lu\n",
                      static_cast<int>(status), static_cast<int>(written),
                      static_cast<unsigned>(byte), static_cast<unsigned long>(error));
        tellProblem(line);
    }
    return 0;
}

int Win32SerialPort::get_byte() {
    const Handle handle = handle_.load();
    if (handle == nullptr || aborting() || lost()) return kNoByte;
    const auto deadline = Clock::now() + kByteTimeout;

    for (;;) {
        std::uint8_t byte = 0;
        DWORD count = 0;
        if (!::ReadFile(handle, &byte, 1, &count, nullptr)) {
            if (failedBecauseGone(handle, ::GetLastError())) return kNoByte;
            // Any other failure may repeat at once, every time; waiting out the
            // time-out makes it behave like a silent port instead of spinning
            // the caller's read loop.
            std::this_thread::sleep_until(deadline);
            return kNoByte;
        }
        if (count == 1) {
            markWorked();
            return byte;
        }
        // The port's time-out ended the read. A driver that ends it well
        // before its time would cut a reply short at a pause between bytes.
        if (aborting()) return kNoByte;
        if (deadline - Clock::now() <= kTimerTick) {
            // A whole time-out of silence on a line that stayed up.
            markWorked();
            return kNoByte;
        }
        std::this_thread::sleep_for(kReadAgainPause);
    }
}

int Win32SerialPort::get_waiting_byte() {
    const Handle handle = handle_.load();
    if (handle == nullptr || aborting() || lost()) return kNoByte;
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handle, &errors, &status)) {
        failedBecauseGone(handle, ::GetLastError());
        return kNoByte;
    }
    if (status.cbInQue == 0) return kNoByte;
    // A byte is there: the read returns it at once, whatever the time-outs.
    std::uint8_t byte = 0;
    DWORD count = 0;
    if (!::ReadFile(handle, &byte, 1, &count, nullptr)) {
        failedBecauseGone(handle, ::GetLastError());
        return kNoByte;
    }
    if (count != 1) return kNoByte;
    markWorked();
    return byte;
}

void Win32SerialPort::set_parity_mark(int on) {
    applyParity(on ? Parity::Mark : Parity::Space);
}

void Win32SerialPort::set_parity_even() {
    applyParity(Parity::Even);
}

void Win32SerialPort::applyParity(Parity p) {
    const Handle handle = handle_.load();
    if (handle == nullptr || aborting() || lost()) return;
    // Nothing to change, and Wine's pseudo-terminal ports refuse to set the
    // parity they already have (ERROR_INVALID_PARAMETER).
    if (parity_.load() == p) return;
    // Bytes still waiting in the output keep the parity they were written with.
    if (!::FlushFileBuffers(handle) && failedBecauseGone(handle, ::GetLastError())) return;
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (::GetCommState(handle, &dcb)) {
        dcb.Parity = dcbParity(p);
        ::SetCommState(handle, &dcb);
    }
    parity_.store(p);
}

}  // namespace qm4200
