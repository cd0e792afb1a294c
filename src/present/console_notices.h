// The console lines that tell the user what a click or a poll did, or why it
// did nothing: where the log goes, a module command's outcome, a module that
// stops or starts answering its polls, an "Actions" button of an empty row, a
// search with no port open. Each ends with the console's line break. Beside
// them, the lines without one that say why a request was not carried out or
// what the log lost, which the command-line tool ends a failed run with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "bus/modbus_master.h"
#include "rectifier/module_values.h"

namespace qm4200 {

constexpr std::string_view kNoModuleInRowText = "Actions: no module in this row\r\n";
constexpr std::string_view kSearchWithoutPortText =
    "Search: no port is open; choose one under \"COM Port\"\r\n";

// "logging readings to <file>": file made absolute against the working
// directory, which is where a relative log path is opened.
std::string loggingToText(const std::filesystem::path& file);

// A module command's outcome from the Modbus result of its write: "lamp test
// sent to module 3", or "restart to module 3: no response" with the result's text.
std::string moduleCommandText(std::string_view command, int address, ModbusResult result);

// The same outcome without the line break: "restart to module 3: no response".
std::string moduleCommandOutcome(std::string_view command, int address, ModbusResult result);

// A report the module did not answer: "details of module 42: no answer".
std::string reportNotAnsweredText(std::string_view report, int address);

// A module request or a setpoint refused before it was sent (the console has
// said why): "the module request was refused", "vset was refused".
constexpr std::string_view kModuleRequestRefusedText = "the module request was refused";
std::string setpointRefusedText(Setpoint which);

// The lines a log lost, with the reason of the latest loss: "readings not
// logged: 3 lines lost to qm4200-log.csv (Is a directory)".
std::string readingsNotLoggedText(std::uintmax_t lines, std::string_view file,
                                  std::string_view reason);

// "module 3 stopped answering" or "module 3 answers again".
std::string moduleAnswersText(int address, bool answers);

// The modules that did not take a setpoint written to every module:
// "Vset 48.000 not taken by module 6 (holds 53.500), module 17 (no answer)".
std::string setpointNotTakenText(Setpoint which, const Reading& written,
                                 std::span<const SetpointMiss> misses);

}  // namespace qm4200
