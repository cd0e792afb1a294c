// CRC-16 of Modbus RTU: published vectors and a bitwise reference.
#include "bus/crc16.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qm4200 {
namespace {

std::uint16_t bitwiseCrc(const std::vector<std::uint8_t>& bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

TEST(Crc16, KnownVectors) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::uint16_t crc;
    };
    const std::vector<Case> cases = {
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x4B37},
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x0A84},  // on the wire: 84 0A
        {{0x01, 0x03, 0x00, 0x13, 0x00, 0x01}, 0xCF75},  // on the wire: 75 CF
        {{0x01, 0x03, 0x02, 0x00, 0x2A}, 0x9B39},        // on the wire: 39 9B
        {{0x01, 0x07, 0x52, 0xA1, 0x70}, 0x11C1},        // manager frame, high byte first: 11 C1
        {{0xFF, 0x06, 0x50, 0x00}, 0x31EC},              // manager frame: 31 EC
        {{}, 0xFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crc16(c.bytes.data(), c.bytes.size()), c.crc);
    }
}

TEST(Crc16, MatchesBitwiseComputation) {
    std::mt19937 random(1234);
    for (std::size_t length = 1; length < 300; length += 7) {
        std::vector<std::uint8_t> bytes(length);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
        EXPECT_EQ(crc16(bytes.data(), bytes.size()), bitwiseCrc(bytes)) << "length " << length;
    }
}

}  // namespace
}  // namespace qm4200
