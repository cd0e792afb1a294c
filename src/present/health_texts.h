// The bus health of the table's modules as the command-line tool's "health"
// step prints it (comma-separated) and the window's "Health" tab shows it
// (in aligned columns): one line per module under a header, each count as a
// whole number, times in milliseconds, the last answer in RFC 3339 (UTC), "-"
// for a figure there is none of yet.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "bus/bus_health.h"

namespace qm4200 {

constexpr std::string_view kHealthHeader =
    "address,transactions,no_reply,bad_crc,bad_reply,median_ms,p99_ms,last_answer\n";

// One module's line under kHealthHeader, ending in "\n".
std::string healthLine(int address, const HealthFigures& figures);

struct AddressHealth {
    int address = 0;
    HealthFigures figures;
};
// The "Health" tab's text: a header line and a line per module, in columns
// for the fixed-pitch font, each line ending in "\r\n".
std::string healthTable(std::span<const AddressHealth> modules);

}  // namespace qm4200
