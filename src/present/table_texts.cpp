// The lines of the modules table as the command-line tool prints them.
#include "present/table_texts.h"

#include "bus/printable_text.h"
#include "rectifier/csv_log.h"

namespace qm4200 {

std::string tableLine(int row, std::span<const std::string> cells) {
    std::string line = std::to_string(row);
    for (const std::string& cell : cells) line += "," + csvField(printableText(cell));
    return line + "\n";
}

}  // namespace qm4200
