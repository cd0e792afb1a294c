// The register map of a QM4200 rectifier module: one operation per identity
// block, reading, status word, command, setpoint and upgrade request, each on
// the Modbus master, giving readings as the texts the user sees ("?" on failure).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "bus/modbus_master.h"
#include "bus/process_console.h"
#include "core/upgrade_password.h"

namespace qm4200 {

// Registers (protocol addresses, as sent).
constexpr int kRegIdentityFirst = 1;
constexpr int kRegIdentityCount = 82;
constexpr int kRegGroup = 19;  // also the probe of a search
constexpr int kRegRectStatus = 301;
constexpr int kRegInputsFirst = 500;
constexpr int kRegInputsCount = 6;
constexpr int kRegPower = 506;
constexpr int kRegVcathode = 523;
constexpr int kRegVanode = 524;
constexpr int kRegCurrent = 527;
constexpr int kRegTemp = 531;
constexpr int kRegVbusPlus = 537;
constexpr int kRegVbusMinus = 538;
constexpr int kRegCommand = 803;
constexpr int kRegBusScale = 854;
constexpr int kRegVoltageScale = 860;
constexpr int kRegCurrentScale = 861;
constexpr int kRegVset = 904;
constexpr int kRegVcmd = 905;
constexpr int kRegUpgradePassword1 = 1506;
constexpr int kRegUpgradePassword2 = 1507;
constexpr int kRegUpgradeRequest = 1508;

// Values of the command register.
constexpr int kCommandEnterStandby = 1;
constexpr int kCommandExitStandby = 2;
constexpr int kCommandRestart = 32;
constexpr int kCommandLampTest = 64;
// 's' (the manager's secondary target) in the high byte, 1 in the low byte.
constexpr int kUpgradeRequestValue = 0x7301;

constexpr const char* kFailureText = "?";

struct ModuleIdentity {
    std::string serial;  // up to 18 characters
    std::string group;   // "0x%02X"
    std::string cc;      // up to 11
    std::string part;    // up to 20
    std::string series;  // up to 7
    std::string dcSwv;   // "%d.%d %d/%d/%d %d:%d", at most 29 characters
    std::string pfcSwv;
    std::string clei;  // up to 10
};

// Three input voltages, then three input currents.
using InputTexts = std::array<std::string, 6>;

class RectifierAccess {
  public:
    RectifierAccess(ModbusMaster& master, ProcessConsole& console, UpgradePassword password);
    // Refusals the user must see (a setpoint or upgrade request not sent, and
    // why) go to the process console and, when set, to this sink as well: the
    // window's console.
    void setUserNotices(std::function<void(std::string_view)> notices) {
        notices_ = std::move(notices);
    }

    int read_identity(int address, ModuleIdentity& identity);
    int read_inputs(int address, InputTexts& texts);
    std::string read_power(int address);
    std::string read_scaled(int address, int reg, float divisor);
    std::string read_vcathode(int address);
    std::string read_vanode(int address);
    std::string read_current(int address);
    std::string read_temp(int address);
    std::string read_vbus_plus(int address);
    std::string read_vbus_minus(int address);
    std::string read_vset(int address);
    std::string read_vcmd(int address);
    // The status word 0..65535, or -1 when the read fails.
    int read_rectStatus(int address);
    void refresh_scales(int address);

    int lamp_test(int address);
    int restart_module(int address);
    int enter_standby(int address);
    int exit_standby(int address);
    // -3 and nothing sent when the text is not a number or the voltage scale is 0.
    int write_vset(int address, std::string_view text);
    int write_vcmd(int address, std::string_view text);
    // The three upgrade-request writes; false, with nothing sent, without the
    // installation's upgrade password.
    bool request_upgrade_mode(int address);
    // How many requests have been refused so far (a setpoint or upgrade request
    // not sent), so a script can tell that the request it made was not carried out.
    int refusals() const { return refusals_; }

    // Entry k holds register first + k of the last read.
    std::array<std::int32_t, 129> registerValues{};
    float voltageScale = 0;
    float currentScale = 0;
    float busScale = 0;

  private:
    int writeSetpoint(int address, int reg, std::string_view text, const char* name);
    void refuse(std::string_view line);

    ModbusMaster& master_;
    ProcessConsole& console_;
    UpgradePassword password_;
    std::function<void(std::string_view)> notices_;
    int refusals_ = 0;
};

}  // namespace qm4200
