// The discovery cycle and the listing of the device table.
#include "manager/discovery.h"

#include <algorithm>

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
// echo). Stopped when the link was stopped before the frame went out or
// during the wait.
ManagerResult callOnce(ManagerLink& link, std::span<std::uint8_t> frame, ManagerReply& reply) {
    const auto lock = link.port.beginExchange();
    if (link.clock.stopped()) return ManagerResult::Stopped;
    sendFrame(link, frame);
    if (!link.clock.sleepFor(kManagerReplyWait)) return ManagerResult::Stopped;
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

DiscoveryChange callStep(ManagerLink& link, ManagerState& state, int call) {
    ManagerFrame frame{kEveryDevice, kShortFrameLength, kLetterCall,
                       static_cast<std::uint8_t>(call)};
    ManagerReply reply{};
    const ManagerResult result = callOnce(link, frame, reply);
    if (result == ManagerResult::Stopped) return {};
    state.discoveryState = call + 1;
    if (result != ManagerResult::Okay || goodReplyLength(reply) < kCallReplyLength) return {};
    // An identity starting with 0 would sit in its slot as a free one: the next
    // device to answer would take the same slot and so the same bus address.
    if (reply[kIdentityOffset] == 0) return {};

    const auto slot = std::find_if(
        state.deviceTable.begin(), state.deviceTable.end(),
        [&](const DeviceEntry& entry) { return holdsIdentity(entry, reply) || isFree(entry); });
    if (slot == state.deviceTable.end()) return {};  // the table is full
    DiscoveryChange change;
    if (!holdsIdentity(*slot, reply)) {
        for (std::size_t k = 0; k < kIdentityLength; ++k) {
            slot->identity[k] = static_cast<char>(reply[kIdentityOffset + k]);
        }
        slot->identity[kIdentityLength] = 0;
        slot->address = reply[kReportedAddressOffset];
        change.stored = true;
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
    return change;
}

DiscoveryChange cFrameStep(ManagerLink& link, ManagerState& state) {
    ManagerFrame frame{kEveryDevice, kShortFrameLength, kLetterC, kCFrameValue};
    const auto lock = link.port.beginExchange();
    if (link.clock.stopped()) return {};
    sendFrame(link, frame);
    state.discoveryState = kPresenceChecks;
    return {};
}

DiscoveryChange presenceStep(ManagerLink& link, ManagerState& state) {
    DiscoveryChange change;
    for (std::size_t slot = 0; slot < state.deviceTable.size(); ++slot) {
        DeviceEntry& entry = state.deviceTable[slot];
        if (isFree(entry)) continue;
        ManagerFrame frame{static_cast<std::uint8_t>(slot + 1), kShortFrameLength, kLetterRead,
                           kOpPresence};
        ManagerReply reply{};
        const ManagerResult result = callOnce(link, frame, reply);
        if (result == ManagerResult::Stopped) return change;
        if (result != ManagerResult::Okay) {
            entry.identity[0] = 0;
            entry.address = 0;
            ++change.dropped;
        }
    }
    state.discoveryState = kFirstCall;
    return change;
}

}  // namespace

DiscoveryChange discoveryStep(ManagerLink& link, ManagerState& state) {
    const int current = state.discoveryState;
    if (current >= kFirstCall && current <= kLastCall) return callStep(link, state, current);
    if (current == kDiscoveryStart) return cFrameStep(link, state);
    if (current == kPresenceChecks) return presenceStep(link, state);
    state.discoveryState = kDiscoveryStart;
    return {};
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
