// The Win32 calls of the serial port: open without sharing, 19200 8E1 through
// the DCB, reads and writes timed by COMMTIMEOUTS, parity switching, a lost
// device told from a line error, and the ports the registry names.
#include "bus/win32_serial_port.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// After windows.h, which they build on.
#include <mmsystem.h>
#include <setupapi.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <map>
#include <tuple>

namespace qm4200 {
namespace {

// Windows' default timer tick. A read that the driver ends with more than this
// left of the byte time-out ended early and is tried again.
constexpr std::chrono::milliseconds kTimerTick{16};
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

// The handle as the port's core keeps it, and back.
DeviceHandle handleValue(HANDLE handle) {
    return reinterpret_cast<DeviceHandle>(handle);
}
HANDLE handleOf(DeviceHandle device) {
    return reinterpret_cast<HANDLE>(device);
}

// After a failed call on handle with GetLastError() error: whether the device
// has gone. Some of these errors also come from a live port (a line error with
// fAbortOnError, which another program may have left set). ClearCommError
// clears such an error and works; on a device that has gone it fails too.
bool failedBecauseGone(HANDLE handle, DWORD error) {
    if (!errorMeansDeviceGone(error)) return false;
    DWORD errors = 0;
    COMSTAT status{};
    if (::ClearCommError(handle, &errors, &status)) return false;
    return errorMeansDeviceGone(::GetLastError());
}

// The error a path that opens but is no serial port is refused with (a file,
// a pipe): the serial calls' answer on such a handle.
constexpr DWORD kNotAPortError = ERROR_INVALID_FUNCTION;

// Opens path in the port's open mode (portOpenMode: a port held by another
// program, or by this one, refuses a second open). What is not a serial port
// (not a character device, or one without a line state to read) is closed
// again before anything is written to it: a file would take a request as data.
// Gives nullptr when it fails, with GetLastError() telling why.
HANDLE openPort(const std::string& path) {
    const PortOpenMode mode = portOpenMode();
    const HANDLE handle = ::CreateFileA(path.c_str(), mode.access, mode.shareMode, nullptr,
                                        mode.creation, mode.flagsAndAttributes, nullptr);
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

// The ports device class ("Ports (COM & LPT)" in the Device Manager).
constexpr GUID kPortsClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// A bound on the devices of that class looked at.
constexpr DWORD kMaxPortDevices = 256;

// A text the registry holds, which may or may not end with its terminating zero.
std::string registryText(const BYTE* data, std::size_t length) {
    std::string text(reinterpret_cast<const char*>(data), length);
    text.resize(std::min(text.size(), text.find('\0')));
    return text;
}

// The port name ("COM5") a device of the ports class has in its own key.
std::string devicePortName(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    const HKEY key =
        ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) return {};
    std::array<BYTE, kRegistryTextSize> data{};
    DWORD length = data.size();
    DWORD type = 0;
    const LONG status = ::RegQueryValueExA(key, "PortName", nullptr, &type, data.data(), &length);
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return {};
    return registryText(data.data(), std::min<std::size_t>(length, data.size()));
}

// The friendly names of the ports present, by their port names in upper case.
std::map<std::string, std::string> friendlyNames() {
    std::map<std::string, std::string> names;
    const HDEVINFO devices = ::SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return names;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    for (DWORD index = 0;
         index < kMaxPortDevices && ::SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const std::string port = devicePortName(devices, device);
        std::array<BYTE, kRegistryTextSize> friendly{};
        DWORD type = 0;
        DWORD length = 0;
        if (port.empty() ||
            !::SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_FRIENDLYNAME, &type,
                                                 friendly.data(), friendly.size(), &length) ||
            type != REG_SZ) {
            continue;
        }
        std::string text =
            registryText(friendly.data(), std::min<std::size_t>(length, friendly.size()));
        if (!text.empty()) names.emplace(upperCase(port), std::move(text));
    }
    ::SetupDiDestroyDeviceInfoList(devices);
    return names;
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
        std::string name =
            registryText(data.data(), std::min<std::size_t>(dataLength, data.size()));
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

std::string comPortText(std::string_view name, std::string_view friendlyName) {
    if (friendlyName.empty()) return std::string(name);
    if (upperCase(friendlyName).find(upperCase(name)) != std::string::npos) {
        return std::string(friendlyName);
    }
    return std::string(friendlyName) + " (" + std::string(name) + ")";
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

PortOpenMode portOpenMode() {
    // No FILE_FLAG_OVERLAPPED: the reads wait as COMMTIMEOUTS say.
    return {GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0};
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

Win32SerialPort::Win32SerialPort(std::vector<std::string> extraPaths)
    : SerialPortCore([&extraPaths] {
          std::vector<ExtraPort> ports;
          for (auto& path : extraPaths) ports.push_back({path, comPortPath(path)});
          return ports;
      }()) {}

Win32SerialPort::Win32SerialPort(std::vector<ExtraPort> extraPorts)
    : SerialPortCore([&extraPorts] {
          for (auto& extra : extraPorts) extra.path = comPortPath(extra.path);
          return std::move(extraPorts);
      }()) {}

Win32SerialPort::~Win32SerialPort() {
    close_comport();
}

std::vector<PortName> Win32SerialPort::systemPorts() {
    const auto friendly = friendlyNames();
    std::vector<PortName> ports;
    for (auto& name : comPortNames(registryPortNames())) {
        const auto found = friendly.find(upperCase(name));
        std::string text = comPortText(name, found != friendly.end() ? found->second : "");
        std::string path = comPortPath(name);
        ports.push_back({std::move(text), std::move(path), std::move(name)});
    }
    return ports;
}

std::string Win32SerialPort::devicePath(const std::string& nameOrPath) const {
    return comPortPath(nameOrPath);
}

bool Win32SerialPort::sameDevice(const std::string& a, const std::string& b) const {
    return upperCase(a) == upperCase(b);
}

DeviceOpen Win32SerialPort::openDevice(const std::string& path) {
    const HANDLE handle = openPort(path);
    if (handle != nullptr) return {handleValue(handle), 0};
    const DWORD error = ::GetLastError();
    return {kNoDevice, error != 0 ? static_cast<int>(error) : static_cast<int>(ERROR_GEN_FAILURE)};
}

void Win32SerialPort::setUpLine(DeviceHandle device) {
    const HANDLE handle = handleOf(device);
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
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(kByteTimeout.count());
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(kWriteRoomTimeout.count());
    ::SetCommTimeouts(handle, &timeouts);

    if (!fineTimer_) fineTimer_ = ::timeBeginPeriod(kTimerResolutionMs) == TIMERR_NOERROR;
}

int Win32SerialPort::closeDevice(DeviceHandle device) {
    return ::CloseHandle(handleOf(device)) ? 0 : -1;
}

void Win32SerialPort::lineReleased() {
    if (!fineTimer_) return;
    ::timeEndPeriod(kTimerResolutionMs);
    fineTimer_ = false;
}

WriteResult Win32SerialPort::writeBytes(DeviceHandle device, const std::uint8_t* bytes,
                                        std::size_t count) {
    const HANDLE handle = handleOf(device);
    // A block is at most a few hundred bytes; DWORD bounds the count all the same.
    const DWORD length = static_cast<DWORD>(std::min<std::size_t>(count, MAXDWORD));
    DWORD written = 0;
    ::SetLastError(ERROR_SUCCESS);
    const BOOL status = ::WriteFile(handle, bytes, length, &written, nullptr);
    const DWORD error = ::GetLastError();
    WriteResult result;
    result.status = status;
    result.written = written;
    result.error = error;
    result.deviceGone = !status && failedBecauseGone(handle, error);
    return result;
}

ReadResult Win32SerialPort::readByte(DeviceHandle device, std::chrono::milliseconds) {
    // The port's own time-outs (setUpLine) bound the wait.
    const HANDLE handle = handleOf(device);
    std::uint8_t byte = 0;
    DWORD count = 0;
    if (!::ReadFile(handle, &byte, 1, &count, nullptr)) {
        return {failedBecauseGone(handle, ::GetLastError()) ? ReadOutcome::Gone
                                                            : ReadOutcome::Failed};
    }
    if (count == 1) return {ReadOutcome::Byte, byte};
    return {ReadOutcome::Nothing};
}

ReadResult Win32SerialPort::readWaitingByte(DeviceHandle device) {
    const HANDLE handle = handleOf(device);
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handle, &errors, &status)) {
        return {failedBecauseGone(handle, ::GetLastError()) ? ReadOutcome::Gone
                                                            : ReadOutcome::Failed};
    }
    if (status.cbInQue == 0) return {ReadOutcome::Nothing};
    // A byte is there: the read returns it at once, whatever the time-outs.
    std::uint8_t byte = 0;
    DWORD count = 0;
    if (!::ReadFile(handle, &byte, 1, &count, nullptr)) {
        return {failedBecauseGone(handle, ::GetLastError()) ? ReadOutcome::Gone
                                                            : ReadOutcome::Failed};
    }
    if (count != 1) return {ReadOutcome::Nothing};
    return {ReadOutcome::Byte, byte};
}

bool Win32SerialPort::setParity(DeviceHandle device, Parity parity) {
    const HANDLE handle = handleOf(device);
    // Bytes still waiting in the output keep the parity they were written with.
    if (!::FlushFileBuffers(handle) && failedBecauseGone(handle, ::GetLastError())) return false;
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (::GetCommState(handle, &dcb)) {
        dcb.Parity = dcbParity(parity);
        ::SetCommState(handle, &dcb);
    }
    return true;
}

std::chrono::milliseconds Win32SerialPort::readEndsEarlyBy() const {
    // The driver ends a read on the timer's tick: one that ends with no more
    // than a tick of the time-out left waited it out.
    return kTimerTick;
}

}  // namespace qm4200
