// The discovery cycle and the listing of the device table.
#include "manager/discovery.h"

#include <algorithm>
#include <optional>

#include "bus/printable_text.h"

namespace qm4200 {
namespace {

// The states of the four calls and of the presence checks; the C frame's is
// kDiscoveryStart.
constexpr int kFirstCall = 0;
constexpr int kLastCall = 3;
constexpr int kPresenceChecks = 5;
constexpr std::uint8_t kShortFrameLength = 6;

// One try, no repeat: the frame, the wait, the reply (past the frame's local
// echo). Nothing when the link was stopped before the frame went out or during
// the wait.
std::optional<int> callOnce(ManagerLink& link, std::span<std::uint8_t> frame, ManagerReply& reply) {
    const auto lock = link.port.beginExchange();
    if (link.clock.stopped()) return std::nullopt;
    sendFrame(link, frame);
    if (!link.clock.sleepFor(kManagerReplyWait)) return std::nullopt;
    return readReply(link.port, reply, frame);
}

bool holdsIdentity(const DeviceEntry& entry, const ManagerReply& reply) {
    for (std::size_t k = 0; k < kIdentityLength; ++k) {
        if (static_cast<std::uint8_t>(entry.identity[k]) != reply[kIdentityOffset + k]) {
            return false;
        }
    }
    return true;
}

bool isFree(const DeviceEntry& entry) {
    return entry.identity[0] == 0;
}

int callStep(ManagerLink& link, ManagerState& state, int call) {
    ManagerFrame frame{kEveryDevice, kShortFrameLength, kLetterCall,
                       static_cast<std::uint8_t>(call)};
    ManagerReply reply{};
    const std::optional<int> result = callOnce(link, frame, reply);
    if (!result) return 0;
    state.discoveryState = call + 1;
    if (*result < static_cast<int>(kCallReplyLength)) return 0;
    // An identity starting with 0 would sit in its slot as a free one: the next
    // device to answer would take the same slot and so the same bus address.
    if (reply[kIdentityOffset] == 0) return 0;

    const auto slot = std::find_if(
        state.deviceTable.begin(), state.deviceTable.end(),
        [&](const DeviceEntry& entry) { return holdsIdentity(entry, reply) || isFree(entry); });
    if (slot == state.deviceTable.end()) return 0;  // the table is full
    int stored = 0;
    if (!holdsIdentity(*slot, reply)) {
        for (std::size_t k = 0; k < kIdentityLength; ++k) {
            slot->identity[k] = static_cast<char>(reply[kIdentityOffset + k]);
        }
        slot->identity[kIdentityLength] = 0;
        slot->address = reply[kReportedAddressOffset];
        stored = 1;
    }

    // Known devices are assigned their address again too.
    ManagerFrame assign{kEveryDevice, static_cast<std::uint8_t>(kAssignLength), kLetterAssign};
    std::copy_n(reply.begin() + kIdentityOffset, kIdentityLength, assign.begin() + kIdentityOffset);
    assign[kReportedAddressOffset] =
        static_cast<std::uint8_t>(slot - state.deviceTable.begin() + 1);
    if (link.clock.sleepFor(kAssignWait)) {
        const auto lock = link.port.beginExchange();
        if (!link.clock.stopped()) sendFrame(link, assign);
    }
    return stored;
}

int cFrameStep(ManagerLink& link, ManagerState& state) {
    ManagerFrame frame{kEveryDevice, kShortFrameLength, kLetterC, kCFrameValue};
    const auto lock = link.port.beginExchange();
    if (link.clock.stopped()) return 0;
    sendFrame(link, frame);
    state.discoveryState = kPresenceChecks;
    return 0;
}

int presenceStep(ManagerLink& link, ManagerState& state) {
    int dropped = 0;
    for (std::size_t slot = 0; slot < state.deviceTable.size(); ++slot) {
        DeviceEntry& entry = state.deviceTable[slot];
        if (isFree(entry)) continue;
        ManagerFrame frame{static_cast<std::uint8_t>(slot + 1), kShortFrameLength, kLetterRead,
                           kOpPresence};
        ManagerReply reply{};
        const std::optional<int> result = callOnce(link, frame, reply);
        if (!result) return -dropped;
        if (*result <= 0) {
            entry.identity[0] = 0;
            entry.address = 0;
            ++dropped;
        }
    }
    state.discoveryState = kFirstCall;
    return -dropped;
}

}  // namespace

int discoveryStep(ManagerLink& link, ManagerState& state) {
    const int current = state.discoveryState;
    if (current >= kFirstCall && current <= kLastCall) return callStep(link, state, current);
    if (current == kDiscoveryStart) return cFrameStep(link, state);
    if (current == kPresenceChecks) return presenceStep(link, state);
    state.discoveryState = kDiscoveryStart;
    return 0;
}

DeviceListing deviceListing(const ManagerState& state) {
    DeviceListing listing;
    for (std::size_t slot = 0; slot < state.deviceTable.size(); ++slot) {
        const DeviceEntry& entry = state.deviceTable[slot];
        if (slot > 0) listing.append(',');
        if (entry.address == 0) continue;
        listing.appendHexDigits(static_cast<std::uint8_t>(entry.address & 0xFF));
        listing.append(':');
        std::size_t length = 0;
        while (length < kIdentityLength && entry.identity[length] != 0) ++length;
        const std::string_view identity(entry.identity.data(), length);
        for (std::size_t k = 0; k < identity.size();) {
            // The identity is the device's bytes: control characters show escaped,
            // and an escape that no longer fits is left out whole.
            const PrintableStep shown = printableStep(identity, k);
            if (listing.size() + shown.size > listing.capacity()) return listing;
            listing.append(shown.view());
            k += shown.consumed;
        }
    }
    return listing;
}

}  // namespace qm4200
