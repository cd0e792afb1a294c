// The manager commands: each builds its request, exchanges it (the write
// command only sends) and takes its result from the reply.
#include "manager/manager_commands.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace qm4200 {
namespace {

constexpr std::uint8_t kTargetsLength = 6;
constexpr std::uint8_t kPasswordLength = 10;
constexpr std::uint8_t kWriteLength = 8;
constexpr std::uint8_t kStatusLength = 7;
// A data block's frame: the block's bytes plus these.
constexpr std::size_t kDataOverhead = 9;
constexpr std::size_t kDataOffset = 7;

// The manager's replies.
constexpr int kFrameOverhead = 5;  // address, length, letter, CRC high, CRC low
constexpr int kPasswordReplyLength = 5;
constexpr int kShortestStatusReply = 6;
constexpr int kDataReplyLength = 8;
constexpr std::uint8_t kRefusal = '?';
constexpr std::size_t kReplyStatus = 3;
constexpr std::size_t kReplyNextHigh = 4;
constexpr std::size_t kReplyNextLow = 5;

constexpr std::string_view kDataLabel = "Data";

bool isDeviceAddress(int address) {
    return address >= 1 && address <= static_cast<int>(kDeviceSlots);
}

std::uint8_t addressByte(int address) {
    return static_cast<std::uint8_t>(address);
}

// What an exchange came to for a command whose good reply is replyLength
// bytes long: judged is the exchange's result.
ManagerResult replyResult(const ManagerLink& link, int judged, int replyLength) {
    if (judged == replyLength) return ManagerResult::Okay;
    switch (judged) {
        case kReplyNone:
            // A stopped link ends the exchange as if nothing had come.
            return link.clock.stopped() ? ManagerResult::Stopped : ManagerResult::NoReply;
        case kReplyTooLong:
            return ManagerResult::TooLong;
        case kReplyNotForUs:
            return ManagerResult::NotForUs;
        case kReplyBadLength:
            return ManagerResult::BadLength;
        case kReplyBadCrc:
            return ManagerResult::BadCrc;
        case kReplyPortFailed:
            return ManagerResult::PortFailed;
        default:
            return ManagerResult::WrongLength;
    }
}

}  // namespace

TargetLetters cmdTargets(ManagerLink& link, int address) {
    TargetLetters letters;
    if (!isDeviceAddress(address)) return letters;
    ManagerFrame request{addressByte(address), kTargetsLength, kLetterRead, kOpTargets};
    ManagerReply reply{};
    const int n = exchange(link, request, reply);
    if (n <= kFrameOverhead || n - kFrameOverhead > static_cast<int>(kMaxTargetLetters)) {
        return letters;
    }
    for (int k = kFrameOperation; k < n - 2; ++k) letters.append(static_cast<char>(reply[k]));
    return letters;
}

ManagerResult cmdPassword(ManagerLink& link, int address, const UpgradePassword& password) {
    if (!password.characters) {
        FixedText<256> line;
        line.append("password not sent: ");
        line.append(password.problem);
        line.append("\r\n");
        link.console.write(line.view());
        return ManagerResult::NoPassword;
    }
    if (!isDeviceAddress(address)) return ManagerResult::BadAddress;
    const auto& c = *password.characters;
    ManagerFrame request{addressByte(address),
                         kPasswordLength,
                         kLetterRead,
                         kOpPassword,
                         static_cast<std::uint8_t>(c[0]),
                         static_cast<std::uint8_t>(c[1]),
                         static_cast<std::uint8_t>(c[2]),
                         static_cast<std::uint8_t>(c[3])};
    ManagerReply reply{};
    return replyResult(link, exchange(link, request, reply), kPasswordReplyLength);
}

ManagerResult cmdWrite(ManagerLink& link, int address, char target, int value) {
    if (target == 0) return ManagerResult::TargetNotGiven;
    if (!isDeviceAddress(address)) return ManagerResult::BadAddress;
    ManagerFrame request{addressByte(address),
                         kWriteLength,
                         kLetterWrite,
                         kOpWrite,
                         static_cast<std::uint8_t>(target),
                         static_cast<std::uint8_t>(value)};
    const auto lock = link.port.beginExchange();
    if (link.clock.stopped()) return ManagerResult::Stopped;
    // No reply is read: on a line with local echo the write's echo stays
    // behind until the next frame takes it off the line before it goes out.
    sendFrame(link, request);
    return ManagerResult::Okay;
}

int cmdStatus(ManagerLink& link, int address, char target) {
    if (!isDeviceAddress(address)) return -1;
    ManagerFrame request{addressByte(address), kStatusLength, kLetterRead, kOpStatus,
                         static_cast<std::uint8_t>(target)};
    ManagerReply reply{};
    const int n = exchange(link, request, reply);
    if (n == kReplyPortFailed) return kReplyPortFailed;
    return n >= kShortestStatusReply ? reply[kReplyStatus] : -1;
}

int cmdData(ManagerLink& link, int address, char target, int sequence,
            std::span<const std::uint8_t> bytes, int& status) {
    if (!isDeviceAddress(address) || bytes.size() < kMinBlockBytes ||
        bytes.size() > kMaxBlockBytes) {
        return -1;
    }
    ManagerFrame request{addressByte(address),
                         static_cast<std::uint8_t>(bytes.size() + kDataOverhead),
                         kLetterRead,
                         kOpDataBlock,
                         static_cast<std::uint8_t>(target),
                         static_cast<std::uint8_t>((sequence >> 8) & 0xFF),
                         static_cast<std::uint8_t>(sequence & 0xFF)};
    std::copy(bytes.begin(), bytes.end(), request.begin() + kDataOffset);
    ManagerReply reply{};
    const int n = exchange(link, request, reply);
    traceExchange(link.console, request, reply, kDataLabel);
    if (n == kReplyPortFailed) return kReplyPortFailed;
    if (n != kDataReplyLength || reply[kFrameLetter] == kRefusal) return -1;

    status = reply[kReplyStatus];
    const int next = reply[kReplyNextHigh] * 256 + reply[kReplyNextLow];
    // At most "cmdData: status=0xFF seq=65535\r\n".
    std::array<char, 48> line{};
    const int length =
        std::snprintf(line.data(), line.size(), "cmdData: status=0x%0X seq=%d\r\n", status, next);
    if (length > 0 && static_cast<std::size_t>(length) < line.size()) {
        link.console.write(std::string_view(line.data(), static_cast<std::size_t>(length)));
    }
    return next;
}

}  // namespace qm4200
