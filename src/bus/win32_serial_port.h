// The serial port on Windows: a COM port ("\\.\COM3": a USB adapter, an
// on-board UART, or under Wine a pseudo-terminal mapped to a COM name) opened
// at 19200 8E1, with reads timed by the port's own time-outs so a silent or
// unplugged port never spins. A path that opens but is no serial port (not a
// character device, or GetCommState fails on it) is closed again and refused
// with the error number the open result tells, nothing written to it. What the
// port does with its devices is SerialPortCore's; this is only the calls on a
// COM port.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bus/serial_port_core.h"

namespace qm4200 {

// The registry key whose values name the serial ports the system has.
constexpr const char* kSerialPortsRegistryKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The device path of a port name: "COM3" gives "\\.\COM3", the only form that
// also reaches COM10 and up. Anything holding a backslash or a slash is a path
// already and comes back as it is.
std::string comPortPath(std::string_view nameOrPath);

// The text a port's menu entry shows: the device's friendly name ("USB Serial
// Port (COM5)"), with the port name added where the friendly name lacks it;
// the port name alone where there is no friendly name (Wine has none).
std::string comPortText(std::string_view name, std::string_view friendlyName);

// The port names among names (the data of the registry's serial port values),
// each once whatever its case: the COM names by number (COM2 before COM10),
// then any other names (a virtual port driver's own) in alphabetical order.
std::vector<std::string> comPortNames(std::vector<std::string> names);

// How a port is opened (CreateFileA's access, share mode, creation and
// flags): read and write, shared with nobody, an existing device only,
// synchronous transfers. Because nothing is shared, a second program's open of
// a port this one holds fails (ERROR_ACCESS_DENIED on a COM port) instead of
// both writing to the bus and taking each other's replies.
struct PortOpenMode {
    std::uint32_t access = 0;
    std::uint32_t shareMode = 0;
    std::uint32_t creation = 0;
    std::uint32_t flagsAndAttributes = 0;
};
PortOpenMode portOpenMode();

// Whether a failed ReadFile, WriteFile, FlushFileBuffers or ClearCommError with
// this GetLastError() value can mean that the device has gone (a removed USB
// adapter), rather than a line error or a passing failure.
bool errorMeansDeviceGone(std::uint32_t error);

class Win32SerialPort : public SerialPortCore {
  public:
    // extraPaths are offered ahead of the ports the registry lists, each under
    // its own text; a bare name such as "COM5" is opened as "\\.\COM5".
    explicit Win32SerialPort(std::vector<std::string> extraPaths = {});
    // The same, each with the text its menu entry shows.
    explicit Win32SerialPort(std::vector<ExtraPort> extraPorts);
    ~Win32SerialPort() override;

    Win32SerialPort(const Win32SerialPort&) = delete;
    Win32SerialPort& operator=(const Win32SerialPort&) = delete;

  private:
    // The registry's ports by number, each shown by its friendly name.
    std::vector<PortName> systemPorts() override;
    std::string devicePath(const std::string& nameOrPath) const override;
    bool sameDevice(const std::string& a, const std::string& b) const override;
    DeviceOpen openDevice(const std::string& path) override;
    void setUpLine(DeviceHandle handle) override;
    int closeDevice(DeviceHandle handle) override;
    void lineReleased() override;
    ReadResult readByte(DeviceHandle handle, std::chrono::milliseconds wait) override;
    ReadResult readWaitingByte(DeviceHandle handle) override;
    WriteResult writeBytes(DeviceHandle handle, const std::uint8_t* bytes,
                           std::size_t count) override;
    bool setParity(DeviceHandle handle, Parity parity) override;
    std::chrono::milliseconds readEndsEarlyBy() const override;

    // Whether this port asked for the 1 ms system timer; under the exchange lock.
    bool fineTimer_ = false;
};

}  // namespace qm4200
