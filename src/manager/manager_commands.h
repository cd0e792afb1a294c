// The commands the upgrade sequence sends to the manager: read the target
// letters, send the upgrade password, write a command value, read a target's
// status byte, send one block of a firmware image. Each takes the bus address
// (1 to 10, the slots of the device table); any other address sends nothing
// and gives BadAddress, so an unset manager address never reaches the line as
// a call to every device. Each gives a ManagerResult (manager/manager_result.h),
// with what it read beside it as a ManagerRead; a reply's rules are judged in
// the order of judgeManagerReply, and a reply that passes them all but is not
// as long as the command's reply is WrongLength.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/upgrade_password.h"
#include "manager/manager_frame.h"
#include "manager/manager_result.h"
#include "manager/manager_state.h"

namespace qm4200 {

// Values of the write command.
constexpr int kWriteEnterBootloader = 1;
constexpr int kWriteErase = 2;
constexpr int kWriteImageComplete = 3;
constexpr int kWriteLeaveBootloader = 4;

// Status bits.
constexpr int kStatusInBoot = 0x80;
constexpr int kStatusManager = 0x40;
constexpr int kStatusErased = 0x01;
constexpr int kStatusBadAddress = 0x08;
constexpr int kStatusBadCrc = 0x02;

// Data bytes one block carries.
constexpr std::size_t kMinBlockBytes = 1;
constexpr std::size_t kMaxBlockBytes = 32;

// The letters of the targets the manager serves: Okay on a good reply, with
// its letters (none when it carries none); a reply with more letters than
// deviceTarget holds (19) is WrongLength.
ManagerRead<TargetLetters> cmdTargets(ManagerLink& link, int address);

// Sends the installation's upgrade password: Okay on a good 5-byte reply,
// otherwise what was wrong with the last try's reply (Stopped when the link
// was stopped). With no valid password configured nothing is sent, the
// console says why, and the result is NoPassword. The password never appears
// in a trace or on the console.
ManagerResult cmdPassword(ManagerLink& link, int address, const UpgradePassword& password);

// Sends the write command once (no reply is read) and gives Okay; gives
// TargetNotGiven with nothing sent when target is 0, BadAddress when the
// address is out of range and Stopped when the link is stopped, both with
// nothing sent.
ManagerResult cmdWrite(ManagerLink& link, int address, char target, int value);

// The target's status byte: Okay on a good reply of 6 bytes or more (a
// shorter one is WrongLength).
ManagerRead<std::uint8_t> cmdStatus(ManagerLink& link, int address, char target);

// What the manager answers to a data block: the target's status byte and the
// sequence number of the block it expects next.
struct BlockAnswer {
    std::uint8_t status = 0;
    int next = 0;
    bool operator==(const BlockAnswer&) const = default;
};

// Sends one block of 1 to 32 bytes with its 16-bit sequence number and traces
// the exchange as "Data". On a good 8-byte reply that is not a refusal ('?' as
// its letter, Refused) it writes "cmdData: status=0x%0X seq=%d\r\n" to the
// console and gives Okay with the answer. A block of another size sends
// nothing and gives BadBlock.
ManagerRead<BlockAnswer> cmdData(ManagerLink& link, int address, char target, int sequence,
                                 std::span<const std::uint8_t> bytes);

}  // namespace qm4200
