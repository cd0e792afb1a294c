// One simulated QM4200 rectifier module: register map, commands and drift.
//
// Identity texts of module N (N = Modbus address):
//   serial  "QM4200-SIM-" and N in six digits (17 characters); even addresses add
//           the revision letter "R", filling all 18 serial registers
//   group   1 + N % 4 in the low byte, 0xA5 in the high byte (which means nothing)
//   cc      "CC-SIM-" and N in three digits (10 of 11 characters)
//   part    "QM4200-48V-3KW-SIM-A" (all 20 characters)
//   series  "QM4200" (6 of 7 characters)
//   dc      version 2.14 of 3/11/2024 14:05, pfc version 1.7 of 21/6/2023 9:30;
//           each image installed in the secondary processor raises the dc minor
//           number by one (2.15, 2.16...)
//   clei    "QMSIM4200A" (all 10 characters)
// Texts shorter than their block are padded with registers reading 0.
#include "module_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace qm4200::sim {
namespace {

constexpr std::string_view kPartNumber = "QM4200-48V-3KW-SIM-A";
constexpr std::string_view kSeries = "QM4200";
constexpr std::string_view kClei = "QMSIM4200A";
constexpr std::array<std::uint16_t, kVersionLength> kDcVersion = {2, 14, 3, 11, 2024, 14, 5};
constexpr std::array<std::uint16_t, kVersionLength> kPfcVersion = {1, 7, 21, 6, 2023, 9, 30};
constexpr std::uint16_t kGroupHighByte = 0xA500;

// Operating point of a module that is on.
constexpr double kNominalOutputVolts = 53.50;
constexpr double kNominalCurrent = 12.0;
constexpr double kNominalTemperature = 41.0;
constexpr double kStandbyTemperature = 35.0;
constexpr double kAnodeAboveCathode = 0.15;  // forward drop of the output diode
constexpr double kBusVolts = 400.0;
constexpr std::array<double, kInputPhases> kInputVolts = {230.10, 229.80, 231.00};
constexpr double kEfficiency = 0.95;
constexpr double kIdleWatts = 12.0;  // drawn in standby and during a restart

// Drift: relative amplitude and period of the slow wander of each reading.
constexpr double kVoltageDrift = 0.003;
constexpr double kCurrentDrift = 0.02;
constexpr double kDriftPeriodSeconds = 47.0;

// Register encodings.
constexpr double kInputVoltageFactor = 100.0;
constexpr double kInputCurrentFactor = 200.0;
constexpr double kTemperatureFactor = 10.0;

std::uint16_t toRegister(double value) {
    return static_cast<std::uint16_t>(std::clamp(std::lround(value), 0L, 65535L));
}

std::uint16_t textRegister(std::string_view text, std::uint16_t index) {
    return index < text.size() ? static_cast<std::uint8_t>(text[index]) : 0;
}

std::string numbered(const char* format, unsigned address) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), format, address);
    return text.data();
}

bool inBlock(std::uint16_t reg, std::uint16_t first, std::uint16_t length) {
    return reg >= first && reg < first + length;
}

}  // namespace

ModuleModel::ModuleModel(std::uint8_t address)
    : address_(address),
      serial_(numbered(address % 2 == 0 ? "QM4200-SIM-%06uR" : "QM4200-SIM-%06u", address)),
      group_(static_cast<std::uint16_t>(kGroupHighByte | (1 + address % 4))),
      cc_(numbered("CC-SIM-%03u", address)),
      vset_(toRegister(kNominalOutputVolts * kDefaultVoltageScale)),
      vcmd_(vset_),
      outputVolts_(kNominalOutputVolts) {}

void ModuleModel::setTime(double seconds) {
    now_ = seconds;
}

bool ModuleModel::outputOn() const {
    return !standby_ && now_ >= restartEnds_;
}

