// The manager commands: each builds its request, exchanges it (the write
// command only sends) and takes its result from the reply.
#include "manager/manager_commands.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace qm4200 {
namespace {

// Lengths of whole frames, as carried in the length byte: five bytes of framing, the operation
// byte and the payload. The password request is 5 + 1 + 4 = 10. sendFrame places the CRC by this
// byte, so a changed payload needs a changed length.
constexpr std::uint8_t kTargetsLength = 6;
constexpr std::uint8_t kPasswordLength = 10;
constexpr std::uint8_t kWriteLength = 8;
constexpr std::uint8_t kStatusLength = 7;
// A data block's frame: the block's bytes plus these.
constexpr std::size_t kDataOverhead = 9;
// Bytes 3 to 6 hold the operation, the target and the two sequence bytes. The data starts after
// them and the CRC follows it, hence 7 + 2 = 9 bytes of overhead.
constexpr std::size_t kDataOffset = 7;

// The manager's replies.
constexpr std::size_t kFrameOverhead = 5;  // address, length, letter, CRC high, CRC low
constexpr std::size_t kPasswordReplyLength = 5;
constexpr std::size_t kShortestStatusReply = 6;
constexpr std::size_t kDataReplyLength = 8;
constexpr std::uint8_t kRefusal = '?';
constexpr std::size_t kReplyStatus = 3;
constexpr std::size_t kReplyNextHigh = 4;
constexpr std::size_t kReplyNextLow = 5;

constexpr std::string_view kDataLabel = "Data";

// Keeps out 0, this system's own address, and 0xFF, which every device takes.
bool isDeviceAddress(int address) {
    return address >= 1 && address <= static_cast<int>(kDeviceSlots);
}

std::uint8_t addressByte(int address) {
    return static_cast<std::uint8_t>(address);
}

// What an exchange came to for a command whose good reply is at least
// shortest and at most longest bytes long.
ManagerResult replyResult(ManagerResult exchanged, const ManagerReply& reply, std::size_t shortest,
                          std::size_t longest) {
    if (exchanged != ManagerResult::Okay) return exchanged;
    const std::size_t length = goodReplyLength(reply);
    return length >= shortest && length <= longest ? ManagerResult::Okay
                                                   : ManagerResult::WrongLength;
}

// The trace's own words for a missing or malformed password, the setting named
// as the user's notices name it.
void appendPasswordProblem(FixedText<256>& line, PasswordProblem problem) {
    line.append("the setting ");
    line.append(kUpgradePasswordVariable);
    line.append(problem == PasswordProblem::NotSet
                    ? " is not set"
                    : " must be exactly four printable ASCII characters");
}

}  // namespace

ManagerRead<TargetLetters> cmdTargets(ManagerLink& link, int address) {
    if (!isDeviceAddress(address)) return {ManagerResult::BadAddress};
    ManagerFrame request{addressByte(address), kTargetsLength, kLetterRead, kOpTargets};
    ManagerReply reply{};
    const ManagerResult result = replyResult(exchange(link, request, reply), reply, kFrameOverhead,
                                             kFrameOverhead + kMaxTargetLetters);
    if (result != ManagerResult::Okay) return {result};
    ManagerRead<TargetLetters> read{ManagerResult::Okay};
    const std::size_t end = goodReplyLength(reply) - 2;
    for (std::size_t k = kFrameOperation; k < end; ++k) {
        read.value.append(static_cast<char>(reply[k]));
    }
    return read;
}

ManagerResult cmdPassword(ManagerLink& link, int address, const UpgradePassword& password) {
    if (!password.characters) {
        // A line of the link's trace saying why no frame went out: the upgrade
        // steps check the password before they ask, and tell the user
        // themselves, so only a caller that did not check meets this line.
        FixedText<256> line;
        line.append("password not sent: ");
        appendPasswordProblem(line, password.problem);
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
    return replyResult(exchange(link, request, reply), reply, kPasswordReplyLength,
                       kPasswordReplyLength);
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

ManagerRead<std::uint8_t> cmdStatus(ManagerLink& link, int address, char target) {
    if (!isDeviceAddress(address)) return {ManagerResult::BadAddress};
    ManagerFrame request{addressByte(address), kStatusLength, kLetterRead, kOpStatus,
                         static_cast<std::uint8_t>(target)};
    ManagerReply reply{};
    const ManagerResult result = replyResult(exchange(link, request, reply), reply,
                                             kShortestStatusReply, kManagerReplyCapacity);
    if (result != ManagerResult::Okay) return {result};
    return {ManagerResult::Okay, reply[kReplyStatus]};
}

ManagerRead<BlockAnswer> cmdData(ManagerLink& link, int address, char target, int sequence,
                                 std::span<const std::uint8_t> bytes) {
    if (!isDeviceAddress(address)) return {ManagerResult::BadAddress};
    if (bytes.size() < kMinBlockBytes || bytes.size() > kMaxBlockBytes) {
        return {ManagerResult::BadBlock};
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
    const ManagerResult exchanged = exchange(link, request, reply);
    traceExchange(link.console, request, reply, kDataLabel);
    const ManagerResult result = replyResult(exchanged, reply, kDataReplyLength, kDataReplyLength);
    if (result != ManagerResult::Okay) return {result};
    if (reply[kFrameLetter] == kRefusal) return {ManagerResult::Refused};

    const BlockAnswer answer{reply[kReplyStatus],
                             reply[kReplyNextHigh] * 256 + reply[kReplyNextLow]};
    // At most "cmdData: status=0xFF seq=65535\r\n".
    std::array<char, 48> line{};
    const int length = std::snprintf(line.data(), line.size(), "cmdData: status=0x%0X seq=%d\r\n",
                                     static_cast<unsigned>(answer.status), answer.next);
    if (length > 0 && static_cast<std::size_t>(length) < line.size()) {
        link.console.write(std::string_view(line.data(), static_cast<std::size_t>(length)));
    }
    return {ManagerResult::Okay, answer};
}

}  // namespace qm4200
