// The console lines that tell the user what a click or a poll did, or why it
// did nothing: where the log goes, a module command's outcome, a module that
// stops or starts answering its polls, an "Actions" button of an empty row, a
// search with no port open, a port closed, opened again or not opened, a
// request replaced or refused. Each ends with the console's line break. Beside
// them, the lines without one that say why a request was not carried out or
// what the log lost, which the command-line tool ends a failed run with; and
// the port's open results as the program prints them on standard output.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "bus/modbus_master.h"
#include "bus/process_console.h"
#include "bus/serial_port.h"
#include "core/shared_state.h"
#include "rectifier/csv_log.h"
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

// Why a setpoint was written to no module, as a console line: "Vset not
// written: 53,7 is not a number", "Vcmd not written: no module in the table
// (search first)", "Vset not written: 700 is out of range 0..655.35". text is
// the setpoint text as given (shown without the blanks around it, escaped and
// cut when long); volts and scale count for a value out of range only.
std::string setpointNotWrittenText(Setpoint which, SetpointRefusal why, std::string_view text,
                                   float volts, float scale);

// A setpoint that went out to every module, with the number of modules the
// table holds: "Vset 48.000 written to 3 modules" (written: its raw value and scale).
std::string setpointWrittenText(Setpoint which, const Reading& written, int modules);

// The lines a log lost, with the reason of the latest loss: "readings not
// logged: 3 lines lost to qm4200-log.csv (Is a directory)".
std::string readingsNotLoggedText(std::uintmax_t lines, std::string_view file,
                                  std::string_view reason);

// An action on one module refused before it was sent because the address is
// not a module's, without the line break: "details not sent: 0 is not a
// module address (1 to 247)".
std::string notModuleAddressText(std::string_view action, std::int32_t address);

// The console's word on a log's change, once per change: "qm4200-log.csv:
// cannot write (Is a directory); readings are not logged\r\n" (the log's file
// name, the reason, what the log says is lost), "qm4200-log.csv: logging
// again\r\n"; empty for no change.
std::string logNoticeText(const CsvLog& log, const LogNotice& notice);

// Why a log's line was lost: the system's reason, or "the write was cut
// short" when it gave none.
std::string_view lostLineReason(std::string_view systemReason);

// "module 3 stopped answering" or "module 3 answers again".
std::string moduleAnswersText(int address, bool answers);

// The modules that did not take a setpoint written to every module:
// "Vset 48.000 not taken by module 6 (holds 53.500), module 17 (no answer)".
std::string setpointNotTakenText(Setpoint which, const Reading& written,
                                 std::span<const SetpointMiss> misses);

// A port's open result, each line ended with lineEnd: "Successful opening
// comport", or "Error opening comport /dev/ttyS0 err=13" followed by the
// system's words for the number on a line of their own ("Permission denied").
std::string portOpenResultText(const PortOpenResult& result, std::string_view lineEnd);

// A port that did not open, as the window's console shows it: "Error opening
// comport /dev/ttyS0 err=13\r\n", then "Permission denied\r\n".
std::string portNotOpenedText(std::string_view path, int error);

// Writes every open result of a port to out as the program's standard output
// prints it, each line ended with "\n", in one write.
class PortOpenLines final : public PortOpenListener {
  public:
    explicit PortOpenLines(ProcessConsole& out) : out_(out) {}
    void portOpenResult(const PortOpenResult& result) override;

  private:
    ProcessConsole& out_;
};

// "not connected" closed the open port: the rows' silence that follows is the port's.
constexpr std::string_view kPortClosedText = "port closed\r\n";
// The port "not connected" closed while polling is open again: "polling the
// table's modules again on ttyUSB0".
std::string pollingResumedText(std::string_view port);
// A port opened with modules in the table that nothing polls: "the table's
// modules are not polled on ttyUSB1: press Search to find its modules".
std::string searchNeededText(std::string_view port);

// The modules table's actions menu, an entry's position its action code.
constexpr std::array<std::string_view, 7> kModuleActionNames = {
    "details", "status", "upgrade", "lamp test", "restart", "enter standby", "exit standby",
};
// A request as the console names it: "details for module 3", "Vset",
// "Search", "upgrade all modules".
std::string requestText(const Request& request);
// A post that replaced a request not yet taken, or was refused because of the
// one running: "details for module 3 replaced by status for module 6", "a
// search is already running: this Search was not started", "the upgrade of
// every module is running: details for module 3 was not started". Empty for a
// post that was simply stored.
std::string postNoticeText(const Request& posted, const Posted& outcome);

}  // namespace qm4200
