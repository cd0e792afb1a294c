// The texts of the bus health.
#include "present/health_texts.h"

#include <array>
#include <cstdio>

#include "present/upgrade_report.h"

namespace qm4200 {
namespace {

std::string optionalText(const std::optional<std::int64_t>& value) {
    // The dash keeps "no figure yet" apart from a measured 0.
    return value ? std::to_string(*value) : std::string("-");
}

std::string lastAnswerText(const HealthFigures& figures) {
    // Whole seconds, rounded down: the time the answer came in.
    const auto ms = figures.lastAnswerMs;
    if (!ms) return "-";
    // Integer division cuts toward zero, which would round times before 1970 up; taking 999 off
    // first rounds them down. 1999 gives 1, -1 gives -1000 / 1000 = -1, and -1000 gives -1999 /
    // 1000 = -1.
    return rfc3339(*ms >= 0 ? *ms / 1000 : (*ms - 999) / 1000);
}

}  // namespace

std::string healthLine(int address, const HealthFigures& figures) {
    // The order of the fields has to match kHealthHeader, since nothing else ties a value to its
    // column name.
    return std::to_string(address) + "," + std::to_string(figures.transactions) + "," +
           std::to_string(figures.noReply) + "," + std::to_string(figures.badCrc) + "," +
           std::to_string(figures.badReply) + "," + optionalText(figures.medianMs) + "," +
           optionalText(figures.p99Ms) + "," + lastAnswerText(figures) + "\n";
}

std::string healthTable(std::span<const AddressHealth> modules) {
    // The header and the rows share this format, which keeps them aligned. The widths are
    // minimums: a longer number is not cut but pushes the rest of its line to the right.
    constexpr const char* kColumns = "%7s %12s %8s %7s %9s %9s %6s  %s\r\n";
    std::array<char, 160> line{};
    std::snprintf(line.data(), line.size(), kColumns, "address", "transactions", "no reply",
                  "bad crc", "bad reply", "median ms", "p99 ms", "last answer");
    std::string text = line.data();
    for (const AddressHealth& module : modules) {
        const HealthFigures& f = module.figures;
        // The temporary strings live until the whole call is over, so their c_str() pointers hold
        // while snprintf reads them.
        std::snprintf(line.data(), line.size(), kColumns, std::to_string(module.address).c_str(),
                      std::to_string(f.transactions).c_str(), std::to_string(f.noReply).c_str(),
                      std::to_string(f.badCrc).c_str(), std::to_string(f.badReply).c_str(),
                      optionalText(f.medianMs).c_str(), optionalText(f.p99Ms).c_str(),
                      lastAnswerText(f).c_str());
        text += line.data();
    }
    return text;
}

}  // namespace qm4200
