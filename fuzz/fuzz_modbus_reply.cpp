// Fuzz target: Modbus replies judged and decoded by the real master on a line
// that carries the input's bytes (line_port.h).
//
// Input: byte 0 chooses the transactions: bits 0 and 1 the operation (a read
// through mb_read_reg, a bare function 3 request, a write through
// mb_write_reg, a function 6 request with its value hidden), bits 2 to 7 the
// module address (0 is the broadcast). The rest is the line's bursts.
// Transactions run one after another until every byte of the line has been
// read, so a reply longer than the buffer opens the next one.
//
// Checked for every transaction: the reply holds exactly the bytes read since
// the request; the result follows from those bytes, the CRC computed bit by
// bit, after an exact copy of the request in front (a local echo) when more
// follows it: a read's request come back alone is no reply; a reply is
// accepted only with a good CRC, the request's address and function, and for
// a read exactly the registers asked for, for a write exactly the request's
// register and value; an exception keeps its code apart from the local
// failures, and one with code 0 is a bad reply; a read that is accepted decodes
// exactly the registers asked for, nothing past the caller's 128 values, and
// one that is not decodes nothing; the trace lines show the request, every
// reply byte and the result's text, with a hidden value (and after one, until
// a reply is accepted, a whole reply that is not) shown as "**".
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "bus/modbus_master.h"
#include "bus/process_console.h"
#include "fuzz_check.h"
#include "line_port.h"

