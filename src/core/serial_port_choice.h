// What the port menu does with the bus's serial port, and no more: list the
// ports that can be opened now, and change to the one the user chose. After
// "not connected" has closed the port the table's modules were polled on,
// choosing that port again polls them again; any other port opened with
// modules in the table and nothing polling them needs a search first, since
// the modules at those addresses may be others.
#pragma once

#include <chrono>
#include <string>

#include "bus/com_port_list.h"
#include "core/shared_state.h"

namespace qm4200 {

class SerialPort;

// Lets a device on the old port notice the close before a new open.
constexpr std::chrono::milliseconds kPortReopenWait{100};

// What a choice of port did.
enum class PortChange {
    Opened,          // the port opened; the link mode is as it was
    NotOpened,       // the open failed, with its error number
    Closed,          // "not connected" closed the open port and stopped the bus work
    NoneOpen,        // "not connected" with no port open: the bus work stopped, nothing closed
    PollingResumed,  // the port "not connected" closed during polling opened again: polled again
    SearchNeeded,    // a port opened with modules in the table that nothing polls
};
struct PortChoiceOutcome {
    PortChange change = PortChange::Opened;
    int error = 0;  // NotOpened: the open's error number
    bool operator==(const PortChoiceOutcome&) const = default;
};

class PortChoice {
  public:
    virtual ~PortChoice() = default;
    // The menu's entries, taken afresh: a port plugged in since shows up.
    virtual ComPortList offered() = 0;
    // Closes the open port, waits kPortReopenWait, then opens entry's port;
    // for "not connected" (an empty path) leaves it closed and stops the bus
    // work.
    virtual PortChoiceOutcome choose(const ComPortEntry& entry) = 0;
};

// The port choice over the program's serial port and its shared state.
class SerialPortChoice final : public PortChoice {
  public:
    SerialPortChoice(SerialPort& port, SharedState& state) : port_(port), state_(state) {}
    ComPortList offered() override;
    PortChoiceOutcome choose(const ComPortEntry& entry) override;

  private:
    SerialPort& port_;
    SharedState& state_;
    // Window thread only: the path this choice opened last, empty once closed;
    // the path "not connected" closed while the table's modules were polled
    // on it, empty when none.
    std::string openPath_;
    std::string pollingPath_;
};

}  // namespace qm4200
