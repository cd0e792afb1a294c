// Fuzz target: the upgrade manager's replies, on a line that carries the
// input's bytes (line_port.h).
//
// Input: byte 0 picks the parser (its value modulo 5): readReply on a reply
// buffer of byte 1 modulo 101 bytes, cmdTargets, cmdStatus, cmdData, or the
// discovery cycle. Byte 1 is the parser's parameter (the device address of a
// command, a data block's size, the discovery's start state and how many slots
// are taken). The rest is the line's bursts.
//
// Checked: every result is what the bytes the last read took make of it, the
// CRC computed bit by bit (a good reply is addressed to this system, carries
// its own length and a good CRC; a command's or a discovery frame's reply is
// what follows an exact copy of its request, the local echo, when the bytes
// begin with one); nothing is written outside a buffer, which
// is a heap block of its exact size; a command takes its letters, status or
// sequence from exactly the bytes of that good reply and leaves its outputs
// alone otherwise; discovery stores only whole identities of good call replies
// that do not start with a zero byte, and drops devices only at the presence
// checks; no dump or listing holds a control character.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bus/printable_text.h"
#include "bus/process_console.h"
#include "fuzz_check.h"
#include "line_port.h"
#include "manager/discovery.h"
#include "manager/manager_commands.h"
#include "manager/manager_frame.h"
#include "manager/manager_state.h"

