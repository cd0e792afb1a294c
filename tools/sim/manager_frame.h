// The upgrade manager's frame on the line: receiver address, a length byte that
// counts the whole frame, a command letter, the payload, and the CRC-16 of all
// bytes before it, HIGH byte first. Modbus RTU puts the low byte first; on a
// line that carries no parity bit (a pseudo-terminal) that difference and the
// length byte are what tell a manager frame from a Modbus frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "bytes.h"

namespace qm4200::sim {

// Address, length, letter and the two CRC bytes: nothing shorter is a frame.
constexpr std::size_t kManagerMinLength = 5;
// The length byte counts the whole frame, so no frame is longer.
constexpr std::size_t kManagerMaxLength = 255;

constexpr std::size_t kManagerAtAddress = 0;
constexpr std::size_t kManagerAtLength = 1;
constexpr std::size_t kManagerAtLetter = 2;
constexpr std::size_t kManagerAtPayload = 3;

// Every device on the line listens to this address.
constexpr std::uint8_t kManagerBroadcast = 0xFF;
// The address the manager's replies carry: the tool's own.
constexpr std::uint8_t kManagerReplyAddress = 0;

// True when the length byte equals the frame's size (5 to 255) and the frame
// ends in the CRC of the bytes before it, high byte first.
bool isManagerFrame(std::span<const std::uint8_t> frame);

// A reply to the tool: address 0, the length byte, `letter`, the payload and
// the CRC, high byte first.
Bytes managerReply(std::uint8_t letter, std::span<const std::uint8_t> payload);

}  // namespace qm4200::sim
