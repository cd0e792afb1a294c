// The alarms' names and lines.
#include "present/alarm_texts.h"

#include <cstdint>
#include <cstdio>

#include "core/number_text.h"
#include "present/reading_texts.h"
#include "present/upgrade_report.h"

namespace qm4200 {
namespace {

constexpr int kVoltDecimals = 2;
constexpr int kDegreeDecimals = 1;

// Only the temperature alarm gets one decimal; every other alarm falls through to two.
// alarmSubject asks for it only once a bound exists, and alarmBound gives bounds to the voltage
// alarms and the temperature alone.
int decimalsOf(Alarm alarm) {
    return alarm == Alarm::OverTemperature ? kDegreeDecimals : kVoltDecimals;
}

}  // namespace

std::string_view alarmName(Alarm alarm) {
    // An alarm with a status bit takes its name from the status report's table, so the switch
    // below is reached only by alarms without one. The bit is used as an index unchecked and has
    // to lie within rectStatusBits.
    if (const std::optional<int> bit = statusBit(alarm)) {
        return rectStatusBits[static_cast<std::size_t>(*bit)];
    }
    switch (alarm) {
        case Alarm::NotAnswering:
            return "not answering";
        case Alarm::OutputOutOfBand:
            return "Vout";
        case Alarm::OverTemperature:
            return "MaxTemp";
        case Alarm::InputPhaseLowA:
            return "VinA";
        case Alarm::InputPhaseLowB:
            return "VinB";
        case Alarm::InputPhaseLowC:
            return "VinC";
        default:
            return "?";
    }
}

std::optional<AlarmBound> alarmBound(Alarm alarm, const AlarmLimits& limits,
                                     std::optional<double> vset) {
    switch (alarm) {
        case Alarm::OutputOutOfBand: {
            // A band around a missing, zero or negative setpoint would mean nothing, so the alarm
            // then has no bound and alarmSubject gives the bare name.
            if (!vset || *vset <= 0) return std::nullopt;
            // The percentage applies to each side of the setpoint: 53.5 V with 2 percent gives off
            // = 1.07 and a band from 52.43 to 54.57.
            const double off = *vset * limits.outputBandPercent / 100.0;
            return AlarmBound{*vset - off, *vset + off};
        }
        case Alarm::OverTemperature:
            // The order is low, then high. The side left empty is what makes alarmSubject choose
            // "above" here and "below" for the input phases.
            return AlarmBound{std::nullopt, limits.maxTempC};
        case Alarm::InputPhaseLowA:
        case Alarm::InputPhaseLowB:
        case Alarm::InputPhaseLowC:
            if (!limits.inputLowV) return std::nullopt;
            return AlarmBound{*limits.inputLowV, std::nullopt};
        default:
            return std::nullopt;
    }
}

std::string alarmSubject(Alarm alarm, std::optional<double> value,
                         const std::optional<AlarmBound>& bound) {
    std::string text(alarmName(alarm));
    // A fault bit's value is the status word and not answering's a count of
    // polls: neither has a limit to be read against.
    if (!value || !bound || (!bound->low && !bound->high)) return text;
    const int decimals = decimalsOf(alarm);
    text += ' ';
    text += fixedText(*value, decimals);
    // The band has to be tested first: with both sides set, the next branch would also match and
    // report it as "above".
    if (bound->low && bound->high) {
        text += " outside " + fixedText(*bound->low, decimals) + " to " +
                fixedText(*bound->high, decimals);
    } else if (bound->high) {
        text += " above " + fixedText(*bound->high, decimals);
    } else {
        text += " below " + fixedText(*bound->low, decimals);
    }
    return text;
}

std::string alarmDurationText(AlarmTime lasted) {
    // A negative duration counts as 0, which keeps minus signs out of the text. 252000 ms become
    // 252 s and print as "4:12".
    const long long seconds = lasted.count() > 0 ? lasted.count() / 1000 : 0;
    char text[32];
    if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    } else {
        // Division and remainder run from left to right: 3725 s give 1 hour, 62 % 60 = 2 minutes
        // and 5 seconds, so "1:02:05".
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    }
    return text;
}

std::string alarmLine(const AlarmChange& change, std::string_view subject) {
    std::string line = "module " + std::to_string(change.address) + ": ";
    line.append(subject);
    line += change.raised ? " raised" : " cleared after " + alarmDurationText(change.lasted);
    line += "\r\n";
    return line;
}

std::string alarmUtcLine(const AlarmChange& change, std::string_view subject) {
    // Whole seconds, rounded down, also before 1970.
    const auto ms = change.at.count();
    // Integer division truncates toward zero, so a negative time is moved down by 999 first: -1 ms
    // becomes -1000 / 1000 = -1, and -1000 ms still gives -1.
    const std::int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    return rfc3339(seconds) + " " + alarmLine(change, subject);
}

}  // namespace qm4200
