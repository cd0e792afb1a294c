// The bus health of the table's modules as the command-line tool's "health"
// step prints it and the window's details report ends: one line per module
// under a header, each count as a whole number, times in milliseconds, the
// last answer in RFC 3339 (UTC), "-" for a figure there is none of yet.
#pragma once

#include <string>
#include <string_view>

#include "bus/bus_health.h"

namespace qm4200 {

constexpr std::string_view kHealthHeader =
    "address,transactions,no_reply,bad_crc,bad_reply,median_ms,p99_ms,last_answer\n";

// One module's line under kHealthHeader, ending in "\n".
std::string healthLine(int address, const HealthFigures& figures);
// The details report's last line: "\thealth\t120 transactions, 0 no reply, 0 bad
// crc, 0 bad reply, median 71 ms, p99 72 ms, last answer 2026-12-31T17:40:01Z\r\n".
std::string healthDetailsLine(const HealthFigures& figures);

}  // namespace qm4200
