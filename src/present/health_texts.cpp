// The texts of the bus health.
#include "present/health_texts.h"

#include "present/upgrade_report.h"

namespace qm4200 {
namespace {

std::string optionalText(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string("-");
}

std::string lastAnswerText(const HealthFigures& figures) {
    // Whole seconds, rounded down: the time the answer came in.
    const auto ms = figures.lastAnswerMs;
    if (!ms) return "-";
    return rfc3339(*ms >= 0 ? *ms / 1000 : (*ms - 999) / 1000);
}

}  // namespace

std::string healthLine(int address, const HealthFigures& figures) {
    return std::to_string(address) + "," + std::to_string(figures.transactions) + "," +
           std::to_string(figures.noReply) + "," + std::to_string(figures.badCrc) + "," +
           std::to_string(figures.badReply) + "," + optionalText(figures.medianMs) + "," +
           optionalText(figures.p99Ms) + "," + lastAnswerText(figures) + "\n";
}

std::string healthDetailsLine(const HealthFigures& figures) {
    const auto ms = [](const std::optional<std::int64_t>& value) {
        return value ? std::to_string(*value) + " ms" : std::string("-");
    };
    return "\thealth\t" + std::to_string(figures.transactions) + " transactions, " +
           std::to_string(figures.noReply) + " no reply, " + std::to_string(figures.badCrc) +
           " bad crc, " + std::to_string(figures.badReply) + " bad reply, median " +
           ms(figures.medianMs) + ", p99 " + ms(figures.p99Ms) + ", last answer " +
           lastAnswerText(figures) + "\r\n";
}

}  // namespace qm4200
