// What the rectifier code tells as it works: a search's progress and finds,
// each poll's readings, the two reports, the setpoints read back, a module
// command's outcome. The window, the command-line tool, the CSV log and the
// freshness of the table's readings each listen for the events they need;
// every event has an empty default. Calls come from the worker's thread.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "bus/modbus_master.h"
#include "rectifier/module_values.h"

namespace qm4200 {

class ModuleListener {
  public:
    virtual ~ModuleListener() = default;

    // A search began; it probes the addresses in turn, one event each.
    virtual void searchStarted() {}
    virtual void addressProbed(int /*address*/, bool /*answered*/) {}
    // The module that answered went into table row (1..10).
    virtual void moduleFound(int /*row*/, int /*address*/, const ModuleIdentity& /*identity*/) {}
    // The search left row empty.
    virtual void rowEmptied(int /*row*/) {}
    // The probing ended; the rows left over are emptied next.
    virtual void searchEnded() {}
    // The search's last step: the first module's setpoints, or none when no
    // module was found.
    virtual void firstModuleSetpoints(const std::optional<SetpointReadings>& /*setpoints*/) {}

    virtual void readingsPolled(const PolledReadings& /*readings*/) {}
    // The details report as far as it has been read: told after each part,
    // from the heading to the last reading, so it shows while the module
    // answers. Without an identity the report ends after that part.
    virtual void detailsRead(const ModuleDetails& /*details*/, DetailsPart /*part*/) {}
    virtual void statusReported(const StatusReport& /*report*/) {}
    // A setpoint as the first module reports it after a write to every module.
    virtual void setpointRead(Setpoint /*which*/, const Reading& /*reading*/) {}
    // A setpoint written to every module (written: its raw value and scale),
    // with the number of modules the table holds, after the first module's
    // read-back and before the others'.
    virtual void setpointWritten(Setpoint /*which*/, const Reading& /*written*/, int /*modules*/) {}
    // The modules of the table that, read back after a write to every module,
    // do not hold the value written (written: its raw value and scale). Told
    // only when there is at least one.
    virtual void setpointNotTaken(Setpoint /*which*/, const Reading& /*written*/,
                                  std::span<const SetpointMiss> /*misses*/) {}
    // A command written to one module, with the Modbus master's result.
    virtual void commandAnswered(std::string_view /*command*/, int /*address*/,
                                 ModbusResult /*result*/) {}
    // A search asked for while no port is open.
    virtual void searchWithoutPort() {}
};

// Hands every event to each listener added, in the order they were added.
class ModuleListeners final : public ModuleListener {
  public:
    void add(ModuleListener& listener) { listeners_.push_back(&listener); }

    void searchStarted() override { each(&ModuleListener::searchStarted); }
    void addressProbed(int address, bool answered) override {
        each(&ModuleListener::addressProbed, address, answered);
    }
    void moduleFound(int row, int address, const ModuleIdentity& identity) override {
        each(&ModuleListener::moduleFound, row, address, identity);
    }
    void rowEmptied(int row) override { each(&ModuleListener::rowEmptied, row); }
    void searchEnded() override { each(&ModuleListener::searchEnded); }
    void firstModuleSetpoints(const std::optional<SetpointReadings>& setpoints) override {
        each(&ModuleListener::firstModuleSetpoints, setpoints);
    }
    void readingsPolled(const PolledReadings& readings) override {
        each(&ModuleListener::readingsPolled, readings);
    }
    void detailsRead(const ModuleDetails& details, DetailsPart part) override {
        each(&ModuleListener::detailsRead, details, part);
    }
    void statusReported(const StatusReport& report) override {
        each(&ModuleListener::statusReported, report);
    }
    void setpointRead(Setpoint which, const Reading& reading) override {
        each(&ModuleListener::setpointRead, which, reading);
    }
    void setpointWritten(Setpoint which, const Reading& written, int modules) override {
        each(&ModuleListener::setpointWritten, which, written, modules);
    }
    void setpointNotTaken(Setpoint which, const Reading& written,
                          std::span<const SetpointMiss> misses) override {
        each(&ModuleListener::setpointNotTaken, which, written, misses);
    }
    void commandAnswered(std::string_view command, int address, ModbusResult result) override {
        each(&ModuleListener::commandAnswered, command, address, result);
    }
    void searchWithoutPort() override { each(&ModuleListener::searchWithoutPort); }

  private:
    template <typename Event, typename... Args>
    void each(Event event, const Args&... args) {
        for (ModuleListener* listener : listeners_) (listener->*event)(args...);
    }

    std::vector<ModuleListener*> listeners_;
};

}  // namespace qm4200
