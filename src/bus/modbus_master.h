// Modbus RTU master: functions 3 (read holding registers) and 6 (write single
// register), one 8-byte request at a time, the reply gathered until 50 ms of
// silence (bus/link_core.h) and judged into one result (ModbusResult); every
// transaction leaves a trace line on the process console.
//
// Before each request the bytes already waiting in the port's input are taken
// away (a reply that came after its transaction had ended, stray bytes), so
// they are never judged as the next request's reply. They leave a trace line
// of their own, the bytes as two upper-case hexadecimal digits each, one blank
// between them:
//     "drained: 03 06 05 E4 73 01 2C 23\r\n"
// After a transaction that hid its value, and until a reply has been judged
// okay again, every drained byte shows as "**" (the late echo of a password
// write would otherwise show it), and so does every byte of a reply that is
// not judged okay (the rest of such an echo may open it).
//
// Adapters with local echo hand back every request they send. A reply whose
// first 8 bytes are an exact copy of the request, with more after them, is
// judged on what follows; the trace still shows every byte gathered. A write's
// echo is byte for byte what the module answers, so a write alone cannot tell
// the two apart: the master learns whether the line echoes from each read
// that got a module's reply (an answer or an exception, with the copy of its
// request ahead of it or not) and forgets it when the port is opened or closed
// (SerialPort::lineGeneration). Once the line is known to echo, a write's
// reply is the second copy, and the copy alone is no response.
//
// How the bus says it failed: a transaction gives a ModbusResult, a status
// naming the one thing that went wrong (no reply, a bad CRC, a bad reply, a
// module's exception with its code, nothing sent) beside Okay. The serial
// port keeps the plain returns every backend shares (a byte or kNoByte, 0 or
// the system's error number) and hands the open's outcome out as a
// PortOpenResult; a file write gives a FileResult. No user text is made here:
// the trace lines are the bus's own record, and the texts the user reads are
// made in src/present.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "bus/bus_health.h"
#include "bus/link_core.h"
#include "bus/process_console.h"
#include "bus/run_flag.h"
#include "bus/serial_port.h"

namespace qm4200 {

constexpr std::uint8_t kBroadcastAddress = 0;
constexpr std::uint8_t kReadHoldingRegisters = 3;
constexpr std::uint8_t kWriteSingleRegister = 6;

// How a transaction ended: okay, an exception the module answered with, or a
// failure found here (the reply's CRC, no reply, a reply that is not this
// request's answer, a request that was refused before it went out).
enum class ModbusStatus : std::uint8_t { Okay, Exception, BadCrc, NoResponse, BadReply, NotSent };

// The result of one transaction. The module's exception code is kept apart from
// the status, so an exception 11 from the module is never taken for no response.
struct ModbusResult {
    ModbusStatus status = ModbusStatus::Okay;
    // The module's exception code (1..255) when status is Exception, else 0.
    std::uint8_t exception = 0;

    constexpr bool okay() const { return status == ModbusStatus::Okay; }
    bool operator==(const ModbusResult&) const = default;
};

// The module answered with exception code.
constexpr ModbusResult moduleException(std::uint8_t code) {
    return {ModbusStatus::Exception, code};
}

constexpr ModbusResult MB_OKAY{};
constexpr ModbusResult MB_ILLEGAL_DATA_VALUE = moduleException(3);
constexpr ModbusResult MB_BAD_CRC{ModbusStatus::BadCrc};
constexpr ModbusResult MB_NO_RESPONSE{ModbusStatus::NoResponse};
constexpr ModbusResult MB_BAD_REPLY{ModbusStatus::BadReply};
constexpr ModbusResult MB_NOT_SENT{ModbusStatus::NotSent};

constexpr std::size_t kRequestLength = 8;
using RequestBytes = std::array<std::uint8_t, kRequestLength>;
constexpr std::size_t kReplyCapacity = 256;
// A reply carries at most (256 - 5) / 2 rounded up = 126 values; callers hold 128.
constexpr std::size_t kMaxDecodedValues = 128;

// The wait after the request's 1 ms write pause, before the reply is read.
constexpr std::chrono::milliseconds kReplyDelay{20};

// The text of a result, as the trace and the console show it: "okay", "bad crc",
// "no response", "bad reply", "not sent"; an exception gets the text of its code
// in the exception table (1 "illegal function" .. 12 "bad reply"), a code
// beyond it "exception N".
std::string mbResultText(ModbusResult result);
// The result's text, an exception with its code in front ("exception 11 (no
// response)"), for test and diagnostic output.
std::ostream& operator<<(std::ostream& out, const ModbusResult& result);

// Builds the 8 request bytes: address, function, register, word, CRC low, CRC high.
RequestBytes buildRequest(std::uint8_t address, std::uint8_t function, std::uint16_t reg,
                          std::uint16_t word);

// Where the module's own reply begins among the bytes gathered after request:
// 8 when they open with an exact copy of the request (a local echo) and more
// follows, else 0.
std::size_t moduleReplyStart(const std::uint8_t* reply, std::size_t length,
                             const RequestBytes& request);

// What is known of the line's local echo: nothing yet, that it hands every
// request back, or that it does not.
enum class LineEcho : std::uint8_t { Unknown, Echoes, NoEcho };

// Judges the bytes gathered after request, from moduleReplyStart on; the first
// rule that applies:
//  - a read's request come back alone (the line's echo, no module answered),
//    a write's when echo is LineEcho::Echoes, or fewer than 4 bytes:
//    MB_NO_RESPONSE;
//  - a CRC that does not match: MB_BAD_CRC;
//  - another address: MB_BAD_REPLY;
//  - an exception: moduleException(its code); code 0 is no exception: MB_BAD_REPLY;
//  - another function: MB_BAD_REPLY;
//  - function 3 without exactly the registers asked for (byte count twice the
//    count, 5 bytes more in all): MB_BAD_REPLY;
//  - function 6 that is not the request's exact echo (its register and value):
//    MB_BAD_REPLY; the request come back alone passes, being that echo, unless
//    the line is known to echo (above);
//  - otherwise MB_OKAY.
ModbusResult judgeReply(const std::uint8_t* reply, std::size_t length, const RequestBytes& request,
                        LineEcho echo = LineEcho::Unknown);

// The register values of a function 3 reply that judgeReply takes as okay, into
// values (room for kMaxDecodedValues): as many as the request asked for. Any
// other reply decodes nothing. Returns the count.
int decodeRegisters(const std::uint8_t* reply, std::size_t length, const RequestBytes& request,
                    std::int32_t* values);

// Where a Modbus reply ends, from its first bytes (for the fast link): an
// exception after 5 bytes, a function 3 reply after its byte count and 5
// bytes more, the echo of a function 6 or 16 write after 8 bytes; its CRC
// carried low byte first. Any other function code: WaitForSilence. The fast
// link judges only what follows a local echo of the request (gatherFrame's
// echo): always for a read, for a write once the line is known to echo, so
// that a write's reply there ends with the second copy, after 16 bytes.
FrameCheck modbusFrameCheck(std::span<const std::uint8_t> bytes);

class ModbusMaster {
  public:
    using Pause = std::function<void(std::chrono::milliseconds)>;