namespace qm4200::fuzz {
namespace {

enum Parser { kReadReply, kTargets, kStatus, kData, kDiscovery, kParsers };

constexpr char kTarget = 'p';
constexpr int kMostDiscoverySteps = 12;
constexpr std::string_view kIdentityStem = "QM-DEVICE-0";

using Frame = std::vector<std::uint8_t>;

// A request as it went onto the line: its head, the length byte set to the
// whole frame's length, and the CRC appended high byte first.
Frame sealed(Frame head) {
    head[kFrameLength] = static_cast<std::uint8_t>(head.size() + 2);
    const std::uint16_t crc = bitwiseCrc16(head);
    head.push_back(static_cast<std::uint8_t>(crc >> 8));
    head.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return head;
}

// How many of the bytes read are the local echo of request: all of the
// request's when the buffer's share of them begins with an exact copy of it.
std::size_t echoOf(std::span<const std::uint8_t> read, std::size_t capacity,
                   std::span<const std::uint8_t> request) {
    const std::size_t length = request.size();
    if (length == 0 || length > std::min(read.size(), capacity)) return 0;
    return std::equal(request.begin(), request.end(), read.begin()) ? length : 0;
}

// The bytes read that are judged as the reply: those after the echo.
std::span<const std::uint8_t> replyOf(std::span<const std::uint8_t> read, std::size_t capacity,
                                      std::span<const std::uint8_t> request) {
    return read.subspan(echoOf(read, capacity, request));
}

// What a read came to: its result and, for a good reply, its length.
struct Expected {
    ManagerResult result = ManagerResult::NoReply;
    std::size_t length = 0;
    bool good() const { return result == ManagerResult::Okay; }
};

// What readReply must make of the bytes it read into a buffer of capacity
// bytes, past the echo of request when they begin with one: the buffer's share
// first, then what was read and dropped after it.
Expected expectedReply(std::span<const std::uint8_t> read, std::size_t capacity,
                       std::span<const std::uint8_t> request = {}) {
    const std::size_t echo = echoOf(read, capacity, request);
    const std::size_t received = std::min(read.size(), capacity) - echo;
    const bool overflowed = read.size() > capacity;
    if (received == 0) {
        return {echo > 0 && overflowed ? ManagerResult::TooLong : ManagerResult::NoReply};
    }
    if (overflowed) return {ManagerResult::TooLong};
    const std::span<const std::uint8_t> reply = read.subspan(echo, received);
    if (reply[0] != kOwnAddress) return {ManagerResult::NotForUs};
    if (received < 2 || reply[1] != received) return {ManagerResult::BadLength};
    if (received < kMinFrameLength) return {ManagerResult::BadCrc};
    const std::uint16_t crc = bitwiseCrc16(reply.first(received - 2));
    if (reply[received - 2] != (crc >> 8) || reply[received - 1] != (crc & 0xFF)) {
        return {ManagerResult::BadCrc};
    }
    return {ManagerResult::Okay, received};
}

// A buffer on the heap of exactly its size, so AddressSanitizer sees any byte
// written or read beyond it.
struct ExactBuffer {
    explicit ExactBuffer(std::size_t size)
        : size(size), bytes(std::make_unique<std::uint8_t[]>(std::max<std::size_t>(size, 1))) {}
    std::span<std::uint8_t> span() { return {bytes.get(), size}; }
    std::size_t size;
    std::unique_ptr<std::uint8_t[]> bytes;
};

void fuzzReadReply(LinePort& port, std::size_t capacity) {
    ExactBuffer buffer(capacity);
    std::fill_n(buffer.bytes.get(), capacity, 0xEE);
    ManagerResult result = ManagerResult::NoReply;
    {
        const auto lock = port.beginExchange();
        result = readReply(port, buffer.span());
    }
    const std::vector<std::uint8_t>& read = port.sinceWrite();
    const Expected expected = expectedReply(read, capacity);
    FUZZ_CHECK(result == expected.result);
    if (expected.good()) FUZZ_CHECK(goodReplyLength(buffer.span()) == expected.length);
    // The reply ends at a silence, or after 255 more bytes were dropped.
    FUZZ_CHECK(port.lastReadSilent() || read.size() == capacity + kMaxFrameLength);
    FUZZ_CHECK(read.size() <= capacity + kMaxFrameLength);
    const std::size_t kept = std::min(read.size(), capacity);
    FUZZ_CHECK(std::equal(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(kept),
                          buffer.bytes.get()));
    // Bytes 0 and 1 read as 0 when nothing was received into them.
    for (std::size_t k = kept; k < std::min<std::size_t>(capacity, 2); ++k) {
        FUZZ_CHECK(buffer.bytes[k] == 0);
    }

    const FrameDump dump = frameDump(buffer.span());
    FUZZ_CHECK(dump.size() <= kFrameDumpCapacity);
    if (capacity < 2 || buffer.bytes[1] == 0) FUZZ_CHECK(dump.view() == " ");
    // No control character reaches the line: the letter shows as itself, escaped
    // when it is a control character, '.' from 0x80 up.
    for (const char c : dump.view()) FUZZ_CHECK(!isControlByte(static_cast<std::uint8_t>(c)));
    if (capacity > kFrameLetter && buffer.bytes[kFrameLength] > kFrameLetter) {
        const std::uint8_t letter = buffer.bytes[kFrameLetter];
        const std::string shown =
            (letter >= 0x80 ? std::string(".") : std::string(printableByte(letter).view())) + ' ';
        FUZZ_CHECK(dump.view().substr(6, shown.size()) == shown);
    }
}

// The last try's result of an exchange of request: what its read made of its bytes.
Expected lastTryResult(const LinePort& port, const Frame& request) {
    return expectedReply(port.sinceWrite(), kManagerReplyCapacity, request);
}

// The last try's reply bytes, past the echo of request.
std::span<const std::uint8_t> lastReply(const LinePort& port, const Frame& request) {
    return replyOf(port.sinceWrite(), kManagerReplyCapacity, request);
}

// An exchange makes three tries unless one of them brings a good reply.
void checkTries(const LinePort& port, const Expected& last, std::size_t writesPerTry) {
    FUZZ_CHECK(port.writeCount() % writesPerTry == 0);
    const std::size_t tries = port.writeCount() / writesPerTry;
    FUZZ_CHECK(tries >= 1 && tries <= kExchangeTries);
    FUZZ_CHECK(last.good() || tries == kExchangeTries);
}

void fuzzTargets(ManagerLink& link, LinePort& port, int address) {
    const Frame request = sealed({static_cast<std::uint8_t>(address), 0, kLetterRead, kOpTargets});
    const ManagerRead<TargetLetters> letters = cmdTargets(link, address);
    const Expected last = lastTryResult(port, request);
    checkTries(port, last, 6);
    const std::span<const std::uint8_t> reply = lastReply(port, request);
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(last.length);
    if (last.good() && last.length - 5 <= kMaxTargetLetters) {
        FUZZ_CHECK(letters.okay());
        FUZZ_CHECK(letters.value.size() == last.length - 5);
        FUZZ_CHECK(
            std::equal(reply.begin() + 3, reply.begin() + n - 2, letters.value.view().begin(),
                       [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
    } else {
        FUZZ_CHECK(!letters.okay());
        FUZZ_CHECK(letters.value.empty());
    }
}

void fuzzStatus(ManagerLink& link, LinePort& port, int address) {
    const Frame request =
        sealed({static_cast<std::uint8_t>(address), 0, kLetterRead, kOpStatus, kTarget});
    const ManagerRead<std::uint8_t> status = cmdStatus(link, address, kTarget);
    const Expected last = lastTryResult(port, request);
    checkTries(port, last, 7);
    if (last.good() && last.length >= 6) {
        FUZZ_CHECK(status.okay() && status.value == lastReply(port, request)[3]);
    } else {
        FUZZ_CHECK(!status.okay() && status.value == 0);
    }
}

void fuzzData(ManagerLink& link, LinePort& port, CapturingConsole& console, int address,
              std::uint8_t parameter) {
    std::array<std::uint8_t, kMaxBlockBytes> block{};
    for (std::size_t k = 0; k < block.size(); ++k) block[k] = static_cast<std::uint8_t>(k * 7);
    const std::size_t count = kMinBlockBytes + parameter % kMaxBlockBytes;
    const int sequence = parameter * 257;
    Frame request = {static_cast<std::uint8_t>(address),
                     0,
                     kLetterRead,
                     kOpDataBlock,
                     kTarget,
                     static_cast<std::uint8_t>(sequence >> 8),
                     static_cast<std::uint8_t>(sequence & 0xFF)};
    request.insert(request.end(), block.begin(),
                   block.begin() + static_cast<std::ptrdiff_t>(count));
    request = sealed(std::move(request));
    const ManagerRead<BlockAnswer> answer =
        cmdData(link, address, kTarget, sequence, std::span(block.data(), count));
    const Expected last = lastTryResult(port, request);
    // The block form: the address byte, then the rest in one write.
    checkTries(port, last, 2);
    const std::span<const std::uint8_t> reply = lastReply(port, request);
    const std::string text = console.text();
    const std::size_t traceEnd = text.find(" | Data\r\n");
    FUZZ_CHECK(traceEnd != std::string::npos);
    FUZZ_CHECK(traceEnd <= 2 * kFrameDumpCapacity + 3);
    const std::string_view after = std::string_view(text).substr(traceEnd + 9);
    if (last.good() && last.length == 8 && reply[kFrameLetter] != '?') {
        FUZZ_CHECK(answer.okay());
        FUZZ_CHECK(answer.value.next == reply[4] * 256 + reply[5]);
        FUZZ_CHECK(answer.value.status == reply[3]);
        char line[64];
        std::snprintf(line, sizeof line, "cmdData: status=0x%0X seq=%d\r\n",
                      static_cast<unsigned>(answer.value.status), answer.value.next);
        FUZZ_CHECK(after == line);
    } else {
        FUZZ_CHECK(!answer.okay());
        FUZZ_CHECK(answer.value == BlockAnswer{});
        FUZZ_CHECK(after.empty());
    }
}

bool isFree(const DeviceEntry& entry) {
    return entry.identity[0] == 0;
}

bool holdsIdentity(const DeviceEntry& entry, std::span<const std::uint8_t> reply) {
    return std::equal(entry.identity.begin(), entry.identity.begin() + kIdentityLength,
                      reply.begin() + kIdentityOffset,
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool sameEntry(const DeviceEntry& a, const DeviceEntry& b) {
    return a.identity == b.identity && a.address == b.address;
}

// A call step: one call frame, one reply read (past the frame's echo); a good reply of a whole call
// whose identity does not start with a zero byte takes the first slot holding
// its identity or else the first free one, and that slot's address is assigned
// to it.
void checkCall(const ManagerState& before, const ManagerState& after, DiscoveryChange change,
               std::span<const std::vector<std::uint8_t>> reads, std::size_t writes) {
    FUZZ_CHECK(after.discoveryState == before.discoveryState + 1);
    FUZZ_CHECK(reads.size() == 1);
    const Frame call =
        sealed({kEveryDevice, 0, kLetterCall, static_cast<std::uint8_t>(before.discoveryState)});
    const std::span<const std::uint8_t> reply = replyOf(reads[0], kManagerReplyCapacity, call);
    const Expected judged = expectedReply(reads[0], kManagerReplyCapacity, call);
    const bool taken =
        judged.good() && judged.length >= kCallReplyLength && reply[kIdentityOffset] != 0;
    const auto slot = taken ? std::find_if(before.deviceTable.begin(), before.deviceTable.end(),
                                           [&](const DeviceEntry& e) {
                                               return holdsIdentity(e, reply) || isFree(e);
                                           })
                            : before.deviceTable.end();
    if (slot == before.deviceTable.end()) {
        FUZZ_CHECK(change == DiscoveryChange{});
        FUZZ_CHECK(writes == 6);
        FUZZ_CHECK(std::equal(before.deviceTable.begin(), before.deviceTable.end(),
                              after.deviceTable.begin(), sameEntry));
        return;
    }
    const std::size_t index = static_cast<std::size_t>(slot - before.deviceTable.begin());
    FUZZ_CHECK(writes == 6 + kAssignLength);
    FUZZ_CHECK(change.stored == !holdsIdentity(*slot, reply) && change.dropped == 0);
    for (std::size_t k = 0; k < kDeviceSlots; ++k) {
        if (k != index || !change.stored) {
            FUZZ_CHECK(sameEntry(before.deviceTable[k], after.deviceTable[k]));
        }
    }
    const DeviceEntry& stored = after.deviceTable[index];
    FUZZ_CHECK(holdsIdentity(stored, reply));
    FUZZ_CHECK(stored.identity[kIdentityLength] == 0);
    if (change.stored) FUZZ_CHECK(stored.address == reply[kReportedAddressOffset]);
}

// The presence checks: one check per taken slot, in slot order; a slot whose
// check brings no good reply is freed.
void checkPresence(const ManagerState& before, const ManagerState& after, DiscoveryChange change,
                   std::span<const std::vector<std::uint8_t>> reads) {
    FUZZ_CHECK(after.discoveryState == 0);
    std::size_t check = 0;
    int dropped = 0;
    for (std::size_t k = 0; k < kDeviceSlots; ++k) {
        const DeviceEntry& was = before.deviceTable[k];
        const DeviceEntry& is = after.deviceTable[k];
        if (isFree(was)) {
            FUZZ_CHECK(sameEntry(was, is));
            continue;
        }
        FUZZ_CHECK(check < reads.size());
        const Frame presence =
            sealed({static_cast<std::uint8_t>(k + 1), 0, kLetterRead, kOpPresence});
        if (expectedReply(reads[check++], kManagerReplyCapacity, presence).good()) {
            FUZZ_CHECK(sameEntry(was, is));
        } else {
            FUZZ_CHECK(isFree(is) && is.address == 0);
            ++dropped;
        }
    }
    FUZZ_CHECK(check == reads.size());
    FUZZ_CHECK(!change.stored && change.dropped == dropped);
}

void fuzzDiscovery(ManagerLink& link, LinePort& port, std::uint8_t parameter) {
    ManagerState state;
    const std::size_t taken = parameter % (kDeviceSlots + 1);
    for (std::size_t slot = 0; slot < taken; ++slot) {
        DeviceEntry& entry = state.deviceTable[slot];
        std::copy(kIdentityStem.begin(), kIdentityStem.end(), entry.identity.begin());
        entry.identity[kIdentityLength - 1] = static_cast<char>('0' + slot);
        entry.address = static_cast<std::int32_t>(slot + 1);
    }
    state.discoveryState = (parameter / (kDeviceSlots + 1)) % 6;

    for (int step = 0; step < kMostDiscoverySteps && port.hasInput(); ++step) {
        const ManagerState before = state;
        const std::size_t readsBefore = port.reads().size();
        const std::size_t writesBefore = port.writeCount();
        const DiscoveryChange change = discoveryStep(link, state);
        const auto reads = std::span(port.reads()).subspan(readsBefore);
        const std::size_t writes = port.writeCount() - writesBefore;

        const DeviceListing listing = deviceListing(state);
        FUZZ_CHECK(listing.size() <= kDeviceListingCapacity);
        for (const char c : listing.view()) {
            FUZZ_CHECK(!isControlByte(static_cast<std::uint8_t>(c)));
        }
        if (before.discoveryState >= 0 && before.discoveryState <= 3) {
            checkCall(before, state, change, reads, writes);
        } else if (before.discoveryState == kDiscoveryStart) {
            FUZZ_CHECK(change == DiscoveryChange{} && state.discoveryState == 5 && reads.empty() &&
                       writes == 6);
        } else {
            checkPresence(before, state, change, reads);
        }
    }
}

}  // namespace
}  // namespace qm4200::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qm4200;
    using namespace qm4200::fuzz;
    if (size < 2) return 0;
    const auto parser = static_cast<Parser>(data[0] % kParsers);
    const std::uint8_t parameter = data[1];
    const int address = 1 + parameter % static_cast<int>(kDeviceSlots);

    FuzzClock clock;
    LinePort port(std::span(data + 2, size - 2), clock);
    CapturingConsole console;
    ManagerLink link{port, console, clock};
    switch (parser) {
        case kReadReply:
            fuzzReadReply(port, parameter % (kManagerReplyCapacity + 1));
            break;
        case kTargets:
            fuzzTargets(link, port, address);
            break;
        case kStatus:
            fuzzStatus(link, port, address);
            break;
        case kData:
            fuzzData(link, port, console, address, parameter);
            break;
        case kDiscovery:
        case kParsers:
            fuzzDiscovery(link, port, parameter);
            break;
    }
    return 0;
}
