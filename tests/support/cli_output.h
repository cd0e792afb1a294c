// Reading what qm4200-cli printed: the summary after the console text (the
// table rows and the setpoint fields), the search's progress line as the
// console has it, the readings row, its line endings, and small text helpers;
// and the test images that go into packages.
#pragma once

#include <algorithm>
#include <cstddef>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace qm4200::testing {

// The printed summary after the console text: the table's header and rows, and
// the fields.
struct Summary {
    std::string console;
    std::string header;  // the table's header row
    std::vector<std::string> rows;
    std::string vset;
    std::string vcmd;
};

inline Summary summaryOf(const std::string& out) {
    Summary summary;
    const auto table = out.find("--- table\n");
    const auto fields = out.find("--- fields\n");
    if (table == std::string::npos || fields == std::string::npos) return summary;
    summary.console = out.substr(0, table);
    std::istringstream rows(out.substr(table + 10, fields - table - 10));
    // The header row names the columns; the rows follow it.
    std::string header;
    std::getline(rows, header);
    summary.header = header;
    for (std::string row; std::getline(rows, row);) summary.rows.push_back(row);
    std::istringstream tail(out.substr(fields + 11));
    for (std::string line; std::getline(tail, line);) {
        if (line.rfind("Vset=", 0) == 0) summary.vset = line.substr(5);
        if (line.rfind("Vcmd=", 0) == 0) summary.vcmd = line.substr(5);
    }
    return summary;
}

// The console line of a search that probed addresses 1 to last and found these.
inline std::string progressLine(const std::vector<int>& found, int last) {
    std::string line = "Search for modules... ";
    for (int address = 1; address <= last; ++address) {
        const bool isFound = std::find(found.begin(), found.end(), address) != found.end();
        line += isFound ? "*" + std::to_string(address) + "* " : std::to_string(address) + " ";
    }
    return line + "\r\n";
}

// The text with each CR LF made LF: standard output as the cases read it.
inline std::string lfLines(const std::string& text) {
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') continue;
        lines += text[k];
    }
    return lines;
}

// Whether every LF of the text ends a line in lineEnd ("\n" or "\r\n").
inline bool linesEndOnlyIn(const std::string& text, const std::string& lineEnd) {
    for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', lf + 1)) {
        const bool afterCr = lf > 0 && text[lf - 1] == '\r';
        if (afterCr != (lineEnd == "\r\n")) return false;
    }
    return true;
}

inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::istringstream in(text);
    for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
    return fields;
}

inline std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// An image whose bytes differ from block to block.
inline std::string patternImage(int size, int seed) {
    std::string image;
    for (int k = 0; k < size; ++k) image += static_cast<char>(k * 37 + seed);
    return image;
}

// A readings row: two decimals for the input voltages, three for the rest.
inline const std::regex kPolledRow(
    R"(\d+,\d+,[^,]+,\d+\.\d\d,\d+\.\d\d,\d+\.\d\d,\d+\.\d{3},\d+\.\d{3},\d+\.\d{3})");

}  // namespace qm4200::testing
