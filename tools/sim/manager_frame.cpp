// Shape of the upgrade manager's frames: length byte and CRC, high byte first.
#include "manager_frame.h"

#include <algorithm>

#include "bus/crc16.h"

namespace qm4200::sim {
namespace {

constexpr std::size_t kCrcLength = 2;
// Address, length and letter come before the payload.
constexpr std::size_t kHeaderLength = 3;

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
    // The whole frame is sized first and every byte written at its place.
    const std::size_t body = kHeaderLength + payload.size();
    Bytes reply(body + kCrcLength);
    reply[0] = kManagerReplyAddress;
    reply[kManagerAtLength] = static_cast<std::uint8_t>(reply.size());
    reply[kHeaderLength - 1] = letter;
    std::copy(payload.begin(), payload.end(), reply.begin() + kHeaderLength);
    const std::uint16_t crc = crc16(reply.data(), body);
    reply[body] = crcHighByte(crc);
    reply[body + 1] = crcLowByte(crc);
    return reply;
}

}  // namespace qm4200::sim
