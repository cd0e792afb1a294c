// Modbus RTU master: request building, reply judging and decoding as pure
// functions, and the transaction that sends one request and gathers its reply.
#include "bus/modbus_master.h"

#include "bus/crc16.h"

namespace qm4200 {
namespace {

constexpr std::array<const char*, 13> kResultTexts = {
    "okay",
    "illegal function",
    "illegal data address",
    "illegal data value",
    "slave device failure",
    "ack",
    "busy",
    "nack",
    "memory error",
    "bad crc",
    "gateway",
    "no response",
    "bad reply",
};

// Fewer reply bytes than this count as no reply at all.
constexpr std::size_t kShortestReply = 4;
// Request bytes from here on carry the value and the CRC derived from it.
constexpr std::size_t kValueOffset = 4;
// A trace line's label is cut after this many characters.
constexpr std::size_t kMaxTraceLabel = 64;
// Room for the longest trace line: a label, the request, a full reply and the result text.
constexpr std::size_t kTraceCapacity =
    kMaxTraceLabel + 3 * kRequestLength + 3 + 3 * kReplyCapacity + 64;

}  // namespace

std::string mbResultText(int result) {
    if (result <= 0 && -result < static_cast<int>(kResultTexts.size())) {
        return kResultTexts[static_cast<std::size_t>(-result)];
    }
    if (result < 0) return "exception " + std::to_string(-result);
    return "result " + std::to_string(result);
}

std::array<std::uint8_t, kRequestLength> buildRequest(std::uint8_t address, std::uint8_t function,
                                                      std::uint16_t reg, std::uint16_t word) {
    std::array<std::uint8_t, kRequestLength> request = {
        address,
        function,
        static_cast<std::uint8_t>(reg >> 8),
        static_cast<std::uint8_t>(reg & 0xFF),
        static_cast<std::uint8_t>(word >> 8),
        static_cast<std::uint8_t>(word & 0xFF),
        0,
        0,
    };
    const std::uint16_t crc = crc16(request.data(), 6);
    request[6] = crcLowByte(crc);
    request[7] = crcHighByte(crc);
    return request;
}

int judgeReply(const std::uint8_t* reply, std::size_t length, std::uint8_t requestAddress,
               std::uint8_t requestFunction) {
    if (length < kShortestReply) return MB_NO_RESPONSE;
    const std::uint16_t crc = crc16(reply, length - 2);
    if (crcLowByte(crc) != reply[length - 2] || crcHighByte(crc) != reply[length - 1]) {
        return MB_BAD_CRC;
    }
    // Another module's reply (one that came after its own request had given
    // up, say) must not pass for this module's: a module that is absent would
    // show that module's readings.
    if (reply[0] != requestAddress) return MB_BAD_REPLY;
    if (reply[1] & 0x80) return -static_cast<int>(reply[2]);
    if (reply[1] != requestFunction) return MB_BAD_REPLY;
    return MB_OKAY;
}

int decodeRegisters(const std::uint8_t* reply, std::size_t length, std::int32_t* values) {
    if (length < 3) return 0;
    const int byteCount = reply[2];
    int count = 0;
    // A byte count that claims more than arrived stops at the last whole pair received.
    for (int k = 0; byteCount - 2 * k > 0; ++k) {
        const std::size_t high = 3 + 2 * static_cast<std::size_t>(k);
        if (high + 1 >= length || count >= static_cast<int>(kMaxDecodedValues)) break;
        values[k] = reply[high] * 256 + reply[high + 1];
        ++count;
    }
    return count;
}

ModbusMaster::ModbusMaster(SerialPort& port, ProcessConsole& console)
    : port_(port), console_(console) {}

void ModbusMaster::setRunFlag(const RunFlag& running) {
    running_ = &running;
    systemClock_.setRunFlag(running);
}

int ModbusMaster::mb_send_request(int address, int function, int reg, int word, bool hideValue) {
    const auto exchange = port_.beginExchange();
    port_.set_parity_even();
    mbRequest =
        buildRequest(static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(function),
                     static_cast<std::uint16_t>(reg), static_cast<std::uint16_t>(word));
    valueHidden_ = hideValue;
    mbReplyLength = 0;
    if ((running_ != nullptr && !running_->isSet()) || clock_->stopped()) {
        mbLastResult = MB_NO_RESPONSE;
        mb_trace("send request");
        return MB_NO_RESPONSE;
    }
    port_.put_buffer(mbRequest.data(), mbRequest.size());
    if (pause_) {
        pause_(kReplyDelay);
    } else {
        clock_->sleepFor(kReplyDelay);
    }

    int result = MB_OKAY;
    if (mbRequest[0] != kBroadcastAddress) {
        // A reply longer than the buffer is cut; its rest opens the next reply.
        mbReplyLength = gatherReply(port_, mbReply);
        result = judgeReply(mbReply.data(), mbReplyLength, mbRequest[0], mbRequest[1]);
    }
    mbLastResult = result;
    mb_trace("send request");
    return result;
}

int ModbusMaster::mb_read_reg(int address, int firstRegister, int count, std::int32_t* values) {
    const int result = mb_send_request(address, kReadHoldingRegisters, firstRegister, count);
    mb_trace("mb_read_reg");
    if (result < 0) return result;
    return decodeRegisters(mbReply.data(), mbReplyLength, values);
}

int ModbusMaster::mb_write_reg(int address, int reg, int value) {
    const int result = mb_send_request(address, kWriteSingleRegister, reg, value);
    mb_trace("mb_write_reg");
    return result;
}

void ModbusMaster::mb_trace(std::string_view label) {
    FixedText<kTraceCapacity> line;
    line.append(label.substr(0, kMaxTraceLabel));
    line.append(": ");
    for (std::size_t k = 0; k < mbRequest.size(); ++k) {
        if (valueHidden_ && k >= kValueOffset) {
            line.append("** ");
        } else {
            line.appendHex(mbRequest[k]);
        }
    }
    line.append(":: ");
    for (std::size_t k = 0; k < mbReplyLength && k < mbReply.size(); ++k) {
        // A write's echo repeats the hidden value and its CRC; a stray byte
        // ahead of the echo moves them further on, so nothing from the value's
        // place to the end of the reply shows.
        if (valueHidden_ && k >= kValueOffset) {
            line.append("** ");
        } else {
            line.appendHex(mbReply[k]);
        }
    }
    line.append(" (");
    line.append(mbResultText(mbLastResult));
    line.append(")\r\n");
    console_.write(line.view());
}

}  // namespace qm4200
