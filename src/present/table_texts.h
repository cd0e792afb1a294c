// The modules table as the command-line tool prints it: under "--- table" in
// the summary, and a line per poll while "monitor" runs with --watch. Both are
// the same columns, under the same header: the row, then the cells from
// "Address" to "MaxTemp" as the table shows them, comma-separated, each cell
// escaped (bus/printable_text.h) and quoted as the CSV log's fields are, so a
// comma in a serial stays in its column and every line stays one line.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qm4200 {

constexpr std::string_view kTableHeader = "row,address,serial,VinA,VinB,VinC,Vout,Iout,MaxTemp\n";

// One row's line under kTableHeader, ending in "\n": the table row (1..10) and
// its cells' texts from "Address" to "MaxTemp", in column order.
std::string tableLine(int row, std::span<const std::string> cells);

}  // namespace qm4200
