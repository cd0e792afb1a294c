// The simulated upgrade manager: discovery, commands and image blocks.
//
// Replies carry the request's letter in byte 2, or '?' for a refusal:
//   call        00 12 'P', the 12 identity bytes, the address byte, CRC (18 bytes)
//   presence    00 06 'R' 02 CRC
//   targets     00 07 'R' 'p' 's' CRC
//   password    00 05 'R' CRC when right; 00 06 '?' A5 CRC when wrong
//   status      00 07 'R', status byte, target letter, CRC
//   data block  00 08 'R' or '?', status byte, next block number (high first), CRC
// Address assignments, the C frame and write commands get no reply; nor does a
// request that names a target the manager does not serve, has the wrong length
// for its operation, or pairs an operation with the wrong letter.
#include "manager_model.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "bus/replaced_file.h"
#include "manager_frame.h"

namespace qm4200::sim {
namespace {

// Lengths of the requests, CRC included.
constexpr std::size_t kCallLength = 6;
// Address, length, letter, 12 identity bytes, the address to take and the CRC: 3 + 12 + 1 + 2 =
// 18.
constexpr std::size_t kAssignLength = 18;
constexpr std::size_t kShortRequestLength = 6;  // presence check, target letters
// One byte more than the short request, for the target letter; a write request adds the value byte
// after it and so has 8.
constexpr std::size_t kStatusRequestLength = 7;
constexpr std::size_t kWriteRequestLength = 8;
// Address, length, letter, operation, target, block number (2), CRC (2).
constexpr std::size_t kDataRequestOverhead = 9;

// Byte 3 is the first after the letter, so the letter must be known before it is read: it holds
// the operation, the call number or the start of the identity.
constexpr std::size_t kAtOperation = 3;
constexpr std::size_t kAtTarget = 4;
constexpr std::size_t kAtCallNumber = 3;
constexpr std::size_t kAtIdentity = 3;
// 3 + 12 = 15, which leaves bytes 16 and 17 of the 18 for the CRC.
constexpr std::size_t kAtAssignedAddress = kAtIdentity + kIdentityLength;
constexpr std::size_t kAtWriteValue = 5;
constexpr std::size_t kAtBlockNumber = 5;
constexpr std::size_t kAtBlockData = 7;
// A password request names no target, so the password comes straight after the operation, at the
// offset where other requests have their target letter.
constexpr std::size_t kAtPassword = 4;

// Block numbers travel as 16 bits: the last one that can be acknowledged with
// the number of the next is 0xFFFE.
constexpr std::uint16_t kLastBlockNumber = 0xFFFE;

constexpr unsigned kCallNumbers = 4;

// A blank, a control byte or a byte above 0x7E is shown as "?", so a stray target byte cannot
// break up a log line.
std::string letterText(std::uint8_t letter) {
    return letter >= 0x21 && letter <= 0x7E ? std::string(1, static_cast<char>(letter)) : "?";
}

// The format may use up to two %u and nothing else. With only one, printf ignores the surplus
// zero; text beyond 95 characters is cut off.
std::string formatted(const char* format, unsigned first, unsigned second = 0) {
    std::array<char, 96> text{};
    std::snprintf(text.data(), text.size(), format, first, second);
    return text.data();
}

// Written under a temporary name and renamed, so the file never holds half an image.
bool writeImageFile(const std::filesystem::path& path, const Bytes& image) {
    return replaceFileWith(path, std::span<const std::uint8_t>(image.data(), image.size())).okay();
}

}  // namespace

std::optional<Password> parsePassword(const char* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    Password password{};
    std::size_t length = 0;
    // The index runs one place past the password so that a surplus character is seen: "abcde"
    // fails at index 4, "abcd" stops there at its end, and "abc" stops at 3 and fails the final
    // length test.
    for (; length <= kPasswordLength && value[length] != '\0'; ++length) {
        const auto byte = static_cast<unsigned char>(value[length]);
        if (byte < 0x20 || byte > 0x7E || length == kPasswordLength) {
            return std::nullopt;
        }
        password[length] = value[length];
    }
    return length == kPasswordLength ? std::optional<Password>(password) : std::nullopt;
}

// The lost exits are read from settings_, because the parameter has been moved from by then;
// settings_ must therefore stay declared before exitsToLose_ in the class.
ManagerModel::ManagerModel(ManagerSettings settings)
    : settings_(std::move(settings)), exitsToLose_(settings_.lostExits) {
    // Padded with blanks or cut to exactly the identity length: the call reply sends it whole, and
    // the comparison in an assignment reads that many characters from it.
    settings_.identity.resize(kIdentityLength, ' ');
    unsigned sum = 0;
    for (char c : settings_.identity) {
        sum += static_cast<unsigned char>(c);
    }
    // The identity alone fixes which call number is answered. Twelve blanks, for example, sum to
    // 12 * 32 = 384, and 384 % 4 gives call number 0.
    callNumber_ = static_cast<std::uint8_t>(sum % kCallNumbers);
    for (char letter : kTargetLetters) {
        targets_.emplace_back().letter = letter;
    }
}

// Null for a letter that is not served. Request handlers look up the raw byte from the frame, so
// they must test the result before using it.
const ManagerModel::Target* ManagerModel::target(std::uint8_t letter) const {
    const auto found = std::find_if(targets_.begin(), targets_.end(), [letter](const Target& t) {
        return static_cast<std::uint8_t>(t.letter) == letter;
    });
    return found == targets_.end() ? nullptr : &*found;
}

ManagerModel::Target* ManagerModel::target(std::uint8_t letter) {
    // Casting const away is allowed here because this overload is called on a manager that is not
    // const itself.
    return const_cast<Target*>(std::as_const(*this).target(letter));
}

// Put together from the flags at each call, so a reply shows the state at the moment it is built;
// change the flags first, then build the reply.
std::uint8_t ManagerModel::statusOf(const Target& target) {
    std::uint8_t status = kStatusManager;
    if (target.inBoot) status |= kStatusInBoot;
    if (target.erased) status |= kStatusErased;
    if (target.badAddress) status |= kStatusBadAddr;
    return status;
}

std::uint8_t ManagerModel::status(char letter) const {
    const Target* found = target(static_cast<std::uint8_t>(letter));
    return found == nullptr ? 0 : statusOf(*found);
}

// An unserved letter gives a reference to a shared empty image. Otherwise the reference is to the
// target's own bytes, which the next completed image replaces.
const Bytes& ManagerModel::image(char letter) const {
    static const Bytes kNone;
    const Target* found = target(static_cast<std::uint8_t>(letter));
    return found == nullptr ? kNone : found->image;
}

// There is no timer: an erase ends at the first call whose time has reached its deadline. Clearing
// the deadline makes the event appear once per erase.
void ManagerModel::advanceTo(double seconds) {
    now_ = seconds;
    for (Target& t : targets_) {
        if (t.eraseEnds && now_ >= *t.eraseEnds) {
            t.eraseEnds.reset();
            t.erased = true;
            note("target " + letterText(t.letter) + ": erased");
        }
    }
}

// Time moves on first, whoever the frame is for, so that the answer shows an erase that has just
// ended. The length byte and CRC are not looked at here: the frame must have passed isManagerFrame
// before. An empty result means no reply.
Bytes ManagerModel::answer(std::span<const std::uint8_t> frame, double seconds) {
    advanceTo(seconds);
    if (frame.size() < kManagerMinLength) {
        return {};
    }
    if (frame[kManagerAtAddress] == kManagerBroadcast) {
        return answerDiscovery(frame);
    }
    // Until an assignment has set address_, the manager can be reached by broadcast only.
    if (address_ && frame[kManagerAtAddress] == *address_) {
        return answerRequest(frame);
    }
    return {};
}

Bytes ManagerModel::answerDiscovery(std::span<const std::uint8_t> frame) {
    const std::uint8_t letter = frame[kManagerAtLetter];
    if (letter == kLetterCall && frame.size() == kCallLength) {
        // Of the call numbers 0 to 3, one gets an answer; the others are met with silence.
        if (frame[kAtCallNumber] != callNumber_) {
            return {};
        }
        Bytes payload(settings_.identity.begin(), settings_.identity.end());
        // Before an assignment the reply offers the preferred address, but does not take it:
        // address_ stays empty until an assignment frame comes.
        payload.push_back(address_.value_or(kPreferredAddress));
        return managerReply(kLetterCall, payload);
    }
    if (letter == kLetterAssign && frame.size() == kAssignLength) {
        const auto identity = frame.subspan(kAtIdentity, kIdentityLength);
        const std::uint8_t assigned = frame[kAtAssignedAddress];
        // The assignment is for the manager whose identity it repeats. Address 0 marks replies to
        // the tool and 0xFF is the broadcast, so neither can become the manager's own.
        if (!std::equal(identity.begin(), identity.end(), settings_.identity.begin()) ||
            assigned == kManagerReplyAddress || assigned == kManagerBroadcast) {
            return {};
        }
        if (address_ != assigned) {
            note(formatted("bus address %u assigned", assigned));
        }
        address_ = assigned;
    }
    // The C frame, and any other letter on the broadcast address, asks nothing of it.
    return {};
}

Bytes ManagerModel::answerRequest(std::span<const std::uint8_t> frame) {
    // Six bytes guarantee that the operation and byte 4 can be read below. In a 6-byte frame byte
    // 4 already belongs to the CRC, so a target found there counts only together with the length
    // check of its operation.
    if (frame.size() < kShortRequestLength) {
        return {};
    }
    const std::uint8_t letter = frame[kManagerAtLetter];
    const std::uint8_t operation = frame[kAtOperation];
    if (letter == kLetterWrite) {
        Target* written = target(frame[kAtTarget]);
        if (operation == kOpWrite && frame.size() == kWriteRequestLength && written != nullptr) {
            runWrite(*written, frame[kAtWriteValue]);
        }
        return {};
    }
    if (letter != kLetterRead) {
        return {};
    }
    switch (operation) {
        case kOpPresence:
            if (frame.size() != kShortRequestLength) return {};
            return managerReply(kLetterRead, std::array{kOpPresence});
        case kOpTargets:
            if (frame.size() != kShortRequestLength) return {};
            return managerReply(kLetterRead, Bytes(kTargetLetters.begin(), kTargetLetters.end()));
        case kOpPassword:
            // No length check here: unlike the other operations, a password request of the wrong
            // length is answered with a refusal rather than silence.
            return checkPassword(frame);
        case kOpStatus: {
            const Target* read = target(frame[kAtTarget]);
            if (frame.size() != kStatusRequestLength || read == nullptr) return {};
            return managerReply(kLetterRead, std::array{statusOf(*read), frame[kAtTarget]});
        }
        case kOpData: {
            Target* written = target(frame[kAtTarget]);
            // A frame without room for the block number gets silence; one of exactly 9 bytes goes
            // on with no data and is refused with a reply.
            if (frame.size() < kDataRequestOverhead || written == nullptr) return {};
            return takeDataBlock(*written, frame);
        }
        default:
            return {};
    }
}

Bytes ManagerModel::checkPassword(std::span<const std::uint8_t> frame) {
    // The size is tested first, so the comparison cannot read past a short frame. Without a
    // password in the settings every attempt is refused.
    const bool right = frame.size() == kPasswordRequestLength && settings_.password &&
                       std::equal(settings_.password->begin(), settings_.password->end(),
                                  frame.begin() + kAtPassword);
    // A wrong password also takes back the unlock that an earlier right one gave.
    primaryUnlocked_ = right;
    if (!right) {
        note("upgrade password refused");
        return managerReply(kLetterRefused, std::array{kOpPassword});
    }
    note("upgrade password accepted");
    return managerReply(kLetterRead, std::span<const std::uint8_t>());
}

Bytes ManagerModel::takeDataBlock(Target& t, std::span<const std::uint8_t> frame) {
    // The caller has made sure of at least 9 bytes, or this would wrap round. A frame of 137 bytes
    // carries 128 data bytes.
    const std::size_t count = frame.size() - kDataRequestOverhead;
    // High byte first: 01 2C is block 300.
    const auto block =
        static_cast<std::uint16_t>((frame[kAtBlockNumber] << 8) | frame[kAtBlockNumber + 1]);
    const auto data = frame.subspan(kAtBlockData, count);
    const std::string name = "target " + letterText(t.letter) + ": ";
    // Reads the target when called, so flags and nextBlock must be updated before it. Once block 4
    // is stored, the reply carries 5.
    auto blockReply = [&t](std::uint8_t letter) {
        return managerReply(letter,
                            std::array{statusOf(t), static_cast<std::uint8_t>(t.nextBlock >> 8),
                                       static_cast<std::uint8_t>(t.nextBlock & 0xFF)});
    };
    // A refusal keeps the blocks received so far, and its reply names the block still expected, so
    // the sender can go on from there. The bad-address flag stays until a new block is stored, an
    // erase is ordered or the bootloader is entered anew.
    auto refuse = [&](const std::string& why) {
        t.badAddress = true;
        note(name + formatted("block %u refused: ", block) + why);
        return blockReply(kLetterRefused);
    };
    if (!t.inBoot) {
        return refuse("not in its bootloader");
    }
    if (count == 0 || count > kMaxBlockBytes) {
        return refuse(formatted("%u data bytes", static_cast<unsigned>(count)));
    }
    // A block sent again because its acknowledgement was lost: acknowledged
    // once more, stored once.
    const bool repeat = t.nextBlock > 0 && block == t.nextBlock - 1 && count == t.lastBlockSize &&
                        std::equal(data.begin(), data.end(), t.received.end() - count);
    // With block 5 expected, block 4 with the same bytes is a repeat; with other bytes it falls
    // through and is refused. The size comparison also keeps the look back within the bytes
    // received. A repeat changes no state, not even the bad-address flag.
    if (repeat) {
        return blockReply(kLetterRead);
    }
    if (block != t.nextBlock) {
        return refuse(formatted("block %u expected", t.nextBlock));
    }
    // Only block 0 needs the erased flag, because storing it clears the flag and the later blocks
    // arrive without it.
    if (block == 0 && !t.erased) {
        return refuse("image memory not erased");
    }
    if (block > kLastBlockNumber) {
        return refuse("image too long");
    }
    t.received.insert(t.received.end(), data.begin(), data.end());
    t.lastBlockSize = count;
    ++t.nextBlock;
    // Programming uses up the erase: after a completed image, a new block 0 is refused until
    // another erase has ended.
    t.erased = false;
    t.badAddress = false;
    return blockReply(kLetterRead);
}

// Nothing is sent back for a write command; the tool learns the outcome from a later status
// request.
void ManagerModel::runWrite(Target& t, std::uint8_t value) {
    const std::string name = "target " + letterText(t.letter) + ": ";
    switch (value) {
        case kWriteEnterBoot:
            if (t.letter == kPrimaryTarget) {
                const bool unlocked = primaryUnlocked_;
                // One password is good for one attempt, so the unlock is cleared whatever follows,
                // even if the target is already in its bootloader. Other targets enter without a
                // password.
                primaryUnlocked_ = false;
                if (!unlocked) {
                    note(name + "enter bootloader refused: no good password before it");
                    return;
                }
            }
            enterBoot(t, "write command");
            return;
        case kWriteErase:
            if (!t.inBoot) {
                note(name + "erase refused: not in its bootloader");
                return;
            }
            // The flag is down while the erase runs, so block 0 is refused until advanceTo raises
            // it. A second order drops the blocks received and starts the time again.
            t.erased = false;
            t.received.clear();
            t.nextBlock = 0;
            t.lastBlockSize = 0;
            t.badAddress = false;
            t.eraseEnds.reset();
            // Without a deadline advanceTo has nothing to end, and the target stays unerased for
            // good.
            if (!settings_.neverErased) {
                t.eraseEnds = now_ + kEraseSeconds;
            }
            note(name + "erasing");
            return;
        case kWriteImageComplete:
            if (!t.inBoot) {
                // The three cases depend on order. After an image made of blocks, a second order
                // finds nextBlock 0 and no erase, and is ignored, so it cannot replace the stored
                // image with an empty one. Straight after a finished erase the order is accepted
                // and gives an image of 0 bytes.
                note(name + "image complete ignored: not in its bootloader");
            } else if (t.nextBlock == 0 && !t.erased) {
                note(name + "image complete ignored: nothing programmed since an erase");
            } else {
                completeImage(t);
            }
            return;
        case kWriteLeaveBoot:
            if (!t.inBoot) {
                return;
            }
            // A lost order leaves the target in its bootloader with all its state, so it has to be
            // sent again: with lostExits at 2, the third order works. The count is shared by the
            // targets, and orders to a target outside its bootloader do not use it up.
            if (exitsToLose_ > 0) {
                --exitsToLose_;
                note(name + "order to leave the bootloader lost");
                return;
            }
            if (!t.received.empty()) {
                note(name + formatted("unfinished image of %u bytes dropped",
                                      static_cast<unsigned>(t.received.size())));
            }
            t.inBoot = false;
            t.received.clear();
            t.nextBlock = 0;
            t.lastBlockSize = 0;
            // Entering and leaving without a completed image installs nothing. An image completed
            // earlier in the same stay counts even if an unfinished one was dropped just above.
            if (t.completedSinceEntry) installed_ = t.letter;
            note(name + "bootloader left");
            return;
        default:
            note(name + formatted("write command %u ignored", value));
            return;
    }
}

void ManagerModel::enterBoot(Target& t, std::string_view why) {
    // A repeated entry must not disturb a transfer under way, so it returns before anything is
    // cleared.
    if (t.inBoot) {
        return;
    }
    // A new stay begins at block 0 with no completed image. The erased flag and a running erase
    // are left alone and carry over from before.
    t.inBoot = true;
    t.completedSinceEntry = false;
    t.received.clear();
    t.nextBlock = 0;
    t.lastBlockSize = 0;
    t.badAddress = false;
    note("target " + letterText(t.letter) + ": bootloader entered (" + std::string(why) + ")");
}

void ManagerModel::completeImage(Target& t) {
    t.image = std::move(t.received);
    // A moved-from vector is only promised to be in a valid state; clearing it makes sure that the
    // next image starts empty.
    t.received.clear();
    t.completedSinceEntry = true;
    t.nextBlock = 0;
    t.lastBlockSize = 0;
    const std::string name = "target " + letterText(t.letter) + ": ";
    std::string event =
        name + formatted("image complete, %u bytes", static_cast<unsigned>(t.image.size()));
    // The image stays in memory whether or not the file can be written; a failure shows only in
    // the event text.
    if (!settings_.imageDir.empty()) {
        const auto path = settings_.imageDir / (std::string(1, t.letter) + ".bin");
        event += writeImageFile(path, t.image) ? ", written to " : ", cannot write ";
        event += path.string();
    }
    note(event);
}

void ManagerModel::takeUpgradeRequest(char letter, double seconds) {
    // Brings the clock up to date first, so an erase that is due is logged before this request.
    advanceTo(seconds);
    Target* t = target(static_cast<std::uint8_t>(letter));
    // Only the secondary target can be opened over Modbus, and it needs no password; the primary
    // one has to go through the password and the write command.
    if (letter != kSecondaryTarget || t == nullptr) {
        note("upgrade request for target " + letterText(static_cast<std::uint8_t>(letter)) +
             " ignored");
        return;
    }
    enterBoot(*t, "upgrade request over Modbus");
}

void ManagerModel::note(const std::string& event) const {
    // The log is optional; without one, events are dropped and the manager behaves the same.
    if (log_) {
        log_(event);
    }
}

}  // namespace qm4200::sim
