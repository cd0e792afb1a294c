// Shared pieces of the manager link's tests: frames with their CRC (high byte
// first), the link on a scripted port with its virtual clock, and a reply
// buffer fenced by guard bytes that show any write beyond its 100 bytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "bus/crc16.h"
#include "bus/process_console.h"
#include "bus/run_flag.h"
#include "manager/discovery.h"
#include "manager/manager_frame.h"
#include "support/fake_serial_port.h"

namespace qm4200 {

// Results as test failures name them.
inline void PrintTo(ManagerResult result, std::ostream* out) {
    *out << "ManagerResult " << static_cast<int>(result);
}
template <typename Value>
void PrintTo(const ManagerRead<Value>& read, std::ostream* out) {
    PrintTo(read.result, out);
    if (read.okay()) *out << " with " << ::testing::PrintToString(read.value);
}
inline void PrintTo(const DiscoveryChange& change, std::ostream* out) {
    *out << (change.stored ? "stored, " : "") << change.dropped << " dropped";
}

}  // namespace qm4200

namespace qm4200::testing {

// The bytes with their CRC appended, high byte first.
inline Bytes withFrameCrc(Bytes bytes) {
    const std::uint16_t crc = crc16(bytes.data(), bytes.size());
    bytes.push_back(crcHighByte(crc));
    bytes.push_back(crcLowByte(crc));
    return bytes;
}

// A well-formed frame from its head: the length byte (byte 1) is set to the
// whole frame's length and the CRC appended.
inline Bytes frameFrom(Bytes head) {
    head.at(1) = static_cast<std::uint8_t>(head.size() + 2);
    return withFrameCrc(std::move(head));
}

// A reply to this system: 00, length, letter, then the payload given.
inline Bytes replyWith(std::uint8_t letter, const Bytes& payload) {
    Bytes head{kOwnAddress, 0, letter};
    head.insert(head.end(), payload.begin(), payload.end());
    return frameFrom(std::move(head));
}

// The parities a frame of this many bytes goes out with: mark, then space.
inline std::vector<Parity> frameParities(std::size_t length) {
    std::vector<Parity> parities(length, Parity::Space);
    if (length > 0) parities[0] = Parity::Mark;
    return parities;
}

inline std::vector<Parity> paritiesOf(const std::vector<WrittenByte>& written) {
    std::vector<Parity> parities;
    for (const WrittenByte& byte : written) parities.push_back(byte.parity);
    return parities;
}

inline Bytes valuesOf(const std::vector<WrittenByte>& written) {
    Bytes values;
    for (const WrittenByte& byte : written) values.push_back(byte.value);
    return values;
}

// What a reply came to, as the tables give it: the result and, for a good
// reply, its length.
struct Judged {
    ManagerResult result = ManagerResult::NoReply;
    std::size_t length = 0;
    bool operator==(const Judged&) const = default;
};
inline Judged good(std::size_t length) {
    return {ManagerResult::Okay, length};
}
inline Judged judged(ManagerResult result, std::span<const std::uint8_t> reply) {
    return {result, result == ManagerResult::Okay ? goodReplyLength(reply) : 0};
}
inline void PrintTo(const Judged& judged, std::ostream* out) {
    *out << "result " << static_cast<int>(judged.result) << ", length " << judged.length;
}

// A reply buffer of 100 bytes with guard bytes on both sides.
class GuardedReply {
  public:
    static constexpr std::uint8_t kGuard = 0xEE;
    static constexpr std::size_t kFence = 16;

    GuardedReply() { storage_.fill(kGuard); }
    std::span<std::uint8_t> buffer() {
        return std::span<std::uint8_t>(storage_).subspan(kFence, kManagerReplyCapacity);
    }
    bool fencesIntact() const {
        const auto intact = [](auto first, auto last) {
            return std::all_of(first, last, [](std::uint8_t b) { return b == kGuard; });
        };
        return intact(storage_.begin(), storage_.begin() + kFence) &&
               intact(storage_.end() - kFence, storage_.end());
    }

  private:
    std::array<std::uint8_t, kManagerReplyCapacity + 2 * kFence> storage_{};
};

// The manager link on a scripted port whose virtual clock takes every wait.
class ManagerLinkTest : public ::testing::Test {
  protected:
    ManagerLinkTest() { port.clock().setRunFlag(running); }

    std::chrono::milliseconds now() { return port.clock().now(); }

    FakeSerialPort port;
    CapturingConsole console;
    RunFlag running;
    ManagerLink link{port, console, port.clock()};
};

}  // namespace qm4200::testing