std::uint16_t ModuleModel::rectStatus() const {
    std::uint16_t status = standby_ ? kStatusStandby : kStatusOn;
    if (now_ >= restartEnds_) {
        status |= kStatusReady;
    }
    return status;
}

// A relative deviation within +-amplitude: two sines of unrelated periods, so
// the wander does not look periodic; the phase keeps modules apart.
double ModuleModel::drift(double amplitude, double periodSeconds, double phase) const {
    const double angle = 2 * std::numbers::pi * now_ / periodSeconds + phase + address_;
    return amplitude * (0.7 * std::sin(angle) + 0.3 * std::sin(2.71 * angle + 1.3));
}

std::uint16_t ModuleModel::identityRegister(std::uint16_t reg) const {
    if (inBlock(reg, kRegSerialFirst, kSerialLength)) {
        return textRegister(serial_, reg - kRegSerialFirst);
    }
    if (reg == kRegGroup) {
        return group_;
    }
    if (inBlock(reg, kRegCcFirst, kCcLength)) {
        return textRegister(cc_, reg - kRegCcFirst);
    }
    if (inBlock(reg, kRegPartFirst, kPartLength)) {
        return textRegister(kPartNumber, reg - kRegPartFirst);
    }
    if (inBlock(reg, kRegSeriesFirst, kSeriesLength)) {
        return textRegister(kSeries, reg - kRegSeriesFirst);
    }
    if (inBlock(reg, kRegDcVersionFirst, kVersionLength)) {
        constexpr std::uint16_t kMinor = 1;
        const std::uint16_t index = reg - kRegDcVersionFirst;
        return static_cast<std::uint16_t>(kDcVersion[index] +
                                          (index == kMinor ? dcMinorRaise_ : 0));
    }
    if (inBlock(reg, kRegPfcVersionFirst, kVersionLength)) {
        return kPfcVersion[reg - kRegPfcVersionFirst];
    }
    if (inBlock(reg, kRegCleiFirst, kCleiLength)) {
        return textRegister(kClei, reg - kRegCleiFirst);
    }
    return 0;  // kRegIdentityReserved
}

std::optional<std::uint16_t> ModuleModel::measurement(std::uint16_t reg) const {
    const bool on = outputOn();
    const double vout = on ? outputVolts_ * (1 + drift(kVoltageDrift, kDriftPeriodSeconds, 0)) : 0;
    const double current =
        on ? kNominalCurrent * (1 + drift(kCurrentDrift, kDriftPeriodSeconds * 0.6, 1)) : 0;
    const double inputWatts = vout * current / kEfficiency + kIdleWatts;

    if (inBlock(reg, kRegInputVoltageFirst, kInputPhases)) {
        const int phase = reg - kRegInputVoltageFirst;
        const double volts =
            kInputVolts[phase] * (1 + drift(kVoltageDrift, kDriftPeriodSeconds * 1.3, phase));
        return toRegister(volts * kInputVoltageFactor);
    }
    if (inBlock(reg, kRegInputCurrentFirst, kInputPhases)) {
        const int phase = reg - kRegInputCurrentFirst;
        return toRegister(inputWatts / kInputPhases / kInputVolts[phase] * kInputCurrentFactor);
    }
    switch (reg) {
        case kRegPower:
            return toRegister(inputWatts);
        case kRegVcathode:
            return toRegister(vout * voltageScale_);
        case kRegVanode:
            return toRegister(on ? (vout + kAnodeAboveCathode) * voltageScale_ : 0);
        case kRegCurrent:
            return toRegister(current * currentScale_);
        case kRegTemperature: {
            const double base = on ? kNominalTemperature : kStandbyTemperature;
            return toRegister((base + 100 * drift(kVoltageDrift, kDriftPeriodSeconds * 2, 2)) *
                              kTemperatureFactor);
        }
        case kRegVbusPlus:
            return toRegister(kBusVolts * (1 + drift(kVoltageDrift, kDriftPeriodSeconds, 3)) *
                              busScale_);
        case kRegVbusMinus:
            return toRegister(kBusVolts * (1 + drift(kVoltageDrift, kDriftPeriodSeconds, 4)) *
                              busScale_);
        default:
            return std::nullopt;
    }
}

