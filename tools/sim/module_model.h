// One simulated QM4200 rectifier module as it appears on the bus: its register
// map (identity block, status word, readings, scales, setpoints, command and
// upgrade registers), the effect of writes and commands, and the slow drift of
// its readings over time. Knows nothing of Modbus framing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qm4200::sim {

// Registers (protocol addresses, as sent on the bus).
constexpr std::uint16_t kRegSerialFirst = 1;  // 18 registers, one character each
constexpr std::uint16_t kSerialLength = 18;
constexpr std::uint16_t kRegGroup = 19;    // group in the low byte
constexpr std::uint16_t kRegCcFirst = 20;  // 11 registers
constexpr std::uint16_t kCcLength = 11;
constexpr std::uint16_t kRegPartFirst = 31;  // 20 registers
constexpr std::uint16_t kPartLength = 20;
constexpr std::uint16_t kRegSeriesFirst = 51;  // 7 registers
constexpr std::uint16_t kSeriesLength = 7;
constexpr std::uint16_t kRegDcVersionFirst = 58;  // major, minor, day, month, year, hour, minute
constexpr std::uint16_t kRegPfcVersionFirst = 65;
constexpr std::uint16_t kVersionLength = 7;
constexpr std::uint16_t kRegCleiFirst = 72;  // 10 registers
constexpr std::uint16_t kCleiLength = 10;
constexpr std::uint16_t kRegIdentityReserved = 82;  // reads 0; ends the identity block
constexpr std::uint16_t kRegRectStatus = 301;
constexpr std::uint16_t kRegInputVoltageFirst = 500;  // three phases, volts x 100
constexpr std::uint16_t kRegInputCurrentFirst = 503;  // three phases, amperes x 200
constexpr std::uint16_t kInputPhases = 3;
constexpr std::uint16_t kRegPower = 506;        // watts
constexpr std::uint16_t kRegVcathode = 523;     // volts x voltage scale
constexpr std::uint16_t kRegVanode = 524;       // volts x voltage scale
constexpr std::uint16_t kRegCurrent = 527;      // amperes x current scale
constexpr std::uint16_t kRegTemperature = 531;  // degrees Celsius x 10
constexpr std::uint16_t kRegVbusPlus = 537;     // volts x bus scale
constexpr std::uint16_t kRegVbusMinus = 538;    // volts x bus scale
constexpr std::uint16_t kRegCommand = 803;      // write-only in effect, reads 0
constexpr std::uint16_t kRegBusScale = 854;
constexpr std::uint16_t kRegVoltageScale = 860;
constexpr std::uint16_t kRegCurrentScale = 861;
constexpr std::uint16_t kRegVset = 904;               // volts x voltage scale
constexpr std::uint16_t kRegVcmd = 905;               // volts x voltage scale
constexpr std::uint16_t kRegUpgradePassword1 = 1506;  // characters 1 and 2, first in the high byte
constexpr std::uint16_t kRegUpgradePassword2 = 1507;  // characters 3 and 4
constexpr std::uint16_t kRegUpgradeRequest = 1508;

// Bits of the status word.
constexpr std::uint16_t kStatusStandby = 0x0200;
constexpr std::uint16_t kStatusOn = 0x0800;
constexpr std::uint16_t kStatusReady = 0x1000;

// Values of the command register.
constexpr std::uint16_t kCommandEnterStandby = 1;
constexpr std::uint16_t kCommandExitStandby = 2;
constexpr std::uint16_t kCommandRestart = 32;
constexpr std::uint16_t kCommandLampTest = 64;

// Low byte of the upgrade request register meaning "enter upgrade mode"; the
// high byte names the target processor ('s' = 0x73 is the secondary one).
constexpr std::uint16_t kUpgradeEnterMode = 0x01;

// Scale registers after power-up.
constexpr std::uint16_t kDefaultBusScale = 10;
constexpr std::uint16_t kDefaultVoltageScale = 100;
constexpr std::uint16_t kDefaultCurrentScale = 100;

// How long a restart keeps the ready bit cleared and the output off.
constexpr double kRestartSeconds = 2.0;

enum class WriteResult {
    kOk,
    kNotWritable,  // outside the map or read-only
    kBadValue,     // a writable register, but not this value
};

// Receives one line about something a module did ("upgrade request"), without
// the module prefix.
using EventLog = std::function<void(std::uint8_t address, std::string_view event)>;

class ModuleModel {
  public:
    explicit ModuleModel(std::uint8_t address);

    std::uint8_t address() const { return address_; }

    // Moves the module's clock to `seconds` since the simulation started; the
    // readings drift with it and a restart ends once its time is over.
    void setTime(double seconds);

    // The register's value, or nothing when the register cannot be read.
    std::optional<std::uint16_t> read(std::uint16_t reg) const;
    WriteResult write(std::uint16_t reg, std::uint16_t value);

    // Fault setting: the voltage scale register reads 0 from now on.
    void zeroVoltageScale() { voltageScale_ = 0; }
    // Fault setting: upgrade requests are taken and ignored, as a module whose
    // firmware forbids an upgrade does.
    void refuseUpgrades() { refusesUpgrades_ = true; }
    // Fault setting: an image installed in its secondary processor leaves its
    // versions as they were, as an image of the same version does.
    void keepVersion() { keepsVersion_ = true; }
    // Its secondary processor runs a new image: the dc version's minor number
    // goes one up, unless it keeps its version.
    void installSecondaryImage();
    // Fault setting: the serial registers hold these bytes (at most 18), such as
    // a serial with a comma or control characters in it.
    void setSerial(std::string serial) { serial_ = std::move(serial); }

    void setEventLog(EventLog log) { eventLog_ = std::move(log); }

    std::uint16_t rectStatus() const;
    int lampTests() const { return lampTests_; }
    int restarts() const { return restarts_; }
    int upgradeRequests() const { return upgradeRequests_; }
    // The target letter of the last complete upgrade request not taken yet:
    // passed on to the bus's upgrade manager, which acts on it.
    std::optional<char> takeUpgradeTarget() { return std::exchange(upgradeTarget_, std::nullopt); }

  private:
    bool outputOn() const;
    double drift(double amplitude, double periodSeconds, double phase) const;
    std::uint16_t identityRegister(std::uint16_t reg) const;
    std::optional<std::uint16_t> measurement(std::uint16_t reg) const;
    WriteResult runCommand(std::uint16_t command);
    WriteResult takeUpgradeRequest(std::uint16_t value);
    void note(std::string_view event) const;

    std::uint8_t address_;
    std::string serial_;
    std::uint16_t group_;
    std::string cc_;
    bool standby_ = false;
    double now_ = 0;
    double restartEnds_ = -1;
    std::uint16_t busScale_ = kDefaultBusScale;
    std::uint16_t voltageScale_ = kDefaultVoltageScale;
    std::uint16_t currentScale_ = kDefaultCurrentScale;
    std::uint16_t vset_;
    std::uint16_t vcmd_;
    // The output follows whichever of Vset and Vcmd was written last.
    double outputVolts_;
    // The password halves are kept only to tell a complete request; they are
    // never printed.
    std::optional<std::uint16_t> password1_;
    std::optional<std::uint16_t> password2_;
    int lampTests_ = 0;
    int restarts_ = 0;
    int upgradeRequests_ = 0;
    bool refusesUpgrades_ = false;
    bool keepsVersion_ = false;
    std::uint16_t dcMinorRaise_ = 0;  // images installed so far
    std::optional<char> upgradeTarget_;
    EventLog eventLog_;
};

}  // namespace qm4200::sim
