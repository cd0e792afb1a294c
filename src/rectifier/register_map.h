// The register map of a QM4200 rectifier module: one operation per identity
// block, reading, status word, command, setpoint and upgrade request, each on
// the Modbus master, giving readings as their raw values and scales.
//
// How the register map says it failed: a read gives std::optional (empty when
// the module did not answer as asked), a reading a Reading without a value, a
// command the bus's ModbusResult, and a write that may be refused before
// anything is sent a result carrying the refusal as a value (SetpointWrite,
// UpgradeRequestSent) for the caller to tell. Nothing here makes a text for
// the user.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bus/modbus_master.h"
#include "bus/process_console.h"
#include "core/upgrade_password.h"
#include "rectifier/module_values.h"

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

// What every field of an identity that could not be read holds.
constexpr const char* kFailureText = "?";

// A setpoint write: its result and the raw value that went out, or why
// nothing was sent.
struct SetpointWrite {
    ModbusResult result = MB_NOT_SENT;
    std::optional<SetpointRefusal> refusal;  // set when nothing was sent
    float volts = 0;                         // the number the text is, when it is one
    std::optional<std::int32_t> sent;        // the register value written
};

// Why a module's upgrade request was not sent.
enum class UpgradeRequestRefusal : std::uint8_t {
    NoPassword,  // the installation has no valid upgrade password
};

// A module's upgrade request: its result, or why nothing was sent.
struct UpgradeRequestSent {
    ModbusResult result = MB_NOT_SENT;
    std::optional<UpgradeRequestRefusal> refusal;     // set when nothing was sent
    PasswordProblem problem = PasswordProblem::None;  // for NoPassword: what is wrong with it
};

// An identity that could not be read: every field kFailureText.
ModuleIdentity unreadIdentity();
// The six inputs with their scales and no values, as a failed read leaves them.
InputReadings unreadInputs();

class RectifierAccess {
  public:
    RectifierAccess(ModbusMaster& master, UpgradePassword password);

    // The identity read; none when the module did not answer.
    std::optional<ModuleIdentity> read_identity(int address);
    // The six inputs read; none when they were not answered.
    std::optional<InputReadings> read_inputs(int address);
    Reading read_power(int address);
    // One register, divided by divisor; a divisor of 0 (a scale factor that
    // could not be read) gives a reading with no value.
    Reading read_scaled(int address, int reg, float divisor);
    Reading read_vcathode(int address);
    Reading read_vanode(int address);
    Reading read_current(int address);
    Reading read_temp(int address);
    Reading read_vbus_plus(int address);
    Reading read_vbus_minus(int address);
    Reading read_vset(int address);
    Reading read_vcmd(int address);
    // The status word 0..65535; none when the read fails.
    std::optional<int> read_rectStatus(int address);
    void refresh_scales(int address);

    // The command write's result.
    ModbusResult lamp_test(int address);
    ModbusResult restart_module(int address);
    ModbusResult enter_standby(int address);
    ModbusResult exit_standby(int address);
    // The setpoint given as text, in volts, written in the voltage scale's
    // units. Nothing is sent, and the write says why, when the text is not
    // wholly a number (core/number_text.h: wholeDecimal), the voltage scale is
    // 0 or the scaled value is outside 0..65535.
    SetpointWrite write_vset(int address, std::string_view text);
    SetpointWrite write_vcmd(int address, std::string_view text);
    // The three upgrade-request writes; MB_OKAY when the module answered at
    // least one of them and refused none (it may leave for its bootloader
    // before answering the last), else the first refusal, or MB_NO_RESPONSE
    // when none was answered. Without the installation's upgrade password
    // nothing is sent: MB_NOT_SENT with the refusal NoPassword.
    UpgradeRequestSent request_upgrade_mode(int address);

    // Entry k holds register first + k of the last read.
    std::array<std::int32_t, 129> registerValues{};
    float voltageScale = 0;
    float currentScale = 0;
    float busScale = 0;

  private:
    SetpointWrite writeSetpoint(int address, int reg, std::string_view text);

    ModbusMaster& master_;
    UpgradePassword password_;
};

}  // namespace qm4200
