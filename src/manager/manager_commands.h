// The commands the upgrade sequence sends to the manager: read the target
// letters, send the upgrade password, write a command value, read a target's
// status byte, send one block of a firmware image. Each takes the bus address
// (1 to 10, the slots of the device table); any other address sends nothing
// and gives the command's failure result, so an unset manager address never
// reaches the line as a call to every device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/upgrade_password.h"
#include "manager/manager_frame.h"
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

// Result texts.
constexpr std::string_view kOkayText = "okay";
constexpr std::string_view kFailedText = "?";
constexpr std::string_view kTargetNotGivenText = "please specify a target";

// The letters of the targets the manager serves, or the empty text when no
// good reply came. A reply with more letters than deviceTarget holds (19) is
// refused as well: the empty text.
TargetLetters cmdTargets(ManagerLink& link, int address);

// Sends the installation's upgrade password: "okay" on a good 5-byte reply,
// otherwise "?". With no valid password configured nothing is sent, the
// console says why, and the result is "?". The password never appears in a
// trace or on the console.
std::string_view cmdPassword(ManagerLink& link, int address, const UpgradePassword& password);

// Sends the write command once (no reply is read) and gives "okay"; gives
// "please specify a target" with nothing sent when target is 0, and "?" with
// nothing sent when the address is out of range or the link is stopped.
std::string_view cmdWrite(ManagerLink& link, int address, char target, int value);

// The target's status byte (0 to 255), or -1 when no good reply of 6 bytes
// or more came.
int cmdStatus(ManagerLink& link, int address, char target);

// Sends one block of 1 to 32 bytes with its 16-bit sequence number and traces
// the exchange as "Data". On a good 8-byte reply that is not a refusal ('?' as
// its letter) it stores the reply's status byte in status, writes
// "cmdData: status=0x%0X seq=%d\r\n" to the console and gives the sequence
// number the manager expects next; otherwise -1 with status unchanged. A
// block of another size sends nothing and gives -1.
int cmdData(ManagerLink& link, int address, char target, int sequence,
            std::span<const std::uint8_t> bytes, int& status);

}  // namespace qm4200
