// Shape of the upgrade manager's frames: length byte and CRC, high byte first.
#include "manager_frame.h"

#include "bus/crc16.h"

namespace qm4200::sim {
namespace {

constexpr std::size_t kCrcLength = 2;

}  // namespace

bool isManagerFrame(std::span<const std::uint8_t> frame) {
    if (frame.size() < kManagerMinLength || frame.size() > kManagerMaxLength ||
        frame[kManagerAtLength] != frame.size()) {
        return false;
    }
    const std::size_t body = frame.size() - kCrcLength;
    const std::uint16_t crc = crc16(frame.data(), body);
    return frame[body] == crcHighByte(crc) && frame[body + 1] == crcLowByte(crc);
}

Bytes managerReply(std::uint8_t letter, std::span<const std::uint8_t> payload) {
    Bytes reply = {kManagerReplyAddress, 0, letter};
    reply.insert(reply.end(), payload.begin(), payload.end());
    reply[kManagerAtLength] = static_cast<std::uint8_t>(reply.size() + kCrcLength);
    const std::uint16_t crc = crc16(reply.data(), reply.size());
    reply.push_back(crcHighByte(crc));
    reply.push_back(crcLowByte(crc));
    return reply;
}

}  // namespace qm4200::sim
