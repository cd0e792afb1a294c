// The serial port on Linux: a termios tty (USB adapter, on-board UART, or a
// pseudo-terminal such as the simulator's) opened exclusively at 19200 8E1 raw,
// with poll()-based reads so a silent or unplugged port never spins. A path
// that is not a terminal (a regular file, a FIFO, /dev/null) is refused by the
// open, nothing written to it: "Error opening comport PATH err=25" (ENOTTY).
//
// The worker thread runs the transfers while the window thread may close or
// reopen the port: open and close first raise an `AbortRequest`, which makes the
// transfer primitives give up at once, then wait for the exchange in flight to
// release `exchangeMutex_` before they touch the handle.
#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bus/serial_port.h"

namespace qm4200 {

constexpr speed_t kLineBaud = B19200;

// How long get_byte waits for a byte before it reports silence.
constexpr std::chrono::milliseconds kByteTimeout{50};
// The pause after every write, so the adapter starts sending before the next step.
constexpr std::chrono::milliseconds kWritePause{1};
// The longest put_buffer/put_byte wait for room in a full output buffer.
constexpr std::chrono::milliseconds kWriteRoomTimeout{500};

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

class PosixSerialPort final : public SerialPort {
  public:
    // extraPaths are offered ahead of the ports found in /dev (e.g. the link
    // to the simulator's pseudo-terminal), each under its own path.
    explicit PosixSerialPort(std::vector<std::string> extraPaths = {});
    // The same, each with the text its menu entry shows.
    struct ExtraPort {
        std::string text;
        std::string path;
    };
    explicit PosixSerialPort(std::vector<ExtraPort> extraPorts);
    ~PosixSerialPort() override;

    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    ComPortList list_comports() override;
    int open_comport(const std::string& path) override;
    int close_comport() override;
    bool isOpen() const override { return fd_.load() >= 0; }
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
    struct WriteOutcome {
        ssize_t lastStatus = 0;  // the result of the last write() call
        std::size_t written = 0;
        int error = 0;            // errno after the last failed write(), else 0
        bool deviceGone = false;  // the device hung up or went away
    };

    WriteOutcome writeAll(int fd, const std::uint8_t* bytes, std::size_t count) const;
    void applyParity(Parity p);
    int closeHandleLocked();
    // Sets the line up on a freshly opened handle and makes it the port's.
    void adoptHandleLocked(int fd);

    std::vector<ExtraPort> extraPorts_;
    // The open handle, or -1; every primitive reads it once at its start.
    std::atomic<int> fd_{-1};
    std::atomic<Parity> parity_{Parity::Even};
};

}  // namespace qm4200
