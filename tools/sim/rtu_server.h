// The Modbus RTU side of the simulated bus: answering a request frame the way
// the modules on the bus would (holding register reads, single register writes,
// broadcasts and exception replies). Pure: bytes in, bytes out, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "bytes.h"
#include "module_model.h"

namespace qm4200::sim {

constexpr std::uint8_t kBroadcastAddress = 0;
constexpr std::uint8_t kMaxModuleAddress = 247;
constexpr std::uint8_t kFunctionReadHolding = 3;
constexpr std::uint8_t kFunctionWriteSingle = 6;
constexpr std::uint8_t kExceptionFlag = 0x80;
constexpr std::uint8_t kExceptionIllegalFunction = 1;
constexpr std::uint8_t kExceptionIllegalAddress = 2;
constexpr std::uint8_t kExceptionIllegalValue = 3;
constexpr std::uint16_t kMaxReadCount = 125;

// Address, function, four bytes of fields, two bytes of CRC: the length of
// every request of functions 1 to 6.
constexpr std::size_t kFixedRequestLength = 8;
// Address, function, CRC: nothing shorter is a frame.
constexpr std::size_t kMinFrameLength = 4;
constexpr std::size_t kMaxFrameLength = 256;

// True when the frame ends in the CRC of the bytes before it, low byte first.
bool hasValidCrc(std::span<const std::uint8_t> frame);
void appendCrc(Bytes& frame);

class RtuServer {
  public:
    // answerLimits: how many requests a module answers before it falls silent
    // (0: never answers); modules not named answer always.
    RtuServer(std::vector<ModuleModel> modules, std::map<std::uint8_t, unsigned> answerLimits);

    // The reply of the bus to one received frame, `seconds` after the start;
    // empty when nobody answers.
    Bytes answer(std::span<const std::uint8_t> frame, double seconds);

    ModuleModel* module(std::uint8_t address);

    // The complete upgrade-mode requests the modules took since the last call.
    struct UpgradeRequest {
        std::uint8_t address;
        char target;
    };
    std::vector<UpgradeRequest> takeUpgradeRequests();

  private:
    Bytes answerModule(ModuleModel& module, std::span<const std::uint8_t> frame);
    Bytes readHolding(ModuleModel& module, std::uint16_t first, std::uint16_t count);
    Bytes writeSingle(ModuleModel& module, std::span<const std::uint8_t> frame);
    // Counts an answer against the module's limit; true when it must stay silent.
    bool silenced(std::uint8_t address);

    std::vector<ModuleModel> modules_;
    std::map<std::uint8_t, unsigned> answersLeft_;
};

}  // namespace qm4200::sim
