// Modbus RTU master: functions 3 (read holding registers) and 6 (write single
// register), one 8-byte request at a time, the reply gathered until 50 ms of
// silence (bus/link_core.h) and judged into one result code; every transaction
// leaves a trace line on the process console.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "bus/link_core.h"
#include "bus/process_console.h"
#include "bus/run_flag.h"
#include "bus/serial_port.h"

namespace qm4200 {

constexpr std::uint8_t kBroadcastAddress = 0;
constexpr std::uint8_t kReadHoldingRegisters = 3;
constexpr std::uint8_t kWriteSingleRegister = 6;

constexpr int MB_OKAY = 0;
constexpr int MB_ILLEGAL_DATA_VALUE = -3;
constexpr int MB_BAD_CRC = -9;
constexpr int MB_NO_RESPONSE = -11;
constexpr int MB_BAD_REPLY = -12;

constexpr std::size_t kRequestLength = 8;
constexpr std::size_t kReplyCapacity = 256;
// A reply carries at most (256 - 5) / 2 rounded up = 126 values; callers hold 128.
constexpr std::size_t kMaxDecodedValues = 128;

// The wait after the request's 1 ms write pause, before the reply is read.
constexpr std::chrono::milliseconds kReplyDelay{20};

// The text of a result code: "okay", the exception texts, the local failures;
// codes beyond the table get "exception N".
std::string mbResultText(int result);

// Builds the 8 request bytes: address, function, register, word, CRC low, CRC high.
std::array<std::uint8_t, kRequestLength> buildRequest(std::uint8_t address, std::uint8_t function,
                                                      std::uint16_t reg, std::uint16_t word);

// Judges a reply to a request to the given address and of the given function:
// the first rule that applies (too short, bad CRC, another address, an
// exception, another function, okay).
int judgeReply(const std::uint8_t* reply, std::size_t length, std::uint8_t requestAddress,
               std::uint8_t requestFunction);

// Decodes a function 3 reply's register values into values (room for
// kMaxDecodedValues); stays within the bytes received. Returns the count.
int decodeRegisters(const std::uint8_t* reply, std::size_t length, std::int32_t* values);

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

    // One transaction; gives the result code. With hideValue the request's value
    // bytes and CRC, and every reply byte from the echo's value on, show as "**"
    // in the trace, for secrets.
    int mb_send_request(int address, int function, int reg, int word, bool hideValue = false);
    // Gives the number of values decoded into values (room for 128), or the
    // negative result code.
    int mb_read_reg(int address, int firstRegister, int count, std::int32_t* values);
    int mb_write_reg(int address, int reg, int value);
    // Writes the trace line of the last transaction with label (cut after 64
    // characters).
    void mb_trace(std::string_view label);

    std::array<std::uint8_t, kRequestLength> mbRequest{};
    std::array<std::uint8_t, kReplyCapacity> mbReply{};
    std::size_t mbReplyLength = 0;
    int mbLastResult = 0;

  private:
    SerialPort& port_;
    ProcessConsole& console_;
    SystemLinkClock systemClock_;
    LinkClock* clock_ = &systemClock_;
    Pause pause_;
    const RunFlag* running_ = nullptr;
    bool valueHidden_ = false;
};

}  // namespace qm4200
