// Routing of received frames to the manager or the modules, and reply faults.
#include "bus_dispatcher.h"

#include <array>
#include <cstdio>
#include <utility>

#include "manager_frame.h"

namespace qm4200::sim {

// The manager test comes first, so a frame that passes it is never checked for a Modbus CRC. A
// frame that fails both is kNeither, which answer() meets with an empty reply.
FrameKind classifyFrame(std::span<const std::uint8_t> frame) {
    if (isManagerFrame(frame)) {
        return FrameKind::kManager;
    }
    return hasValidCrc(frame) ? FrameKind::kModbus : FrameKind::kNeither;
}

// Gives each byte as a space and two characters, with password bytes shown as ** so that they stay
// out of the trace. The hidden range is half-open, and 0 to 0 hides nothing.
std::string traceHex(std::span<const std::uint8_t> bytes) {
    std::size_t hiddenFrom = 0;
    std::size_t hiddenTo = 0;
    switch (classifyFrame(bytes)) {
        case FrameKind::kManager:
            // The length is compared first, so the indexing after it stays inside the frame.
            if (bytes.size() == kPasswordRequestLength && bytes[kManagerAtLetter] == kLetterRead &&
                bytes[kManagerAtPayload] == kOpPassword) {
                hiddenFrom = kManagerAtPayload + 1;
                hiddenTo = hiddenFrom + kPasswordLength;
            }
            break;
        case FrameKind::kModbus:
            if (bytes.size() == kFixedRequestLength && bytes[1] == kFunctionWriteSingle) {
                // The register number arrives high byte first: 0x01 then 0x02 gives 0x0102.
                const auto reg = static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3]);
                if (reg == kRegUpgradePassword1 || reg == kRegUpgradePassword2) {
                    // Bytes 4 and 5 are the value written; the address, function and register stay
                    // readable.
                    hiddenFrom = 4;
                    hiddenTo = 6;
                }
            }
            break;
        case FrameKind::kNeither:
            break;
    }
    std::string text;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        std::array<char, 4> item{};
        if (k >= hiddenFrom && k < hiddenTo) {
            std::snprintf(item.data(), item.size(), " **");
        } else {
            std::snprintf(item.data(), item.size(), " %02X", bytes[k]);
        }
        text += item.data();
    }
    return text;
}

BusDispatcher::BusDispatcher(RtuServer modules, std::optional<ManagerModel> manager,
                             LineFaults faults)
    : modules_(std::move(modules)), manager_(std::move(manager)), faults_(faults) {}

BusReply BusDispatcher::answer(std::span<const std::uint8_t> frame, double seconds) {
    BusReply reply;
    switch (classifyFrame(frame)) {
        case FrameKind::kNeither:
            return reply;
        case FrameKind::kManager:
            if (!manager_) {
                return reply;
            }
            reply.bytes = manager_->answer(frame, seconds);
            // Done before the drop below, so a withheld reply doesn't undo or delay the module's
            // installation.
            if (manager_->takeInstalled() == kSecondaryTarget && secondaryOwner_) {
                if (ModuleModel* owner = modules_.module(*secondaryOwner_)) {
                    owner->installSecondaryImage();
                }
            }
            // Only non-empty manager replies count, and only while dropping is on: with dropEvery
            // 3, the third and sixth are withheld. The bytes stay in the reply, so the caller must
            // look at fate.
            if (!reply.bytes.empty() && faults_.dropEvery != 0 &&
                ++managerReplies_ % faults_.dropEvery == 0) {
                reply.fate = ReplyFate::kWithheld;
                return reply;
            }
            break;
        case FrameKind::kModbus:
            reply.bytes = modules_.answer(frame, seconds);
            // Taken even without a manager, so that none stays pending.
            for (const auto& request : modules_.takeUpgradeRequests()) {
                if (manager_) {
                    manager_->takeUpgradeRequest(request.target, seconds);
                    // A later request for this target replaces the remembered module.
                    if (request.target == kSecondaryTarget) secondaryOwner_ = request.address;
                }
            }
            break;
    }
    if (reply.bytes.empty()) {
        return reply;
    }
    reply.fate = ReplyFate::kSent;
    // Manager and Modbus replies share this count, but withheld ones have already returned and
    // don't advance it. The zero test also keeps the remainder from dividing by zero.
    if (faults_.corruptEvery != 0 && ++repliesSent_ % faults_.corruptEvery == 0) {
        // The last byte is a CRC byte in either protocol.
        reply.bytes.back() ^= 0xFF;
        reply.fate = ReplyFate::kCorrupted;
    }
    return reply;
}

}  // namespace qm4200::sim
