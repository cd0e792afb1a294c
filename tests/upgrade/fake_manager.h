// The upgrade manager as the upgrade tests script it on the fake port, and
// the requests it receives as timeline lines.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "manager/discovery.h"
#include "manager/manager_commands.h"
#include "manager/manager_link_fixtures.h"

namespace qm4200::testing {

inline constexpr const char* kIdentity = "QM4200-MGR-1";
inline constexpr int kPresenceChecks = 5;  // the discovery state that checks the table's slots

// The upgrade manager as the tests need it: two targets whose status bits it
// keeps, the write command's effects, data blocks taken in order. A write is
// answered (so takes effect) when the next frame starts, as on the fake port.
class FakeManager {
  public:
    struct Target {
        bool inBoot = false;
        bool erased = false;
        int otherBits = 0;
        // After an erase: how many status reads still show it not erased; -1 when no
        // erase is under way.
        int readsUntilErased = -1;
        Bytes received;
    };
    struct Block {
        char target;
        int number;
        std::size_t size;
        bool operator==(const Block&) const = default;
    };

    std::map<char, Target> targets{{'p', {}}, {'s', {}}};
    bool present = true;  // answers the first discovery call and the presence check
    bool silent = false;  // answers no request to its address
    bool neverErased = false;
    bool staysOutOfBoot = false;  // ignores the order to enter a bootloader
    // How many orders to leave a bootloader a target is in it loses, as a write
    // without a reply can be lost on the line.
    int exitsLost = 0;
    std::function<void(char target, int value)> onWrite;  // after each write it acts on
    int statusReadsBeforeErased = 0;
    std::optional<int> refusedBlock;
    std::optional<int> answerToFirstBlock;  // the next block number it asks for
    std::function<void(int number)> onBlock;
    std::function<void()> onStatus;  // called on every status request
    std::vector<Block> blocks;

    int status(char letter) const {
        const auto found = targets.find(letter);
        if (found == targets.end()) return 0;
        const Target& t = found->second;
        return (t.inBoot ? 0x80 : 0) | 0x40 | (t.erased ? 0x01 : 0) | t.otherBits;
    }

    std::optional<Bytes> answer(const Bytes& request) {
        if (request.size() < 6) return std::nullopt;
        const std::uint8_t letter = request[2];
        if (request[0] == kEveryDevice) {
            if (letter != 'P' || request[3] != 0 || !present) return std::nullopt;
            Bytes payload(kIdentity, kIdentity + kIdentityLength);
            payload.push_back(1);
            return replyWith('P', payload);
        }
        const std::uint8_t operation = request[3];
        if (letter == 'W' && operation == kOpWrite) {
            write(static_cast<char>(request[4]), request[5]);
            return std::nullopt;
        }
        if (silent || letter != 'R') return std::nullopt;
        switch (operation) {
            case kOpPresence:
                return present ? std::optional(replyWith('R', {})) : std::nullopt;
            case kOpTargets:
                return replyWith('R', {'p', 's'});
            case kOpPassword:
                return replyWith('R', {});
            case kOpStatus:
                if (onStatus) onStatus();
                return replyWith('R', {static_cast<std::uint8_t>(readStatus(request[4]))});
            case kOpDataBlock:
                return takeBlock(request);
            default:
                return std::nullopt;
        }
    }

  private:
    void write(char letter, int value) {
        Target& t = targets[letter];
        if (value == kWriteLeaveBootloader && t.inBoot && exitsLost > 0) {
            --exitsLost;
            return;
        }
        if (value == kWriteEnterBootloader && !staysOutOfBoot) t.inBoot = true;
        if (value == kWriteLeaveBootloader) t.inBoot = false;
        if (value == kWriteImageComplete) t.erased = false;
        // A repeated erase does not start the count again.
        if (value == kWriteErase && !neverErased && t.readsUntilErased < 0) {
            t.readsUntilErased = statusReadsBeforeErased;
        }
        if (onWrite) onWrite(letter, value);
    }

    int readStatus(char letter) {
        Target& t = targets[letter];
        if (t.readsUntilErased == 0) {
            t.erased = true;
            t.received.clear();
        }
        if (t.readsUntilErased >= 0) --t.readsUntilErased;
        return status(letter);
    }

    Bytes takeBlock(const Bytes& request) {
        const char letter = static_cast<char>(request[4]);
        const int number = request[5] * 256 + request[6];
        const Bytes data(request.begin() + 7, request.end() - 2);
        blocks.push_back({letter, number, data.size()});
        if (onBlock) onBlock(number);
        Target& t = targets[letter];
        const int next = number == 0 && answerToFirstBlock ? *answerToFirstBlock : number + 1;
        const auto reply = [&](std::uint8_t replyLetter) {
            return replyWith(replyLetter, {static_cast<std::uint8_t>(status(letter)),
                                           static_cast<std::uint8_t>(next >> 8),
                                           static_cast<std::uint8_t>(next & 0xFF)});
        };
        if (refusedBlock == number) return reply('?');
        t.erased = false;
        t.received.insert(t.received.end(), data.begin(), data.end());
        return reply('R');
    }
};

// A request as a timeline line: "status p", "write p 2", "data p 1 +32"...
inline std::string describe(const Bytes& request) {
    if (request.size() < 5) return "short frame";
    const auto number = [](int n) { return std::to_string(n); };
    if (request[0] == kEveryDevice) {
        switch (request[2]) {
            case 'P':
                return "call " + number(request[3]);
            case 'A':
                return "assign " + number(request[15]);
            case 'C':
                return "C";
        }
        return "other call";
    }
    const std::string target(1, static_cast<char>(request[4]));
    switch (request[3]) {
        case kOpPresence:
            return "presence " + number(request[0]);
        case kOpTargets:
            return "targets";
        case kOpPassword:
            return "password";
        case kOpStatus:
            return "status " + target;
        case kOpWrite:
            return "write " + target + " " + number(request[5]);
        case kOpDataBlock:
            return "data " + target + " " + number(request[5] * 256 + request[6]) + " +" +
                   number(static_cast<int>(request.size()) - 9);
    }
    return "other request";
}

}  // namespace qm4200::testing
