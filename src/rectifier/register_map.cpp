// The register map of a QM4200 rectifier module. Every read decodes into
// registerValues (entry 0 is the first register asked for); a failed read leaves
// it as it was and gives a reading without a value. Setpoints are read with a
// decimal point whatever the process locale (core/number_text.h).
#include "rectifier/register_map.h"

#include <cstdio>
#include <optional>
#include <tuple>
#include <utility>

#include "bus/printable_text.h"
#include "core/number_text.h"

namespace qm4200 {
namespace {

// The identity block: where each field lies (first and last register, both included).
struct TextField {
    int first;
    int last;
};
constexpr TextField kSerialField{1, 18};
constexpr TextField kCcField{20, 30};
constexpr TextField kPartField{31, 50};
constexpr TextField kSeriesField{51, 57};
constexpr int kDcSwvFirst = 58;
constexpr int kPfcSwvFirst = 65;
constexpr TextField kCleiField{72, 81};
constexpr std::size_t kMaxSwvLength = 29;

using RegisterValues = std::array<std::int32_t, 129>;

// Register r of the identity block sits in entry r - 1, always inside the array.
static_assert(kRegIdentityFirst == 1);
static_assert(kRegIdentityCount <= std::tuple_size_v<RegisterValues>);

// One character per register (its low byte), ending early at a low byte of 0.
// The bytes are the module's: a control character among them shows escaped
// (bus/printable_text.h), so the text cannot steer the console or a terminal.
std::string lowByteText(const RegisterValues& values, TextField field) {
    std::string bytes;
    for (int r = field.first; r <= field.last; ++r) {
        const auto byte = static_cast<char>(values[static_cast<std::size_t>(r - 1)] & 0xFF);
        if (byte == 0) break;
        bytes += byte;
    }
    return printableText(bytes);
}

// A firmware version: major.minor, then the build date and time.
std::string versionText(const RegisterValues& values, int first) {
    const auto at = [&](int r) { return values[static_cast<std::size_t>(r - 1)]; };
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%d.%d %d/%d/%d %d:%d", at(first), at(first + 1),
                  at(first + 2), at(first + 3), at(first + 4), at(first + 5), at(first + 6));
    std::string text(buffer);
    if (text.size() > kMaxSwvLength) text.resize(kMaxSwvLength);
    return text;
}

int passwordWord(char high, char low) {
    return (static_cast<unsigned char>(high) << 8) | static_cast<unsigned char>(low);
}

}  // namespace

ModuleIdentity unreadIdentity() {
    ModuleIdentity identity;
    for (std::string* field :
         {&identity.serial, &identity.group, &identity.cc, &identity.part, &identity.series,
          &identity.dcSwv, &identity.pfcSwv, &identity.clei}) {
        *field = kFailureText;
    }
    return identity;
}

InputReadings unreadInputs() {
    // Voltages come in hundredths, currents in two-hundredths.
    InputReadings readings;
    for (std::size_t k = 0; k < readings.size(); ++k) {
        readings[k] = Reading{std::nullopt, k < kInputPhases ? 100.0f : 200.0f};
    }
    return readings;
}

RectifierAccess::RectifierAccess(ModbusMaster& master, UpgradePassword password)
    : master_(master), password_(std::move(password)) {}

std::optional<ModuleIdentity> RectifierAccess::read_identity(int address) {
    // The group register alone first: a module that is not there costs one short request.
    // Fewer values than asked would leave the last read's values in the rest.
    if (master_.mb_read_reg(address, kRegGroup, 1, registerValues.data()) != 1 ||
        master_.mb_read_reg(address, kRegIdentityFirst, kRegIdentityCount, registerValues.data()) !=
            kRegIdentityCount) {
        return std::nullopt;
    }
    ModuleIdentity identity;
    identity.serial = lowByteText(registerValues, kSerialField);
    char group[8];
    std::snprintf(group, sizeof group, "0x%02X",
                  static_cast<unsigned>(registerValues[kRegGroup - 1] & 0xFF));
    identity.group = group;
    identity.cc = lowByteText(registerValues, kCcField);
    identity.part = lowByteText(registerValues, kPartField);
    identity.series = lowByteText(registerValues, kSeriesField);
    identity.dcSwv = versionText(registerValues, kDcSwvFirst);
    identity.pfcSwv = versionText(registerValues, kPfcSwvFirst);
    identity.clei = lowByteText(registerValues, kCleiField);
    return identity;
}

std::optional<InputReadings> RectifierAccess::read_inputs(int address) {
    if (master_.mb_read_reg(address, kRegInputsFirst, kRegInputsCount, registerValues.data()) !=
        kRegInputsCount) {
        return std::nullopt;
    }
    InputReadings readings = unreadInputs();
    for (std::size_t k = 0; k < readings.size(); ++k) readings[k].raw = registerValues[k];
    return readings;
}

Reading RectifierAccess::read_power(int address) {
    return read_scaled(address, kRegPower, 1);
}

Reading RectifierAccess::read_scaled(int address, int reg, float divisor) {
    Reading reading{std::nullopt, divisor};
    if (master_.mb_read_reg(address, reg, 1, registerValues.data()) == 1) {
        reading.raw = registerValues[0];
    }
    return reading;
}

