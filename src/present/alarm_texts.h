// The alarms' words: each alarm's name, and the line the console says when
// one is raised or cleared ("module 6: MaxTemp 78.5 above 75.0 raised",
// "module 6: thermFail cleared after 4:12"), the same line after its UTC time
// for the command-line tool. A limit alarm's line says the reading that
// raised it and the limit it crossed, volts with two decimals and degrees
// with one; a clear repeats the words of its raise, since the reading that
// cleared it is back inside the limit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rectifier/module_alarms.h"

namespace qm4200 {

// A fault bit by the status report's name for it ("thermFail"), the others
// by the table's column caption ("Vout", "MaxTemp", "VinA") or in words
// ("not answering").
std::string_view alarmName(Alarm alarm);

// The limit a limit alarm is judged against: above high, below low, or
// outside the band from low to high.
struct AlarmBound {
    std::optional<double> low;
    std::optional<double> high;
    bool operator==(const AlarmBound&) const = default;
};

// The bound of alarm under limits: the band around vset (the module's own
// setpoint, read in the same poll) for the output voltage, the temperature
// limit, an input phase's limit when one is set; none for the others, and
// none for the band without a setpoint above 0.
std::optional<AlarmBound> alarmBound(Alarm alarm, const AlarmLimits& limits,
                                     std::optional<double> vset = std::nullopt);

// What the alarm's lines say of it: its name, and for a limit alarm with a
// value and a bound the reading and the limit ("MaxTemp 78.5 above 75.0",
// "Vout 51.90 outside 52.43 to 54.57", "VinA 171.20 below 180.00").
std::string alarmSubject(Alarm alarm, std::optional<double> value,
                         const std::optional<AlarmBound>& bound);

// A duration as m:ss, or h:mm:ss from an hour up, whole seconds rounded down.
std::string alarmDurationText(AlarmTime lasted);

// The console's line of change, ending in "\r\n": "module 6: <subject>
// raised", or "module 6: <subject> cleared after 4:12". subject: what
// alarmSubject made of the raise (for a clear, of the raise it ends).
std::string alarmLine(const AlarmChange& change, std::string_view subject);

// The command-line tool's line: alarmLine after the change's time in
// RFC 3339, UTC, and a blank ("2027-01-03T22:52:16Z module 6: ...").
std::string alarmUtcLine(const AlarmChange& change, std::string_view subject);

}  // namespace qm4200