std::optional<std::uint16_t> ModuleModel::read(std::uint16_t reg) const {
    if (reg >= kRegSerialFirst && reg <= kRegIdentityReserved) {
        return identityRegister(reg);
    }
    switch (reg) {
        case kRegRectStatus:
            return rectStatus();
        case kRegCommand:
            return 0;
        case kRegBusScale:
            return busScale_;
        case kRegVoltageScale:
            return voltageScale_;
        case kRegCurrentScale:
            return currentScale_;
        case kRegVset:
            return vset_;
        case kRegVcmd:
            return vcmd_;
        default:
            // The upgrade registers only take writes.
            return measurement(reg);
    }
}

WriteResult ModuleModel::write(std::uint16_t reg, std::uint16_t value) {
    switch (reg) {
        case kRegCommand:
            return runCommand(value);
        case kRegVset:
        case kRegVcmd:
            (reg == kRegVset ? vset_ : vcmd_) = value;
            // With a zero scale the setpoint means nothing; the output stays put.
            if (voltageScale_ != 0) {
                outputVolts_ = static_cast<double>(value) / voltageScale_;
            }
            return WriteResult::kOk;
        case kRegUpgradePassword1:
            password1_ = value;
            return WriteResult::kOk;
        case kRegUpgradePassword2:
            password2_ = value;
            return WriteResult::kOk;
        case kRegUpgradeRequest:
            return takeUpgradeRequest(value);
        default:
            return WriteResult::kNotWritable;
    }
}

WriteResult ModuleModel::runCommand(std::uint16_t command) {
    switch (command) {
        case kCommandEnterStandby:
            standby_ = true;
            note("enter standby");
            return WriteResult::kOk;
        case kCommandExitStandby:
            standby_ = false;
            note("exit standby");
            return WriteResult::kOk;
        case kCommandRestart:
            restartEnds_ = now_ + kRestartSeconds;
            ++restarts_;
            note("restart");
            return WriteResult::kOk;
        case kCommandLampTest:
            ++lampTests_;
            note("lamp test");
            return WriteResult::kOk;
        default:
            return WriteResult::kBadValue;
    }
}

// A request is complete when both password halves arrived since the last one;
// either way the halves are forgotten, so every request needs a fresh password.
WriteResult ModuleModel::takeUpgradeRequest(std::uint16_t value) {
    if ((value & 0xFF) != kUpgradeEnterMode) {
        return WriteResult::kBadValue;
    }
    const bool complete = password1_.has_value() && password2_.has_value();
    password1_.reset();
    password2_.reset();
    const auto target = static_cast<char>(value >> 8);
    const bool printable = target >= 0x21 && target <= 0x7E;
    const std::string targetText = printable ? std::string(1, target) : "?";
    if (complete && refusesUpgrades_) {
        note("upgrade request refused");
    } else if (complete) {
        ++upgradeRequests_;
        upgradeTarget_ = target;
        note("upgrade request (target " + targetText + ")");
    } else {
        note("upgrade request without password ignored");
    }
    return WriteResult::kOk;
}

void ModuleModel::installSecondaryImage() {
    if (keepsVersion_) {
        note("secondary image installed, versions kept");
        return;
    }
    ++dcMinorRaise_;
    char event[64];
    std::snprintf(event, sizeof event, "secondary image installed, dc version %u.%u",
                  static_cast<unsigned>(kDcVersion[0]),
                  static_cast<unsigned>(kDcVersion[1] + dcMinorRaise_));
    note(event);
}

void ModuleModel::note(std::string_view event) const {
    if (eventLog_) {
        eventLog_(address_, event);
    }
}

}  // namespace qm4200::sim
