// The manager discovery cycle, one step per manager pass: the C frame (state
// 4), a presence check of every occupied slot (5), then calls 0 to 3, each of
// which stores a device that answers in the first matching or free slot and
// assigns it that slot's bus address. Also the text listing of the table.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "bus/link_core.h"
#include "manager/manager_frame.h"
#include "manager/manager_state.h"

namespace qm4200 {

// The discovery frames' letters and the C frame's fixed value.
constexpr std::uint8_t kLetterCall = 'P';
constexpr std::uint8_t kLetterAssign = 'A';
constexpr std::uint8_t kLetterC = 'C';
constexpr std::uint8_t kCFrameValue = 0x04;
// A call reply: the identity in bytes 3 to 14, the device's address byte in 15.
constexpr std::size_t kCallReplyLength = 18;
constexpr std::size_t kIdentityOffset = 3;
constexpr std::size_t kReportedAddressOffset = 15;
constexpr std::size_t kAssignLength = 18;
// The wait between a call's good reply and the address assignment.
constexpr std::chrono::milliseconds kAssignWait{50};

// What one step of the cycle changed in the device table: a device newly
// stored (by a call), devices dropped (by the presence checks).
struct DiscoveryChange {
    bool stored = false;
    int dropped = 0;

    constexpr bool changed() const { return stored || dropped > 0; }
    bool operator==(const DiscoveryChange&) const = default;
};

// One step of the cycle in the state's current state; gives what it changed.
//
// A call reply that is good but shorter than 18 bytes carries no whole
// identity, and one whose identity starts with a zero byte would read as a
// free slot: both are refused like a call without a good reply (nothing
// stored, nothing assigned). Once the link is stopped no frame goes out: a step that
// has not sent anything changes nothing, and a presence check cut short drops
// no device and leaves the cycle at the checks.
DiscoveryChange discoveryStep(ManagerLink& link, ManagerState& state);

// One text of up to 200 characters: per slot, a comma before every slot but
// the first, then for a slot with a non-zero address its low byte in two
// hexadecimal digits, a colon and the identity up to its terminator, its
// control characters escaped (bus/printable_text.h). Ten identities of
// printable characters always fit; escapes can make the text longer than 200,
// and it is then cut before the first escape or character that does not fit.
constexpr std::size_t kDeviceListingCapacity = 200;
using DeviceListing = FixedText<kDeviceListingCapacity>;
DeviceListing deviceListing(const ManagerState& state);

}  // namespace qm4200
