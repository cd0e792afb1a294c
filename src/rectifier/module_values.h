// What the rectifier code hands out: a module's readings as the raw register
// values with their scales, its identity, its status word and the progress
// of a search. Texts are made from these elsewhere, the same for the window,
// the command-line tool and the CSV log.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace qm4200 {

// One reading: the register's value as the module sent it and the divisor
// that turns it into volts, amperes or degrees.
struct Reading {
    std::optional<std::int32_t> raw;  // empty: the module did not answer
    float scale = 1;                  // 0 when the module's scale factor is unknown

    bool answered() const { return raw.has_value(); }
    // raw / scale, or empty without an answer or a scale.
    std::optional<double> value() const {
        if (!raw || scale == 0) return std::nullopt;
        return static_cast<double>(*raw) / static_cast<double>(scale);
    }
    bool operator==(const Reading&) const = default;
};

// The three input voltages, then the three input currents.
using InputReadings = std::array<Reading, 6>;
constexpr std::size_t kInputPhases = 3;

// A module whose setpoint, read back after a write to every module, is not
// the value written: what it holds, or no answer.
struct SetpointMiss {
    int address = 0;
    Reading held;
    bool operator==(const SetpointMiss&) const = default;
};

struct ModuleIdentity {
    std::string serial;  // up to 18 characters
    std::string group;   // "0x%02X"
    std::string cc;      // up to 11
    std::string part;    // up to 20
    std::string series;  // up to 7
    std::string dcSwv;   // "%d.%d %d/%d/%d %d:%d", at most 29 characters
    std::string pfcSwv;
    std::string clei;  // up to 10
    bool operator==(const ModuleIdentity&) const = default;
};

// What one poll of a table row read, in the order the table shows it.
struct PolledReadings {
    int row = 0;
    int address = 0;
    std::int64_t readAt = 0;  // seconds since 1970-01-01 00:00 UTC
    InputReadings inputs;
    Reading vout;
    Reading iout;
    Reading maxTemp;
    // Read only when the search is asked to (for metrics): no answer otherwise.
    std::optional<std::uint16_t> statusWord;
    Reading vset;
    Reading vcmd;

    // False when every reading failed: the module did not answer the poll.
    bool anyAnswered() const;
};

// The parts of a details report, in the order they are read and shown.
enum class DetailsPart {
    Heading,  // before anything is read
    Identity,
    Inputs,
    Power,
    Vcathode,
    Vanode,
    Current,
    Temp,
    VbusPlus,
    VbusMinus,  // the last
};

// Everything the details report shows of one module; without an identity the
// module did not answer and nothing else was read.
struct ModuleDetails {
    int address = 0;
    std::optional<ModuleIdentity> identity;
    InputReadings inputs;
    Reading power;
    Reading vcathode;
    Reading vanode;
    Reading current;
    Reading temp;
    Reading vbusPlus;
    Reading vbusMinus;
};

// The status word of one module; empty when the read failed.
struct StatusReport {
    int address = 0;
    std::optional<std::uint16_t> word;
};

enum class Setpoint { Vset, Vcmd };

// Why a setpoint was written to no module: the table holds no module to
// write it to, the text is not wholly a number, the modules' voltage scale is
// not known (every value would go out as 0), or the value does not fit the
// register once scaled.
enum class SetpointRefusal { NoModule, NotANumber, NoVoltageScale, OutOfRange };

// The first module's setpoints, read at the end of a search.
struct SetpointReadings {
    Reading vset;
    Reading vcmd;
};

inline bool PolledReadings::anyAnswered() const {
    for (const Reading& reading : inputs) {
        if (reading.value()) return true;
    }
    for (const Reading* reading : {&vout, &iout, &maxTemp}) {
        if (reading->value()) return true;
    }
    return false;
}

}  // namespace qm4200
