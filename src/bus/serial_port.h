// The one serial port of the bus: the primitives both bus protocols are built on
// (write a block, write a byte, read a byte with a 50 ms time-out, switch the
// parity), plus listing, opening and closing ports.
//
// Only the worker thread runs transfers; the window thread may close and reopen
// the port meanwhile. A bus protocol holds `beginExchange()` for one whole
// request and reply, and open and close wait for it, so no exchange ever spans
// a closed or reopened handle.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "bus/com_port_list.h"
#include "bus/process_console.h"

namespace qm4200 {

enum class Parity { Even, Mark, Space };

// The lock a bus protocol holds for one whole exchange. While a thread holds
// it, that thread must make no window kit call: a port change on the window
// thread waits for this lock, so a kit call handed to the window thread from
// here could wait for it in turn. The kit backends assert on
// heldByThisThread() in debug builds.
class ExchangeLock {
  public:
    explicit ExchangeLock(std::mutex& mutex) : lock_(mutex) { ++depth(); }
    ~ExchangeLock() { --depth(); }
    ExchangeLock(const ExchangeLock&) = delete;
    ExchangeLock& operator=(const ExchangeLock&) = delete;

    static bool heldByThisThread() { return depth() > 0; }

  private:
    static int& depth() {
        thread_local int held = 0;
        return held;
    }
    std::lock_guard<std::mutex> lock_;
};

// Returned by get_byte when no byte arrives in time or no port is open.
constexpr int kNoByte = -1;

// What became of an open of the port: the device path it was opened by, and 0
// or the platform's error number. Told for every open_comport, and for a lost
// port's reopen that worked.
struct PortOpenResult {
    std::string path;
    int error = 0;
    bool opened() const { return error == 0; }
};

// Hears the port's open results; the presentation turns them into the lines
// the program prints.
class PortOpenListener {
  public:
    virtual ~PortOpenListener() = default;
    virtual void portOpenResult(const PortOpenResult& result) = 0;
};

// Where a port's messages go: its open results to a listener (none: nobody
// hears them), a byte the device did not take to the process console (unset:
// the process's own standard error).
struct PortMessages {
    PortOpenListener* openResults = nullptr;
    ProcessConsole* problems = nullptr;
};

class SerialPort {
  public:
    virtual ~SerialPort() = default;

    // Set before the port is first opened; the sinks outlive the port.
    void setMessages(PortMessages messages) { messages_ = messages; }

    // Rebuilds the list of ports that can be opened right now.
    virtual ComPortList list_comports() = 0;
    // Opens path at 19200 8E1; failure leaves the port closed. Either way the
    // result is told to the open results' listener.
    // Gives 0, or the platform's error number when the open failed.
    virtual int open_comport(const std::string& path) = 0;
    virtual int close_comport() = 0;
    virtual bool isOpen() const = 0;

    // Writes count bytes in one write, then pauses 1 ms. Returns 0.
    virtual int put_buffer(const std::uint8_t* bytes, std::size_t count) = 0;
    // Writes one byte, then pauses 1 ms. Returns 0.
    virtual int put_byte(std::uint8_t byte) = 0;
    // The next received byte (0..255), or kNoByte after 50 ms of silence or at
    // once when no port is open.
    virtual int get_byte() = 0;
    // The next byte already received (0..255), or kNoByte at once when none is
    // waiting: never waits. Used to clear out what arrived between two
    // exchanges (a late reply) without paying a byte time-out for it. A port
    // that cannot tell what is waiting keeps this default and clears nothing.
    virtual int get_waiting_byte() { return kNoByte; }
    // Non-zero: mark parity; 0: space parity. Waits until the bytes already
    // written have left, so they keep the parity they were written with.
    virtual void set_parity_mark(int on) = 0;
    // Back to the even parity of the open; does nothing when already even.
    virtual void set_parity_even() = 0;

    // A lost port: the chosen port stopped working while open (an unplugged
    // adapter, a pseudo-terminal whose other side went away). From then on the
    // transfer primitives do nothing and get_byte gives kNoByte at once, so
    // every transfer ends as one without a reply and nothing spins. The port
    // stays chosen until reopenLost() brings it back; open_comport and
    // close_comport end the lost state.
    virtual bool lost() const { return lost_.load(); }
    // The path opened last, empty after a close: the bus's name in the metrics.
    std::string busPath() const { return chosenPath(); }
    // The path of the lost port, for messages; empty when the port is not lost.
    virtual std::string lostPath() const { return lost() ? chosenPath() : std::string(); }
    // Releases the lost handle and opens the same path again, saying nothing
    // when it cannot. Gives 0 when the port works again (or was not lost), or
    // the platform's error number.
    virtual int reopenLost() { return 0; }

    // Whether a transfer has gone through since the port was last opened
    // (reopenLost included): a byte arrived, or a read waited out its time-out
    // on a line that stayed up. A device that opens but is gone again at once
    // never gets there, so a watch can tell it from a port that came back.
    virtual bool worked() const { return worked_.load(); }

    // Changes at every open and close of the port (the reopen of a lost port
    // included): what a bus protocol learnt of the line, such as its local
    // echo, holds only while this stays the same.
    std::uint32_t lineGeneration() const { return lineGeneration_.load(); }

    // Held by a bus protocol for one whole exchange.
    [[nodiscard]] ExchangeLock beginExchange() { return ExchangeLock(exchangeMutex_); }

  protected:
    // Raised by open and close while they wait for, and then replace, the
    // handle: while any is raised, aborting() is true, get_byte gives kNoByte
    // and the writes write nothing, so the exchange in flight ends quickly.
    class AbortRequest {
      public:
        explicit AbortRequest(SerialPort& port) : requests_(port.abortRequests_) { ++requests_; }
        ~AbortRequest() { --requests_; }
        AbortRequest(const AbortRequest&) = delete;
        AbortRequest& operator=(const AbortRequest&) = delete;

      private:
        std::atomic<int>& requests_;
    };
    bool aborting() const { return abortRequests_.load() > 0; }

    // Set by a primitive that finds the device gone; cleared by every open and
    // close, which also start the port over as one that has not worked yet
    // and move lineGeneration() on.
    void markLost() { lost_.store(true); }
    void clearLost() {
        lost_.store(false);
        worked_.store(false);
        ++lineGeneration_;
    }
    // Set by a read that got a byte or a full time-out of silence.
    void markWorked() { worked_.store(true); }

    // The path opened last (empty after a close), kept so a lost port can be
    // opened again.
    void setChosenPath(std::string path) {
        const std::lock_guard lock(pathMutex_);
        chosenPath_ = std::move(path);
    }
    std::string chosenPath() const {
        const std::lock_guard lock(pathMutex_);
        return chosenPath_;
    }

    // The open result and a write the device did not take, to where
    // setMessages says.
    void tellOpenResult(const PortOpenResult& result) {
        if (messages_.openResults != nullptr) messages_.openResults->portOpenResult(result);
    }
    void tellProblem(std::string_view text) {
        static StderrConsole standardError;
        (messages_.problems != nullptr ? *messages_.problems : standardError).write(text);
    }

    std::mutex exchangeMutex_;

  private:
    PortMessages messages_;
    std::atomic<int> abortRequests_{0};
    std::atomic<bool> lost_{false};
    std::atomic<bool> worked_{false};
    std::atomic<std::uint32_t> lineGeneration_{0};
    mutable std::mutex pathMutex_;
    std::string chosenPath_;
};

}  // namespace qm4200
