// Modbus RTU master: request building, reply judging and decoding as pure
// functions, and the transaction that sends one request and gathers its reply.
#include "bus/modbus_master.h"

#include <algorithm>
#include <ostream>

#include "bus/crc16.h"

namespace qm4200 {
namespace {

// The text of each exception code the table knows, entry c for code c. Codes 9,
// 11 and 12 keep the texts of the local failures that once shared their codes,
// so every trace and console line reads as it always has.
constexpr std::array<const char*, 13> kExceptionTexts = {
    nullptr,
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
// Bytes drained per trace line; a line that keeps sending ends the drain after
// kMaxDrainLines lines, so a request always goes out.
constexpr std::size_t kDrainChunk = kReplyCapacity;
static_assert(kDrainChunk <= kMaxDrainLineBytes);
constexpr int kMaxDrainLines = 4;
// A function 3 reply: address, function, byte count, the data, the CRC.
constexpr std::size_t kReadReplyOverhead = 5;
// An exception reply: address, function with bit 7 set, code, the CRC.
constexpr std::size_t kExceptionReplyLength = 5;
constexpr std::uint8_t kWriteMultipleRegisters = 16;
constexpr std::uint8_t kExceptionBit = 0x80;

// How the health counts a result.
TransactionEnd transactionEnd(ModbusResult result) {
    switch (result.status) {
        case ModbusStatus::Okay:
            return TransactionEnd::Okay;
        case ModbusStatus::BadCrc:
            return TransactionEnd::BadCrc;
        case ModbusStatus::NoResponse:
        case ModbusStatus::NotSent:
            return TransactionEnd::NoReply;
        case ModbusStatus::Exception:
        case ModbusStatus::BadReply:
            break;
    }
    return TransactionEnd::BadReply;
}

}  // namespace

std::string mbResultText(ModbusResult result) {
    switch (result.status) {
        case ModbusStatus::Okay:
            return "okay";
        case ModbusStatus::BadCrc:
            return "bad crc";
        case ModbusStatus::NoResponse:
            return "no response";
        case ModbusStatus::BadReply:
            return "bad reply";
        case ModbusStatus::NotSent:
            return "not sent";
        case ModbusStatus::Exception:
            break;
    }
    if (result.exception > 0 && result.exception < kExceptionTexts.size()) {
        return kExceptionTexts[result.exception];
    }
    return "exception " + std::to_string(result.exception);
}

std::ostream& operator<<(std::ostream& out, const ModbusResult& result) {
    if (result.status == ModbusStatus::Exception) {
        out << "exception " << static_cast<int>(result.exception) << " (";
        return out << mbResultText(result) << ')';
    }
    return out << mbResultText(result);
}

RequestBytes buildRequest(std::uint8_t address, std::uint8_t function, std::uint16_t reg,
                          std::uint16_t word) {
    RequestBytes request = {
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

std::size_t moduleReplyStart(const std::uint8_t* reply, std::size_t length,
                             const RequestBytes& request) {
    if (length > kRequestLength && std::equal(request.begin(), request.end(), reply)) {
        return kRequestLength;
    }
    return 0;
}

ModbusResult judgeReply(const std::uint8_t* gathered, std::size_t gatheredLength,
                        const RequestBytes& request, LineEcho echo) {
    const std::uint8_t function = request[1];
    // On a line with local echo a request comes back whether or not a module
    // is there; alone it is no reply. A read's request never is; a write's is
    // exactly the module's answer, unless the line is known to echo it.
    const bool copyAlone =
        gatheredLength == kRequestLength && std::equal(request.begin(), request.end(), gathered);
    if (copyAlone && (function == kReadHoldingRegisters || echo == LineEcho::Echoes)) {
        return MB_NO_RESPONSE;
    }
    const std::size_t start = moduleReplyStart(gathered, gatheredLength, request);
    const std::uint8_t* reply = gathered + start;
    const std::size_t length = gatheredLength - start;

    if (length < kShortestReply) return MB_NO_RESPONSE;
    const std::uint16_t crc = crc16(reply, length - 2);
    if (crcLowByte(crc) != reply[length - 2] || crcHighByte(crc) != reply[length - 1]) {
        return MB_BAD_CRC;
    }
    // Another module's reply (one that came after its own request had given
    // up, say) must not pass for this module's: a module that is absent would
    // show that module's readings.
    if (reply[0] != request[0]) return MB_BAD_REPLY;
    if (reply[1] & 0x80) {
        // Exception codes start at 1; a 0 would read as success.
        return reply[2] == 0 ? MB_BAD_REPLY : moduleException(reply[2]);
    }
    if (reply[1] != function) return MB_BAD_REPLY;
    if (function == kReadHoldingRegisters) {
        // Exactly the registers asked for: fewer would leave the caller's
        // values partly unset, an odd byte count would read a CRC byte as data,
        // and a late reply to another read of the same module seldom has the
        // same count.
        const std::size_t asked = static_cast<std::size_t>(request[4]) * 256 + request[5];
        if (reply[2] != 2 * asked || length != kReadReplyOverhead + reply[2]) return MB_BAD_REPLY;
    } else if (function == kWriteSingleRegister) {
        // The echo of this very write: a late echo of an earlier write to the
        // same module carries another register or value.
        if (length != kRequestLength || !std::equal(reply + 2, reply + 6, request.begin() + 2)) {
            return MB_BAD_REPLY;
        }
    }
    return MB_OKAY;
}

FrameCheck modbusFrameCheck(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2) return FrameCheck::More;
    const std::uint8_t function = bytes[1];
    std::size_t length = 0;
    if (function & kExceptionBit) {
        length = kExceptionReplyLength;
    } else if (function == kReadHoldingRegisters) {
        if (bytes.size() < 3) return FrameCheck::More;
        length = kReadReplyOverhead + bytes[2];
    } else if (function == kWriteSingleRegister || function == kWriteMultipleRegisters) {
        length = kRequestLength;
    } else {
        return FrameCheck::WaitForSilence;
    }
    if (bytes.size() < length) return FrameCheck::More;
    if (bytes.size() > length) return FrameCheck::WaitForSilence;
    const std::uint16_t crc = crc16(bytes.data(), length - 2);
    const bool good = crcLowByte(crc) == bytes[length - 2] && crcHighByte(crc) == bytes[length - 1];
    return good ? FrameCheck::Whole : FrameCheck::WaitForSilence;
}

int decodeRegisters(const std::uint8_t* reply, std::size_t length, const RequestBytes& request,
                    std::int32_t* values) {
    if (request[1] != kReadHoldingRegisters || !judgeReply(reply, length, request).okay()) {
        return 0;
    }
    // Judged okay: the byte count is even and the reply holds all of its data.
    const std::uint8_t* data = reply + moduleReplyStart(reply, length, request);
    const int count = std::min(static_cast<int>(data[2] / 2), static_cast<int>(kMaxDecodedValues));
    for (int k = 0; k < count; ++k) {
        const std::size_t high = 3 + 2 * static_cast<std::size_t>(k);
        values[k] = data[high] * 256 + data[high + 1];
    }
    return count;
}

ModbusMaster::ModbusMaster(SerialPort& port, ProcessConsole& console)
    : port_(port), console_(console) {}

void ModbusMaster::setRunFlag(const RunFlag& running) {
    running_ = &running;
    systemClock_.setRunFlag(running);
}

ModbusResult ModbusMaster::mb_send_request(int address, int function, int reg, int word,
                                           bool hideValue) {
    const auto exchange = port_.beginExchange();
    port_.set_parity_even();
    mbRequest =
        buildRequest(static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(function),
                     static_cast<std::uint16_t>(reg), static_cast<std::uint16_t>(word));
    valueHidden_ = hideValue;
    replyMasked_ = false;
    mbReplyLength = 0;
    if ((running_ != nullptr && !running_->isSet()) || clock_->stopped()) {
        mbLastResult = MB_NO_RESPONSE;
        mb_trace("send request");
        return MB_NO_RESPONSE;
    }
    if (port_.lineGeneration() != echoGeneration_) {
        // Another port, or the same one opened again: maybe another adapter.
        echoGeneration_ = port_.lineGeneration();
        lineEcho_ = LineEcho::Unknown;
    }
    const bool unsettled = hiddenUnsettled_;
    drainLateBytes(unsettled);
    const std::chrono::milliseconds sentAt = clock_->now();
    port_.put_buffer(mbRequest.data(), mbRequest.size());
    const LinkPace pace =
        fastLink_ != nullptr && fastLink_->load() ? LinkPace::Fast : LinkPace::Protocol;
    // A broadcast awaits no reply; on the fast link it still gets the wait,
    // which lets the modules act on it before the next request.
    if (pace == LinkPace::Protocol || mbRequest[0] == kBroadcastAddress) {
        if (pause_) {
            pause_(kReplyDelay);
        } else {
            clock_->sleepFor(kReplyDelay);
        }
    }

    ModbusResult result = MB_OKAY;
    if (mbRequest[0] != kBroadcastAddress) {
        // A reply longer than the buffer is cut; its rest is drained before
        // the next request.
        // A read's request never passes for its reply, so a local echo of it
        // is looked past; so is a write's once the line is known to echo,
        // else the write's echo may be its reply.
        const bool read = mbRequest[1] == kReadHoldingRegisters;
        const std::span<const std::uint8_t> echo = read || lineEcho_ == LineEcho::Echoes
                                                       ? std::span<const std::uint8_t>(mbRequest)
                                                       : std::span<const std::uint8_t>();
        mbReplyLength = pace == LinkPace::Fast ? gatherFrame(port_, *clock_, mbReply,
                                                             modbusFrameCheck, kReplyDelay, echo)
                                               : gatherReply(port_, mbReply);
        result = judgeReply(mbReply.data(), mbReplyLength, mbRequest, lineEcho_);
        // A module's own reply to a read tells whether the line echoes: the
        // copy of the request is ahead of it, or not.
        if (read && (result.okay() || result.status == ModbusStatus::Exception)) {
            lineEcho_ = moduleReplyStart(mbReply.data(), mbReplyLength, mbRequest) > 0
                            ? LineEcho::Echoes
                            : LineEcho::NoEcho;
        }
        health_.record(mbRequest[0], transactionEnd(result), clock_->now() - sentAt,
                       std::chrono::system_clock::now());
    }
    mbLastResult = result;
    // Only a reply judged okay shows that the line is in step again; until
    // then a late echo of a hidden value may still arrive, in the drain or
    // at the start of a reply.
    const bool answered = result.okay() && mbRequest[0] != kBroadcastAddress;
    replyMasked_ = unsettled && !answered;
    hiddenUnsettled_ = hideValue || (unsettled && !answered);
    mb_trace("send request");
    return result;
}

int ModbusMaster::mb_read_reg(int address, int firstRegister, int count, std::int32_t* values) {
    const ModbusResult result =
        mb_send_request(address, kReadHoldingRegisters, firstRegister, count);
    mb_trace("mb_read_reg");
    if (!result.okay()) return 0;
    return decodeRegisters(mbReply.data(), mbReplyLength, mbRequest, values);
}

ModbusResult ModbusMaster::mb_write_reg(int address, int reg, int value) {
    const ModbusResult result = mb_send_request(address, kWriteSingleRegister, reg, value);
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
        if (replyMasked_ || (valueHidden_ && k >= kValueOffset)) {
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

void ModbusMaster::drainLateBytes(bool mask) {
    drainWaitingBytes(port_, console_, kDrainChunk, kMaxDrainLines, mask);
}

}  // namespace qm4200