Reading RectifierAccess::read_vcathode(int address) {
    return read_scaled(address, kRegVcathode, voltageScale);
}
Reading RectifierAccess::read_vanode(int address) {
    return read_scaled(address, kRegVanode, voltageScale);
}
Reading RectifierAccess::read_current(int address) {
    return read_scaled(address, kRegCurrent, currentScale);
}
Reading RectifierAccess::read_temp(int address) {
    return read_scaled(address, kRegTemp, 10);
}
Reading RectifierAccess::read_vbus_plus(int address) {
    return read_scaled(address, kRegVbusPlus, busScale);
}
Reading RectifierAccess::read_vbus_minus(int address) {
    return read_scaled(address, kRegVbusMinus, busScale);
}
Reading RectifierAccess::read_vset(int address) {
    return read_scaled(address, kRegVset, voltageScale);
}
Reading RectifierAccess::read_vcmd(int address) {
    return read_scaled(address, kRegVcmd, voltageScale);
}

std::optional<int> RectifierAccess::read_rectStatus(int address) {
    const int count = master_.mb_read_reg(address, kRegRectStatus, 1, registerValues.data());
    master_.mb_trace("rectStatus");
    if (count != 1) return std::nullopt;
    return registerValues[0];
}

void RectifierAccess::refresh_scales(int address) {
    // A factor that could not be read is 0, which no reading divides by.
    const auto factor = [&](int reg) {
        const Reading reading = read_scaled(address, reg, 1);
        return reading.raw ? static_cast<float>(*reading.raw) : 0.0f;
    };
    busScale = factor(kRegBusScale);
    voltageScale = factor(kRegVoltageScale);
    currentScale = factor(kRegCurrentScale);
}

ModbusResult RectifierAccess::lamp_test(int address) {
    return master_.mb_write_reg(address, kRegCommand, kCommandLampTest);
}
ModbusResult RectifierAccess::restart_module(int address) {
    return master_.mb_write_reg(address, kRegCommand, kCommandRestart);
}
ModbusResult RectifierAccess::enter_standby(int address) {
    return master_.mb_write_reg(address, kRegCommand, kCommandEnterStandby);
}
ModbusResult RectifierAccess::exit_standby(int address) {
    return master_.mb_write_reg(address, kRegCommand, kCommandExitStandby);
}

SetpointWrite RectifierAccess::write_vset(int address, std::string_view text) {
    return writeSetpoint(address, kRegVset, text);
}
SetpointWrite RectifierAccess::write_vcmd(int address, std::string_view text) {
    return writeSetpoint(address, kRegVcmd, text);
}

// The whole text counts: a number read from its start alone would send 53 for
// "53,7" and 48 for a field holding "48" above a line the user cannot see.
SetpointWrite RectifierAccess::writeSetpoint(int address, int reg, std::string_view text) {
    SetpointWrite write;
    const std::optional<float> parsed = wholeDecimal(text);
    if (!parsed) {
        write.refusal = SetpointRefusal::NotANumber;
        return write;
    }
    write.volts = *parsed;
    // Without the factor every setpoint would go out as 0, switching the output to 0 V.
    if (voltageScale == 0) {
        write.refusal = SetpointRefusal::NoVoltageScale;
        return write;
    }
    // Only the low 16 bits go on the bus: anything outside 0..65535 would wrap to
    // another setpoint. The comparison also refuses infinity.
    const float raw = write.volts * voltageScale;
    if (!(raw >= 0.0f && raw < 65536.0f)) {
        write.refusal = SetpointRefusal::OutOfRange;
        return write;
    }
    write.sent = static_cast<std::int32_t>(raw);
    write.result = master_.mb_write_reg(address, reg, *write.sent);
    return write;
}

UpgradeRequestSent RectifierAccess::request_upgrade_mode(int address) {
    if (!password_.characters) {
        return {MB_NOT_SENT, UpgradeRequestRefusal::NoPassword, password_.problem};
    }
    const auto& c = *password_.characters;
    const ModbusResult results[] = {
        master_.mb_send_request(address, kWriteSingleRegister, kRegUpgradePassword1,
                                passwordWord(c[0], c[1]), /*hideValue=*/true),
        master_.mb_send_request(address, kWriteSingleRegister, kRegUpgradePassword2,
                                passwordWord(c[2], c[3]), /*hideValue=*/true),
        master_.mb_send_request(address, kWriteSingleRegister, kRegUpgradeRequest,
                                kUpgradeRequestValue, /*hideValue=*/false),
    };
    // A module may go to its bootloader as soon as it has the request, before
    // it answers the last write: silence after an answer is no refusal. A
    // refusal (an exception, a bad reply) is, and so is silence throughout.
    bool answered = false;
    for (const ModbusResult& result : results) {
        if (result.okay()) answered = true;
        if (!result.okay() && result != MB_NO_RESPONSE) return {result, {}, {}};
    }
    return {answered ? MB_OKAY : results[0], {}, {}};
}

}  // namespace qm4200
