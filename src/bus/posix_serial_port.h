// The serial port on Linux: a termios tty (USB adapter, on-board UART, or a
// pseudo-terminal such as the simulator's) opened exclusively at 19200 8E1 raw,
// with poll()-based reads so a silent or unplugged port never spins. A path
// that is not a terminal (a regular file, a FIFO, /dev/null) is refused by the
// open with ENOTTY (err=25), nothing written to it.
// What the port does with its devices is SerialPortCore's; this is only the
// calls on a tty.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

#include "bus/serial_port_core.h"

namespace qm4200 {

constexpr speed_t kLineBaud = B19200;

// The line settings of an open port: base with 19200 baud in and out, 8 data
// bits, even parity, one stop bit, raw (no echo, no line editing, no CR/NL
// translation, no flow control), CLOCAL|CREAD; every other field as in base.
termios lineSettings(termios base);
// current with its parity changed to p; everything else kept.
termios withParity(termios current, Parity p);

// The device names of serial ports among names (ttyUSB*, ttyACM*, ttyAMA*,
// rfcomm*, ttyS* followed by digits only), in that order of kinds, then by
// number: ttyUSB2 before ttyUSB10.
std::vector<std::string> serialDeviceNames(std::vector<std::string> names);

// Where the serial devices are looked for: the device folder, and the folder of
// links udev makes for each USB adapter, named by maker, product and serial
// number, which stay the same whatever number the device gets.
struct DeviceFolders {
    std::string devices = "/dev";
    std::string byId = "/dev/serial/by-id";
};

class PosixSerialPort : public SerialPortCore {
  public:
    // extraPaths are offered ahead of the ports found in /dev (e.g. the link
    // to the simulator's pseudo-terminal), each under its own path.
    explicit PosixSerialPort(std::vector<std::string> extraPaths = {}, DeviceFolders folders = {});
    // The same, each with the text its menu entry shows.
    explicit PosixSerialPort(std::vector<ExtraPort> extraPorts, DeviceFolders folders = {});
    ~PosixSerialPort() override;

    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  private:
    // The serial devices, each as "ttyUSB0  usb-FTDI_..." opened by its by-id
    // link where it has one, else as "ttyS0" opened by its device path.
    std::vector<PortName> systemPorts() override;
    // Two paths of the same device (a by-id link and the device) are one port.
    bool sameDevice(const std::string& a, const std::string& b) const override;
    DeviceOpen openDevice(const std::string& path) override;
    void setUpLine(DeviceHandle handle) override;
    int closeDevice(DeviceHandle handle) override;
    ReadResult readByte(DeviceHandle handle, std::chrono::milliseconds wait) override;
    ReadResult readWaitingByte(DeviceHandle handle) override;
    WriteResult writeBytes(DeviceHandle handle, const std::uint8_t* bytes,
                           std::size_t count) override;
    bool setParity(DeviceHandle handle, Parity parity) override;

    DeviceFolders folders_;
};

}  // namespace qm4200
