// The manager link's one result type: what became of a frame sent, a reply
// gathered or a command to the upgrade manager.
//
// How a function of the manager link says it failed: it gives a
// ManagerResult, Okay or the first rule that kept it from a good end (a
// request that could not go out, the reply rule it broke, a stop, a lost
// port). A function that also reads something gives it beside its result, as
// a ManagerRead, whose value means something only when the result is Okay;
// no number of the link doubles as a failure code. Nothing here makes a text
// of a result: the presentation does (present/upgrade_texts.h).
#pragma once

#include <cstdint>

namespace qm4200 {

enum class ManagerResult : std::uint8_t {
    Okay,
    // Nothing sent.
    TargetNotGiven,  // a write without a target letter
    NoPassword,      // no valid password configured
    BadAddress,      // the address is none of the device table's
    BadFrame,        // the request's length byte is below 5 or beyond its buffer
    BadBlock,        // a data block not of 1 to 32 bytes
    // The link was stopped: a frame not sent, an exchange or a wait cut short.
    Stopped,
    // The reply's rules, in the order judgeManagerReply checks them.
    NoReply,    // no byte arrived (or only the local echo of the request)
    TooLong,    // more bytes came than the reply buffer holds
    NotForUs,   // byte 0 is not this system's address
    BadLength,  // the length byte differs from the bytes received
    BadCrc,     // the CRC does not match
    // A good reply that is not the command's answer.
    WrongLength,  // not of the length the command's reply has
    Refused,      // a data block's reply with '?' as its letter
    // No good reply, and the port was lost meanwhile (an unplugged adapter):
    // the reply can never come, whatever else was gathered.
    PortFailed,
};

// A command's result with what it read: value is the value's default unless
// result is Okay.
template <typename Value>
struct ManagerRead {
    ManagerResult result = ManagerResult::NoReply;
    Value value{};

    constexpr bool okay() const { return result == ManagerResult::Okay; }
    bool operator==(const ManagerRead&) const = default;
};

}  // namespace qm4200
