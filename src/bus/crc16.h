// CRC-16 of Modbus RTU (reflected polynomial 0xA001, start 0xFFFF, no final
// inversion), computed with the two 256-byte tables of the table-driven method.
// Modbus frames carry the low byte first; manager frames carry the high byte first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm4200 {

std::uint16_t crc16(const std::uint8_t* bytes, std::size_t count);

inline std::uint8_t crcLowByte(std::uint16_t crc) {
    return static_cast<std::uint8_t>(crc & 0xFF);
}
inline std::uint8_t crcHighByte(std::uint16_t crc) {
    return static_cast<std::uint8_t>(crc >> 8);
}

}  // namespace qm4200
