// Building Modbus frames in tests: bytes with their CRC appended low byte first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bus/crc16.h"

namespace qm4200::testing {

inline std::vector<std::uint8_t> withCrc(std::vector<std::uint8_t> bytes) {
    const std::uint16_t crc = crc16(bytes.data(), bytes.size());
    bytes.push_back(crcLowByte(crc));
    bytes.push_back(crcHighByte(crc));
    return bytes;
}

}  // namespace qm4200::testing
