// A bench for the rectifier layer's tests: modules on a fake bus that answer
// function 3 and 6 requests from their register maps, and the Modbus master on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bus/crc16.h"
#include "bus/modbus_master.h"
#include "bus/process_console.h"
#include "core/module_directory.h"
#include "rectifier/register_map.h"
#include "support/fake_serial_port.h"

namespace qm4200::testing {

// One decoded request as the modules see it.
struct Request {
    int address = 0;
    int function = 0;
    int reg = 0;
    int word = 0;
};

inline Request decodeRequest(const Bytes& written) {
    if (written.size() != kRequestLength) return {};
    return {written[0], written[1], written[2] << 8 | written[3], written[4] << 8 | written[5]};
}

inline Bytes withCrc(Bytes frame) {
    const std::uint16_t crc = crc16(frame.data(), frame.size());
    frame.push_back(crcLowByte(crc));
    frame.push_back(crcHighByte(crc));
    return frame;
}

// The modules on the bus, by address. An address without a map stays silent; a
// garbled address answers bytes with a wrong CRC. Unset registers read 0.
class FakeModules {
  public:
    std::map<int, std::map<int, std::uint16_t>> registers;
    std::set<int> garbled;
    // Sees every request before it is answered.
    std::function<void(const Request&)> onRequest;

    std::optional<Bytes> respond(const Bytes& written) {
        const Request request = decodeRequest(written);
        if (onRequest) onRequest(request);
        if (garbled.count(request.address)) return Bytes{0x12, 0x34, 0x56, 0x78, 0x9A};
        const auto module = registers.find(request.address);
        if (module == registers.end()) return std::nullopt;
        auto& map = module->second;
        if (request.function == kWriteSingleRegister) {
            map[request.reg] = static_cast<std::uint16_t>(request.word);
            return written;  // the echo
        }
        if (request.function != kReadHoldingRegisters || request.word < 1 || request.word > 125) {
            return std::nullopt;
        }
        Bytes reply{static_cast<std::uint8_t>(request.address), kReadHoldingRegisters,
                    static_cast<std::uint8_t>(2 * request.word)};
        for (int r = request.reg; r < request.reg + request.word; ++r) {
            const std::uint16_t value = map.count(r) ? map.at(r) : 0;
            reply.push_back(static_cast<std::uint8_t>(value >> 8));
            reply.push_back(static_cast<std::uint8_t>(value & 0xFF));
        }
        return withCrc(reply);
    }

    // One character per register from first on, with a high byte the decoder must ignore.
    void setText(int address, int first, std::string_view text) {
        for (std::size_t k = 0; k < text.size(); ++k) {
            registers[address][first + static_cast<int>(k)] =
                static_cast<std::uint16_t>(0x4100 | static_cast<unsigned char>(text[k]));
        }
    }

    // A complete identity block; the firmware versions are 1.2 2023/12/31 23:59
    // (dc) and 3.4 2022/1/2 3:4 (pfc).
    void addIdentity(int address, std::string_view serial) {
        setText(address, 1, serial);
        registers[address][19] = 0x0105;
        setText(address, 20, "CC345678901");
        setText(address, 31, "PART5678901234567890");
        setText(address, 51, "SER4567");
        const std::uint16_t dc[] = {1, 2, 2023, 12, 31, 23, 59};
        const std::uint16_t pfc[] = {3, 4, 2022, 1, 2, 3, 4};
        for (int k = 0; k < 7; ++k) {
            registers[address][58 + k] = dc[k];
            registers[address][65 + k] = pfc[k];
        }
        setText(address, 72, "CLEI567890");
    }

    // Scales 10 (bus), 100 (voltage), 10 (current) and a full set of readings.
    void addReadings(int address) {
        auto& map = registers[address];
        map[854] = 10;
        map[860] = 100;
        map[861] = 10;
        const std::uint16_t inputs[] = {230, 231, 229, 150, 152, 148};
        for (int k = 0; k < 6; ++k) map[500 + k] = inputs[k];
        map[506] = 1234;
        map[523] = 5350;
        map[524] = 5340;
        map[527] = 250;
        map[531] = 255;
        map[537] = 4000;
        map[538] = 3990;
        map[904] = 5350;
        map[905] = 5300;
    }
};

// The modules on a fake bus with the Modbus master and the register map on it.
class ModuleBusFixture : public ::testing::Test {
  protected:
    ModuleBusFixture() {
        port.setResponder([this](const Bytes& written) { return modules.respond(written); });
        master.setPause([](auto) {});
    }

    std::vector<Request> requests() const {
        std::vector<Request> decoded;
        for (const Bytes& written : port.writes()) decoded.push_back(decodeRequest(written));
        return decoded;
    }

    FakeModules modules;
    FakeSerialPort port;
    CapturingConsole console;
    ModbusMaster master{port, console};
    Diagnostics diagnostics{console};
    RectifierAccess access{master, parseUpgradePassword("Ab3$")};
};

}  // namespace qm4200::testing