    ModbusMaster(SerialPort& port, ProcessConsole& console);
    // The clock the wait between sending and reading goes through: the
    // system's own (stopped by the run flag) unless set; tests give a virtual one.
    void setClock(LinkClock& clock) { clock_ = &clock; }
    // Replaces the wait between sending and reading by pause, whatever the
    // clock; tests that only skip or record the wait use this.
    void setPause(Pause pause) { pause_ = std::move(pause); }
    // Once running is cleared no request goes out any more: every transaction
    // ends at once as "no response", so the work in progress ends quickly.
    // The system clock's waits end at the clear too.
    void setRunFlag(const RunFlag& running);
    // While fast is set, each transaction reads from right after its request
    // and its reply ends with its last byte (gatherFrame); unset, or set to
    // false, the protocol's pace.
    void setFastLink(const std::atomic<bool>& fast) { fastLink_ = &fast; }

    // One transaction; gives its result. With hideValue the request's value
    // bytes and CRC, and every reply byte from the echo's value on, show as "**"
    // in the trace, for secrets.
    ModbusResult mb_send_request(int address, int function, int reg, int word,
                                 bool hideValue = false);
    // Gives the number of values decoded into values (room for 128): count when
    // the reply is judged okay, as a reply with any other number is not; 0 when
    // the transaction failed, its result then in mbLastResult.
    int mb_read_reg(int address, int firstRegister, int count, std::int32_t* values);
    ModbusResult mb_write_reg(int address, int reg, int value);
    // Writes the trace line of the last transaction with label (cut after 64
    // characters).
    void mb_trace(std::string_view label);
    // Every transaction that went out to one address, by how it ended; a
    // broadcast and a request not sent are not counted. Read on the thread
    // that makes the transactions.
    const BusHealth& health() const { return health_; }

    RequestBytes mbRequest{};
    std::array<std::uint8_t, kReplyCapacity> mbReply{};
    std::size_t mbReplyLength = 0;
    ModbusResult mbLastResult{};

  private:
    // Takes what is waiting in the input and traces it; every byte as "**"
    // when mask is set.
    void drainLateBytes(bool mask);

    SerialPort& port_;
    ProcessConsole& console_;
    SystemLinkClock systemClock_;
    LinkClock* clock_ = &systemClock_;
    Pause pause_;
    const RunFlag* running_ = nullptr;
    const std::atomic<bool>* fastLink_ = nullptr;
    BusHealth health_;
    // The last transaction hid its value: the request's value and CRC, and
    // its reply from the value's place on, show as "**".
    bool valueHidden_ = false;
    // Every byte of the last transaction's reply shows as "**".
    bool replyMasked_ = false;
    // What the reads have shown of the line's local echo, since the port's
    // lineGeneration() was echoGeneration_.
    LineEcho lineEcho_ = LineEcho::Unknown;
    std::uint32_t echoGeneration_ = 0;
    // A value was hidden and no reply has been judged okay since: a late echo
    // of it may still be on its way.
    bool hiddenUnsettled_ = false;
};

}  // namespace qm4200
