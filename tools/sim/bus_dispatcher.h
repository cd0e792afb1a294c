// The simulated bus behind the line: tells each received frame to be an upgrade
// manager frame or a Modbus request by its shape, hands it to the manager or to
// the modules, passes the modules' upgrade-mode requests on to the manager,
// tells the module whose request opened target s when an image is installed
// there, and puts the line's reply faults on the answers. Pure: frames in,
// replies out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "bytes.h"
#include "manager_model.h"
#include "rtu_server.h"

namespace qm4200::sim {

enum class FrameKind {
    kNeither,  // no good CRC either way
    kModbus,   // CRC low byte first
    kManager,  // length byte equal to the size, CRC high byte first
};

// A frame that passes both checks is taken for the manager's: a Modbus request
// of functions 1 to 6 is 8 bytes long and never has 8 in its function byte.
FrameKind classifyFrame(std::span<const std::uint8_t> frame);

// The bytes as the verbose trace shows them, " 01 0A 52 A5 ** ** ** ** AD 38":
// upper-case hexadecimal, each after a blank, with the upgrade password's
// bytes (in a manager password request or a module's password register write
// and its echo) shown as "**".
std::string traceHex(std::span<const std::uint8_t> bytes);

struct LineFaults {
    unsigned dropEvery = 0;     // the manager withholds every Nth reply; 0: none
    unsigned corruptEvery = 0;  // every Nth reply sent, of either protocol, has a bad CRC; 0: none
};

enum class ReplyFate {
    kNone,       // nobody answers
    kSent,       // goes out as it is
    kCorrupted,  // goes out with its last CRC byte inverted
    kWithheld,   // the request was acted on, the reply is not sent
};

struct BusReply {
    Bytes bytes;  // what goes out, or for kWithheld what would have
    ReplyFate fate = ReplyFate::kNone;
};

class BusDispatcher {
  public:
    // Without a manager, manager frames go unanswered.
    BusDispatcher(RtuServer modules, std::optional<ManagerModel> manager, LineFaults faults);

    // The bus's reply to one received frame, `seconds` after the start.
    BusReply answer(std::span<const std::uint8_t> frame, double seconds);

    RtuServer& modules() { return modules_; }
    ManagerModel* manager() { return manager_ ? &*manager_ : nullptr; }

  private:
    RtuServer modules_;
    std::optional<ManagerModel> manager_;
    LineFaults faults_;
    unsigned long managerReplies_ = 0;
    unsigned long repliesSent_ = 0;
    // The module whose upgrade request last reached the manager for target s.
    std::optional<std::uint8_t> secondaryOwner_;
};

}  // namespace qm4200::sim
