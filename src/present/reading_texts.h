// The texts of the rectifier's values, the same in the modules table, the
// console's reports, the command-line tool and the CSV log: readings with a
// decimal point in every locale, "?" for a reading with no value, the search's
// progress and the two reports' lines.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rectifier/module_values.h"

namespace qm4200 {

constexpr std::string_view kNoReadingText = "?";
// A table cell with nothing to show.
constexpr std::string_view kEmptyCellText = "-";
constexpr std::string_view kSearchStartText = "Search for modules... ";
constexpr std::string_view kSearchEndText = "\r\n";

// The names of the 16 bits of the status word, bit 0 first.
extern const std::array<const char*, 16> rectStatusBits;

// A scaled reading with three decimals ("%0.3f") of its scaledValue; "?"
// without a value.
std::string scaledText(const Reading& reading);
// An input voltage or current with two decimals of its scaledValue (in the
// inputs' quotient); "?" without an answer.
std::string inputText(const Reading& reading);
// The raw value as a whole number ("%d"); "?" without an answer.
std::string wholeText(const Reading& reading);

// One probed address in the search's progress: "5 ", or "*5* " when it answered.
std::string probeText(int address, bool answered);

// The six reading cells of a polled row: VinA, VinB, VinC, Vout, Iout, MaxTemp.
std::array<std::string, 6> polledTexts(const PolledReadings& readings);
// The CSV log's line of a poll: time, address, then the six readings as the
// table shows them, each quoted as a CSV field needs; ends in "\n".
std::string readingsLogLine(const PolledReadings& readings);

// The lines one part of a details report adds: "<address> details:\r\n" for
// the heading, then one "\t<label>\t<value>\r\n" line for each identity field
// and reading, or "\tno data available\r\n" for an identity not read.
std::string detailsText(const ModuleDetails& details, DetailsPart part);
// "<address> rectStatus: (0x<word>) " with the names of the set bits, each
// followed by a blank; a failed read shows as 0xFFFFFFFF with no names.
std::string statusText(const StatusReport& report);

}  // namespace qm4200
