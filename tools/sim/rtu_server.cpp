// Modbus RTU framing and answering of the simulated bus.
#include "rtu_server.h"

#include <algorithm>

#include "bus/crc16.h"

namespace qm4200::sim {
namespace {

constexpr std::size_t kCrcLength = 2;

// Joins two bytes, high byte first: 0x03 0x88 gives 904. The caller must make sure that at + 1
// lies inside the span. The CRC goes the other way round, low byte first.
std::uint16_t bigEndian(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

void appendBigEndian(Bytes& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// Builds a five-byte frame: address, flagged function, code and two CRC bytes.
Bytes exceptionReply(std::uint8_t address, std::uint8_t function, std::uint8_t code) {
    Bytes reply = {address, static_cast<std::uint8_t>(function | kExceptionFlag), code};
    appendCrc(reply);
    return reply;
}

}  // namespace

bool hasValidCrc(std::span<const std::uint8_t> frame) {
    // Checked before the subtraction below, which is unsigned and would wrap round for a frame
    // shorter than the CRC.
    if (frame.size() < kMinFrameLength) {
        return false;
    }
    const std::size_t body = frame.size() - kCrcLength;
    const std::uint16_t crc = crc16(frame.data(), body);
    return frame[body] == crcLowByte(crc) && frame[body + 1] == crcHighByte(crc);
}

// Has to be the last step in building a frame, since the CRC covers only the bytes present at the
// call.
void appendCrc(Bytes& frame) {
    const std::uint16_t crc = crc16(frame.data(), frame.size());
    frame.push_back(crcLowByte(crc));
    frame.push_back(crcHighByte(crc));
}

RtuServer::RtuServer(std::vector<ModuleModel> modules,
                     std::map<std::uint8_t, unsigned> answerLimits)
    : modules_(std::move(modules)), answersLeft_(std::move(answerLimits)) {}

// The pointer leads into modules_ itself, so writes through it change the simulated module. If two
// modules share an address, the first one is found.
ModuleModel* RtuServer::module(std::uint8_t address) {
    const auto found =
        std::find_if(modules_.begin(), modules_.end(),
                     [address](const ModuleModel& m) { return m.address() == address; });
    return found == modules_.end() ? nullptr : &*found;
}

// Taking a target clears it in its module, so each request is handed out once, in the order of
// modules_.
std::vector<RtuServer::UpgradeRequest> RtuServer::takeUpgradeRequests() {
    std::vector<UpgradeRequest> requests;
    for (ModuleModel& m : modules_) {
        if (const std::optional<char> target = m.takeUpgradeTarget()) {
            requests.push_back({m.address(), *target});
        }
    }
    return requests;
}

// Not a plain query: each call uses up one answer. With a limit of 2, two calls return false and
// every later one returns true. An address without an entry is never silenced.
bool RtuServer::silenced(std::uint8_t address) {
    const auto limit = answersLeft_.find(address);
    if (limit == answersLeft_.end()) return false;
    if (limit->second == 0) return true;
    --limit->second;
    return false;
}

// An empty result means that nothing goes out on the line.
Bytes RtuServer::answer(std::span<const std::uint8_t> frame, double seconds) {
    // A frame with a bad CRC may have been meant for anybody: nobody answers.
    if (!hasValidCrc(frame)) {
        return {};
    }
    // All clocks move, not just the addressed module's, and they do so before the request acts, so
    // readings and restarts are up to date when it is handled.
    for (ModuleModel& m : modules_) {
        m.setTime(seconds);
    }
    const std::uint8_t address = frame[0];
    const std::uint8_t function = frame[1];
    if (address == kBroadcastAddress) {
        // Every module takes a broadcast write; none may answer it.
        if (function == kFunctionWriteSingle && frame.size() == kFixedRequestLength) {
            for (ModuleModel& m : modules_) {
                // The result is ignored: a module that refuses the write stays as silent as one
                // that accepts it.
                m.write(bigEndian(frame, 2), bigEndian(frame, 4));
            }
        }
        return {};
    }
    ModuleModel* target = module(address);
    if (target == nullptr) {
        return {};
    }
    // A silent module still acts on what it hears; only its answer is lost.
    Bytes reply = answerModule(*target, frame);
    // Runs even when the reply is empty, so a malformed request to a known module also counts
    // against its limit.
    return silenced(address) ? Bytes{} : reply;
}

Bytes RtuServer::answerModule(ModuleModel& module, std::span<const std::uint8_t> frame) {
    const std::uint8_t function = frame[1];
    // Tested before the length, so an unsupported function gets an exception whatever the size of
    // its frame.
    if (function != kFunctionReadHolding && function != kFunctionWriteSingle) {
        return exceptionReply(module.address(), function, kExceptionIllegalFunction);
    }
    // A request of the wrong length for its function is malformed: ignored.
    if (frame.size() != kFixedRequestLength) {
        return {};
    }
    if (function == kFunctionReadHolding) {
        return readHolding(module, bigEndian(frame, 2), bigEndian(frame, 4));
    }
    return writeSingle(module, frame);
}

Bytes RtuServer::readHolding(ModuleModel& module, std::uint16_t first, std::uint16_t count) {
    if (count == 0 || count > kMaxReadCount) {
        return exceptionReply(module.address(), kFunctionReadHolding, kExceptionIllegalValue);
    }
    // The third byte counts data bytes, not registers: reading 3 registers announces 6 and makes a
    // frame of 3 + 6 + 2 = 11 bytes.
    Bytes reply = {module.address(), kFunctionReadHolding, static_cast<std::uint8_t>(2 * count)};
    // The counter is 32 bits wide so that it can pass 0xFFFF. Reading 2 registers from 0xFFFF
    // reaches 0x10000 and is refused, where a 16-bit counter would wrap to register 0.
    for (std::uint32_t reg = first; reg < std::uint32_t{first} + count; ++reg) {
        const std::optional<std::uint16_t> value =
            reg <= 0xFFFF ? module.read(static_cast<std::uint16_t>(reg)) : std::nullopt;
        if (!value) {
            // One unreadable register fails the whole request; the values gathered so far are
            // discarded.
            return exceptionReply(module.address(), kFunctionReadHolding, kExceptionIllegalAddress);
        }
        appendBigEndian(reply, *value);
    }
    appendCrc(reply);
    return reply;
}

Bytes RtuServer::writeSingle(ModuleModel& module, std::span<const std::uint8_t> frame) {
    switch (module.write(bigEndian(frame, 2), bigEndian(frame, 4))) {
        case WriteResult::kOk:
            // A successful write is answered with the request itself, whose CRC already fits, so
            // none is appended.
            return Bytes(frame.begin(), frame.end());
        case WriteResult::kNotWritable:
            return exceptionReply(module.address(), kFunctionWriteSingle, kExceptionIllegalAddress);
        case WriteResult::kBadValue:
            // Leaves the switch for the illegal value reply below.
            break;
    }
    return exceptionReply(module.address(), kFunctionWriteSingle, kExceptionIllegalValue);
}

}  // namespace qm4200::sim
