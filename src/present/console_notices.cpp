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
    const std::string module = "module " + std::to_string(address);
    if (result.okay()) return std::string(command) + " sent to " + module + "\r\n";
    return std::string(command) + " to " + module + ": " + mbResultText(result) + "\r\n";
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