namespace qm4200::fuzz {
namespace {

enum Operation { kRead, kRequestRead, kWrite, kHiddenWrite };

constexpr int kMostTransactions = 16;
constexpr std::int32_t kUntouched = -7;
constexpr int kFirstRegister = 301;
constexpr int kRegisterCount = 82;
constexpr int kWrittenValue = 0xBEEF;

using Request = std::array<std::uint8_t, 8>;

// The module's part of the bytes read: past a copy of the request in front
// when more follows it.
std::span<const std::uint8_t> modulePart(std::span<const std::uint8_t> read,
                                         const Request& request) {
    if (read.size() > request.size() && std::equal(request.begin(), request.end(), read.begin())) {
        return read.subspan(request.size());
    }
    return read;
}

ModbusResult expectedResult(std::span<const std::uint8_t> read, const Request& request) {
    const std::uint8_t function = request[1];
    if (function == kReadHoldingRegisters && read.size() == request.size() &&
        std::equal(request.begin(), request.end(), read.begin())) {
        return MB_NO_RESPONSE;
    }
    const std::span<const std::uint8_t> reply = modulePart(read, request);
    if (reply.size() < 4) return MB_NO_RESPONSE;
    const std::uint16_t crc = bitwiseCrc16(reply.first(reply.size() - 2));
    if (reply[reply.size() - 2] != (crc & 0xFF) || reply[reply.size() - 1] != (crc >> 8)) {
        return MB_BAD_CRC;
    }
    if (reply[0] != request[0]) return MB_BAD_REPLY;
    if (reply[1] & 0x80) {
        return reply[2] == 0 ? MB_BAD_REPLY : ModbusResult{ModbusStatus::Exception, reply[2]};
    }
    if (reply[1] != function) return MB_BAD_REPLY;
    if (function == kReadHoldingRegisters) {
        const unsigned asked = request[4] * 256u + request[5];
        if (reply[2] != 2 * asked || reply.size() != 5u + reply[2]) return MB_BAD_REPLY;
    } else if (reply.size() != request.size() ||
               !std::equal(request.begin() + 2, request.begin() + 6, reply.begin() + 2)) {
        return MB_BAD_REPLY;
    }
    return MB_OKAY;
}

// One trace line as the master must write it.
std::string expectedTraceLine(const char* label, const Request& request,
                              std::span<const std::uint8_t> reply, ModbusResult result, bool hidden,
                              bool replyMasked) {
    std::string line = std::string(label) + ": ";
    char hex[4];
    for (std::size_t k = 0; k < request.size(); ++k) {
        std::snprintf(hex, sizeof hex, "%02X ", request[k]);
        line += hidden && k >= 4 ? "** " : hex;
    }
    line += ":: ";
    for (std::size_t k = 0; k < reply.size(); ++k) {
        std::snprintf(hex, sizeof hex, "%02X ", reply[k]);
        line += replyMasked || (hidden && k >= 4) ? "** " : hex;
    }
    return line + " (" + mbResultText(result) + ")\r\n";
}

// The hidden value never shows in the clear: no byte of it stands unmasked in
// the reply part of a trace line from the reply's value field on, wherever an
// echo of it lands (a stray byte in front moves it along).
void checkValueHidden(std::string_view trace, std::span<const std::uint8_t> reply) {
    const std::uint8_t secret[] = {kWrittenValue >> 8, kWrittenValue & 0xFF};
    std::size_t line = 0;
    while (line < trace.size()) {
        const std::size_t replyPart = trace.find(":: ", line) + 3;
        for (std::size_t k = 0; k < reply.size(); ++k) {
            const std::string_view shown = trace.substr(replyPart + 3 * k, 2);
            if (k >= 4 && (reply[k] == secret[0] || reply[k] == secret[1])) {
                FUZZ_CHECK(shown == "**");
            }
        }
        line = trace.find("\r\n", line) + 2;
    }
}

// An accepted read: exactly the registers asked for, from the module's part
// of the reply; a broadcast reads no reply and decodes nothing.
void checkDecoding(std::span<const std::uint8_t> read, const Request& request, int count,
                   const std::int32_t* values) {
    const std::size_t expected = read.empty() ? 0 : kRegisterCount;
    FUZZ_CHECK(count >= 0 && static_cast<std::size_t>(count) == expected);
    const std::span<const std::uint8_t> reply = modulePart(read, request);
    for (std::size_t k = 0; k < kMaxDecodedValues; ++k) {
        if (k < expected) {
            FUZZ_CHECK(values[k] == reply[3 + 2 * k] * 256 + reply[4 + 2 * k]);
        } else {
            FUZZ_CHECK(values[k] == kUntouched);
        }
    }
}

}  // namespace
}  // namespace qm4200::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qm4200;
    using namespace qm4200::fuzz;
    if (size == 0) return 0;
    const auto operation = static_cast<Operation>(data[0] & 0x03);
    const int address = data[0] >> 2;
    const bool hidden = operation == kHiddenWrite;
    const bool reads = operation == kRead || operation == kRequestRead;
    const std::uint8_t function = reads ? kReadHoldingRegisters : kWriteSingleRegister;

    FuzzClock clock;
    LinePort port(std::span(data + 1, size - 1), clock);
    CapturingConsole console;
    ModbusMaster master(port, console);
    master.setClock(clock);
    // Exactly the room callers give, on the heap, so a value past it is caught.
    const auto values = std::make_unique<std::int32_t[]>(kMaxDecodedValues);
    // A value was hidden and no reply accepted since.
    bool unsettled = false;

    for (int transaction = 0; transaction < kMostTransactions && port.hasInput(); ++transaction) {
        std::fill_n(values.get(), kMaxDecodedValues, kUntouched);
        console.clear();
        ModbusResult result;
        int count = 0;
        const char* label = nullptr;
        switch (operation) {
            case kRead:
                count = master.mb_read_reg(address, kFirstRegister, kRegisterCount, values.get());
                result = master.mbLastResult;
                label = "mb_read_reg";
                break;
            case kRequestRead:
                result = master.mb_send_request(address, function, kFirstRegister, kRegisterCount);
                break;
            case kWrite:
                result = master.mb_write_reg(address, kFirstRegister, kWrittenValue);
                label = "mb_write_reg";
                break;
            case kHiddenWrite:
                result =
                    master.mb_send_request(address, function, kFirstRegister, kWrittenValue, true);
                break;
        }

        const std::vector<std::uint8_t>& read = port.sinceWrite();
        FUZZ_CHECK(port.writeCount() == static_cast<std::size_t>(transaction) + 1);
        FUZZ_CHECK(port.parity() == Parity::Even);
        FUZZ_CHECK(master.mbReplyLength == read.size());
        FUZZ_CHECK(master.mbReplyLength <= kReplyCapacity);
        FUZZ_CHECK(std::equal(read.begin(), read.end(), master.mbReply.begin()));
        const std::span<const std::uint8_t> reply(master.mbReply.data(), master.mbReplyLength);
        const auto request =
            buildRequest(static_cast<std::uint8_t>(address), function,
                         static_cast<std::uint16_t>(kFirstRegister),
                         static_cast<std::uint16_t>(reads ? kRegisterCount : kWrittenValue));
        if (address == kBroadcastAddress) {
            FUZZ_CHECK(read.empty() && result == MB_OKAY);
        } else {
            // A reply ends at a silence or at a full buffer.
            FUZZ_CHECK(port.lastReadSilent() || read.size() == kReplyCapacity);
            FUZZ_CHECK(result == expectedResult(reply, request));
        }
        FUZZ_CHECK(master.mbLastResult == result);
        if (operation == kRead && result.okay()) {
            checkDecoding(reply, request, count, values.get());
        } else if (operation == kRead) {
            FUZZ_CHECK(count == 0);
            FUZZ_CHECK(std::all_of(values.get(), values.get() + kMaxDecodedValues,
                                   [](std::int32_t v) { return v == kUntouched; }));
        }

        FUZZ_CHECK(master.mbRequest == request);
        const bool accepted = result.okay() && address != kBroadcastAddress;
        const bool replyMasked = unsettled && !accepted;
        unsettled = hidden || replyMasked;
        std::string trace =
            expectedTraceLine("send request", request, reply, result, hidden, replyMasked);
        if (label != nullptr) {
            trace += expectedTraceLine(label, request, reply, result, hidden, replyMasked);
        }
        if (hidden) checkValueHidden(console.text(), reply);
        FUZZ_CHECK(console.text() == trace);
    }
    return 0;
}
