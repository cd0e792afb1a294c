// The serial port on Windows: a COM port ("\\.\COM3": a USB adapter, an
// on-board UART, or under Wine a pseudo-terminal mapped to a COM name) opened
// at 19200 8E1, with reads timed by the port's own time-outs so a silent or
// unplugged port never spins. A path that opens but is no serial port (not a
// character device, or GetCommState fails on it) is closed again and refused
// with "Error opening comport PATH err=N", nothing written to it.
//
// The worker thread runs the transfers while the window thread may close or
// reopen the port: open and close first raise an `AbortRequest`, which makes the
// transfer primitives give up at once, then wait for the exchange in flight to
// release `exchangeMutex_` before they touch the handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bus/serial_port.h"

namespace qm4200 {

// The registry key whose values name the serial ports the system has.
constexpr const char* kSerialPortsRegistryKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The device path of a port name: "COM3" gives "\\.\COM3", the only form that
// also reaches COM10 and up. Anything holding a backslash or a slash is a path
// already and comes back as it is.
std::string comPortPath(std::string_view nameOrPath);

// The port names among names (the data of the registry's serial port values),
// each once whatever its case: the COM names by number (COM2 before COM10),
// then any other names (a virtual port driver's own) in alphabetical order.
std::vector<std::string> comPortNames(std::vector<std::string> names);

// Whether a failed ReadFile, WriteFile, FlushFileBuffers or ClearCommError with
// this GetLastError() value can mean that the device has gone (a removed USB
// adapter), rather than a line error or a passing failure.
bool errorMeansDeviceGone(std::uint32_t error);

class Win32SerialPort final : public SerialPort {
  public:
    // extraPaths are offered ahead of the ports the registry lists, each under
    // its own text; a bare name such as "COM5" is opened as "\\.\COM5".
    explicit Win32SerialPort(std::vector<std::string> extraPaths = {});
    // The same, each with the text its menu entry shows.
    struct ExtraPort {
        std::string text;
        std::string path;
    };
    explicit Win32SerialPort(std::vector<ExtraPort> extraPorts);
    ~Win32SerialPort() override;

    Win32SerialPort(const Win32SerialPort&) = delete;
    Win32SerialPort& operator=(const Win32SerialPort&) = delete;

    ComPortList list_comports() override;
    int open_comport(const std::string& path) override;
    int close_comport() override;
    bool isOpen() const override { return handle_.load() != nullptr; }
    int reopenLost() override;

    int put_buffer(const std::uint8_t* bytes, std::size_t count) override;
    int put_byte(std::uint8_t byte) override;
    int get_byte() override;
    int get_waiting_byte() override;
    void set_parity_mark(int on) override;
    void set_parity_even() override;

    // The parity last applied; Even after every open.
    Parity parity() const { return parity_.load(); }

  private:
    // A Win32 HANDLE; nullptr stands for no open port.
    using Handle = void*;

    // After a failed call on handle with GetLastError() error: true, and the
    // port marked lost, when the device has gone.
    bool failedBecauseGone(Handle handle, std::uint32_t error);
    void applyParity(Parity p);
    int closeHandleLocked();
    // Sets the line up on a freshly opened handle and makes it the port's.
    void adoptHandleLocked(Handle handle);

    std::vector<ExtraPort> extraPorts_;
    // The open handle, or nullptr; every primitive reads it once at its start.
    std::atomic<Handle> handle_{nullptr};
    std::atomic<Parity> parity_{Parity::Even};
    // Whether this port asked for the 1 ms system timer; under the exchange lock.
    bool fineTimer_ = false;
};

}  // namespace qm4200
