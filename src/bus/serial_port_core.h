// What every platform's serial port does the same way: the port list (extra
// ports first, then the system's, each offered only when it can be opened right
// now), open, close and the reopen of a lost port, the 50 ms byte time-out, the
// pause after a write, the parity kept, loss detection and the open results and
// problem lines. A platform supplies only the calls on its devices, as the
// hooks below: open a device exclusively, set its line up, read a byte, write,
// switch the parity, close, and name the ports the system has.
//
// The worker thread runs the transfers while the window thread may close or
// reopen the port: open and close first raise an `AbortRequest`, which makes the
// transfer primitives give up at once, then wait for the exchange in flight to
// release `exchangeMutex_` before they touch the handle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bus/serial_port.h"

namespace qm4200 {

// How long get_byte waits for a byte before it reports silence.
constexpr std::chrono::milliseconds kByteTimeout{50};
// The pause after every write, so the adapter starts sending before the next step.
constexpr std::chrono::milliseconds kWritePause{1};
// The longest a write may wait for the device to take its bytes (a stalled
// device must not hold the exchange, and with it a port change, for ever).
constexpr std::chrono::milliseconds kWriteRoomTimeout{500};

// An open device as the platform knows it: a file descriptor, a Win32 HANDLE.
using DeviceHandle = std::intptr_t;
constexpr DeviceHandle kNoDevice = -1;

// A port the system has: the text its menu entry shows, the path it is
// opened by, and its device's short name for the button.
struct PortName {
    std::string text;
    std::string path;
    std::string name;
};

// A port given to the port ahead of the system's, with the text its menu
// entry shows (also the button's caption).
struct ExtraPort {
    std::string text;
    std::string path;
};

// The longest text a port's menu entry shows. A longer one keeps its start (the
// device and its maker) and its end (where a serial number stands), joined by
// "...", and is never cut inside a UTF-8 sequence.
constexpr std::size_t kMaxPortTextLength = 64;
std::string shortenedPortText(std::string_view text);

// The result of opening a device: its handle, or kNoDevice and the platform's
// error number (never 0).
struct DeviceOpen {
    DeviceHandle handle = kNoDevice;
    int error = 0;
};

// One read of a byte from a device.
enum class ReadOutcome {
    Byte,     // byte holds it
    Nothing,  // no byte (yet): the wait ended, or the read is to be tried again
    Gone,     // the device hung up or went away
    Failed,   // any other failure, which may repeat at once
};
struct ReadResult {
    ReadOutcome outcome = ReadOutcome::Nothing;
    std::uint8_t byte = 0;
};

// One write of a block to a device.
struct WriteResult {
    long status = 0;          // the platform call's own result, for the problem line
    std::size_t written = 0;  // the bytes the device took
    unsigned long error = 0;  // the platform's error number after a failed call, else 0
    bool deviceGone = false;  // the device hung up or went away
};

class SerialPortCore : public SerialPort {
  public:
    using ExtraPort = qm4200::ExtraPort;

    ComPortList list_comports() final;
    int open_comport(const std::string& path) final;
    int close_comport() final;
    bool isOpen() const final { return handle_.load() != kNoDevice; }
    int reopenLost() final;

    int put_buffer(const std::uint8_t* bytes, std::size_t count) final;
    int put_byte(std::uint8_t byte) final;
    int get_byte() final;
    int get_waiting_byte() final;
    void set_parity_mark(int on) final;
    void set_parity_even() final;

    // The parity last applied; Even after every open.
    Parity parity() const { return parity_.load(); }

  protected:
    // extraPorts hold device paths already (see devicePath).
    explicit SerialPortCore(std::vector<ExtraPort> extraPorts);
    // The platform's destructor closes the port: the hooks are gone by the time
    // this one runs.
    ~SerialPortCore() override = default;

  private:
    // The hooks of the platform.

    // The ports the system has, in the order the menu offers them.
    virtual std::vector<PortName> systemPorts() = 0;
    // The path a port given by name is opened by; the name itself by default.
    virtual std::string devicePath(const std::string& nameOrPath) const { return nameOrPath; }
    // Whether two device paths name the same port.
    virtual bool sameDevice(const std::string& a, const std::string& b) const { return a == b; }
    // Opens path for this port alone, refusing what is no serial port before
    // anything is written to it. Changes nothing on the line: a probe of the
    // port list opens and closes again at once.
    virtual DeviceOpen openDevice(const std::string& path) = 0;
    // Sets a freshly opened device to 19200 8E1 raw, with the reads and writes
    // timed as the primitives expect.
    virtual void setUpLine(DeviceHandle handle) = 0;
    virtual int closeDevice(DeviceHandle handle) = 0;
    // Called once the chosen port is closed (not after the close of a lost
    // handle, which is opened again).
    virtual void lineReleased() {}
    // Waits up to wait for a byte.
    virtual ReadResult readByte(DeviceHandle handle, std::chrono::milliseconds wait) = 0;
    // A byte already received, without waiting.
    virtual ReadResult readWaitingByte(DeviceHandle handle) = 0;
    virtual WriteResult writeBytes(DeviceHandle handle, const std::uint8_t* bytes,
                                   std::size_t count) = 0;
    // Lets the bytes already written leave, then switches the parity; false
    // when the device has gone.
    virtual bool setParity(DeviceHandle handle, Parity parity) = 0;
    // How much before its time a read that found no byte may end: a read that
    // ends with no more than this left of the byte time-out is taken as a
    // whole time-out of silence.
    virtual std::chrono::milliseconds readEndsEarlyBy() const { return {}; }

    // Offered when it can be opened right now exactly as open_comport would.
    bool canOpen(const std::string& path);
    void applyParity(Parity parity);
    int closeHandleLocked();
    // Sets the line up on a freshly opened handle of path and makes it the port's.
    void adoptHandleLocked(DeviceHandle handle, const std::string& path);

    std::vector<ExtraPort> extraPorts_;
    // The open handle, or kNoDevice; every primitive reads it once at its start.
    std::atomic<DeviceHandle> handle_{kNoDevice};
    std::atomic<Parity> parity_{Parity::Even};
};

}  // namespace qm4200
