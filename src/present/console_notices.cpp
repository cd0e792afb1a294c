// The texts of the console's notices.
#include "present/console_notices.h"

#include <system_error>

#include "present/reading_texts.h"

namespace qm4200 {

std::string loggingToText(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::path shown = std::filesystem::absolute(file, error);
    // Without a working directory to resolve it against, the path as it is set.
    if (error) shown = file;
    return "logging readings to " + shown.string() + "\r\n";
}

std::string moduleCommandText(std::string_view command, int address, ModbusResult result) {
    return moduleCommandOutcome(command, address, result) + "\r\n";
}

std::string moduleCommandOutcome(std::string_view command, int address, ModbusResult result) {
    const std::string module = "module " + std::to_string(address);
    if (result.okay()) return std::string(command) + " sent to " + module;
    return std::string(command) + " to " + module + ": " + mbResultText(result);
}

std::string reportNotAnsweredText(std::string_view report, int address) {
    return std::string(report) + " of module " + std::to_string(address) + ": no answer";
}

std::string setpointRefusedText(Setpoint which) {
    return which == Setpoint::Vset ? "vset was refused" : "vcmd was refused";
}

std::string readingsNotLoggedText(std::uintmax_t lines, std::string_view file,
                                  std::string_view reason) {
    return "readings not logged: " + std::to_string(lines) +
           (lines == 1 ? " line lost to " : " lines lost to ") + std::string(file) + " (" +
           std::string(reason) + ")";
}

std::string moduleAnswersText(int address, bool answers) {
    return "module " + std::to_string(address) +
           (answers ? " answers again\r\n" : " stopped answering\r\n");
}

std::string setpointNotTakenText(Setpoint which, const Reading& written,
                                 std::span<const SetpointMiss> misses) {
    std::string text = which == Setpoint::Vset ? "Vset " : "Vcmd ";
    text += scaledText(written) + " not taken by ";
    const char* separator = "";
    for (const SetpointMiss& miss : misses) {
        text += separator;
        text += "module " + std::to_string(miss.address) +
                (miss.held.answered() ? " (holds " + scaledText(miss.held) + ")" : " (no answer)");
        separator = ", ";
    }
    return text + "\r\n";
}

}  // namespace qm4200
