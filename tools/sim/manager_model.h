// The simulated bus's upgrade manager: the node that takes firmware images for
// its device targets ('p' and 's'). It answers the discovery calls with its
// identity, takes the bus address it is assigned, and serves the requests sent
// to that address: presence check, target letters, upgrade password, status,
// write command (enter bootloader, erase, image complete, leave bootloader) and
// data blocks. Pure apart from the image files: frames in, reply bytes out, on a
// clock the caller moves.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes.h"

namespace qm4200::sim {

// Command letters.
constexpr std::uint8_t kLetterCall = 'P';     // discovery call, number 0 to 3 in byte 3
constexpr std::uint8_t kLetterAssign = 'A';   // address assignment: identity, then the address
constexpr std::uint8_t kLetterC = 'C';        // sent by the tool's discovery; means nothing here
constexpr std::uint8_t kLetterRead = 'R';     // request that gets a reply
constexpr std::uint8_t kLetterWrite = 'W';    // request that gets none
constexpr std::uint8_t kLetterRefused = '?';  // byte 2 of a refusal

// Operations (byte 3 of a request to one device).
constexpr std::uint8_t kOpPresence = 0x02;  // "are you there": any good reply will do
constexpr std::uint8_t kOpStatus = 0xA1;    // target; reply: the target's status byte
constexpr std::uint8_t kOpWrite = 0xA3;     // target, command value; no reply
constexpr std::uint8_t kOpData = 0xA4;      // target, block number (high first), 1 to 32 bytes
constexpr std::uint8_t kOpPassword = 0xA5;  // the four password characters
constexpr std::uint8_t kOpTargets = 0xA6;   // reply: the target letters

// Values of the write command.
constexpr std::uint8_t kWriteEnterBoot = 1;
constexpr std::uint8_t kWriteErase = 2;
constexpr std::uint8_t kWriteImageComplete = 3;
constexpr std::uint8_t kWriteLeaveBoot = 4;

// Bits of a target's status byte.
constexpr std::uint8_t kStatusInBoot = 0x80;   // the target runs its bootloader
constexpr std::uint8_t kStatusManager = 0x40;  // the status comes from the manager: always set
constexpr std::uint8_t kStatusErased = 0x01;   // image memory erased, nothing written since
constexpr std::uint8_t kStatusBadAddr = 0x08;  // the last data block was refused
constexpr std::uint8_t kStatusBadCrc = 0x02;   // never set: a frame with a bad CRC never arrives

constexpr std::size_t kIdentityLength = 12;
constexpr std::string_view kDefaultIdentity = "QM4200-MGR-1";
// Targets: 'p' enters its bootloader on the write command after the password;
// 's' also on a module's upgrade-mode request over Modbus.
constexpr std::string_view kTargetLetters = "ps";
constexpr char kPrimaryTarget = 'p';
constexpr char kSecondaryTarget = 's';
constexpr std::size_t kPasswordLength = 4;
// Address, length, letter, operation, the four characters, CRC.
constexpr std::size_t kPasswordRequestLength = 10;
constexpr std::size_t kMaxBlockBytes = 32;
// Time from the erase command until the erased bit shows.
constexpr double kEraseSeconds = 1.5;
// The address the call reply names before any assignment: the manager's place
// on the bus, first in the tool's device table.
constexpr std::uint8_t kPreferredAddress = 1;

using Password = std::array<char, kPasswordLength>;

// Exactly four characters 0x20 to 0x7E, or nothing (missing or malformed).
std::optional<Password> parsePassword(const char* value);

struct ManagerSettings {
    std::string identity = std::string(kDefaultIdentity);  // exactly 12 characters
    // Without one every password is refused, so 'p' never enters its bootloader.
    std::optional<Password> password;
    bool neverErased = false;  // fault: the erased bit never comes
    // Fault: the first this many orders to leave a bootloader that a target is
    // in are lost, as a write that is never answered can be on the line.
    unsigned lostExits = 0;
    // Where a complete image goes as <letter>.bin; empty: kept in memory only.
    std::filesystem::path imageDir;
};

// Receives one line about something the manager did, never the password.
using ManagerLog = std::function<void(std::string_view event)>;

class ManagerModel {
  public:
    explicit ManagerModel(ManagerSettings settings);

    // The reply to one manager frame received `seconds` after the start; empty
    // when the manager keeps silent (not addressed, a write, a frame it does not
    // understand). The frame's shape and CRC are not checked here.
    Bytes answer(std::span<const std::uint8_t> frame, double seconds);

    // A module on the bus took an upgrade-mode request naming `target`.
    void takeUpgradeRequest(char target, double seconds);

    // The discovery call (0 to 3) it answers: the sum of its identity's bytes
    // modulo 4, so that devices with other identities mostly answer other calls.
    std::uint8_t callNumber() const { return callNumber_; }
    // Its bus address; nothing before the first assignment.
    std::optional<std::uint8_t> address() const { return address_; }
    // The target's status byte at the time last seen; 0 for a target not served.
    std::uint8_t status(char target) const;
    // The last image completed for the target (empty before).
    const Bytes& image(char target) const;
    // The target that last left its bootloader with an image completed since it
    // entered it, not taken yet: its processor now runs that image.
    std::optional<char> takeInstalled() { return std::exchange(installed_, std::nullopt); }

    void setEventLog(ManagerLog log) { log_ = std::move(log); }

  private:
    struct Target {
        char letter = 0;
        bool inBoot = false;
        bool erased = false;
        std::optional<double> eraseEnds;
        bool badAddress = false;
        std::uint16_t nextBlock = 0;
        std::size_t lastBlockSize = 0;  // the tail of `received` that came last
        Bytes received;
        Bytes image;
        bool completedSinceEntry = false;
    };

    void advanceTo(double seconds);
    Target* target(std::uint8_t letter);
    const Target* target(std::uint8_t letter) const;
    static std::uint8_t statusOf(const Target& target);

    Bytes answerDiscovery(std::span<const std::uint8_t> frame);
    Bytes answerRequest(std::span<const std::uint8_t> frame);
    Bytes checkPassword(std::span<const std::uint8_t> frame);
    Bytes takeDataBlock(Target& target, std::span<const std::uint8_t> frame);
    void runWrite(Target& target, std::uint8_t value);
    void enterBoot(Target& target, std::string_view why);
    void completeImage(Target& target);
    void note(const std::string& event) const;

    ManagerSettings settings_;
    std::uint8_t callNumber_;
    std::optional<std::uint8_t> address_;
    // Set by a good password, spent by the next "enter bootloader" of 'p';
    // a wrong password clears it.
    bool primaryUnlocked_ = false;
    std::vector<Target> targets_;
    double now_ = 0;
    unsigned exitsToLose_ = 0;
    std::optional<char> installed_;
    ManagerLog log_;
};

}  // namespace qm4200::sim
