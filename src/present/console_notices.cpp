// The texts of the console's notices.
#include "present/console_notices.h"

#include <system_error>

#include "bus/printable_text.h"
#include "bus/system_error.h"
#include "core/action_codes.h"
#include "core/number_text.h"
#include "present/reading_texts.h"

namespace qm4200 {
namespace {

// How much of a refused setpoint text its line shows, in bytes of its shown form.
constexpr std::size_t kShownSetpointText = 32;

const char* setpointName(Setpoint which) {
    return which == Setpoint::Vset ? "Vset" : "Vcmd";
}

// The range from '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
// Unlike std::isspace, this does not depend on the locale and takes negative char values.
bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The text as a refusal names it: the blanks around it left out, control
// characters escaped (a line break typed into the field shows as "\n"), and
// a long text cut with "..." after it.
std::string shownSetpointText(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        // The length is tested before a step is added, so an escape can carry the shown text past
        // 32 bytes but is never split. 32 plain characters end the loop uncut; a 33rd one brings
        // the "...".
        if (shown.size() >= kShownSetpointText) return shown + "...";
        const PrintableStep step = printableStep(text, at);
        shown += step.view();
        // The position advances by the bytes taken from text, which can differ from the bytes
        // added to shown when a character is escaped.
        at += step.consumed;
    }
    return shown;
}

}  // namespace

std::string loggingToText(const std::filesystem::path& file) {
    // With an error_code, absolute reports a failure here instead of throwing, which leaves room
    // for the fallback below.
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

// Only the case at hand reads its arguments: text counts for NotANumber, volts and scale for
// OutOfRange.
std::string setpointNotWrittenText(Setpoint which, SetpointRefusal why, std::string_view text,
                                   float volts, float scale) {
    std::string line = std::string(setpointName(which)) + " not written: ";
    switch (why) {
        case SetpointRefusal::NoModule:
            line += "no module in the table (search first)";
            break;
        case SetpointRefusal::NotANumber: {
            const std::string shown = shownSetpointText(text);
            // A text of nothing but blanks is empty once trimmed, so it reads as "no number given"
            // and not as an empty name before "is not a number".
            line += shown.empty() ? "no number given" : shown + " is not a number";
            break;
        }
        case SetpointRefusal::NoVoltageScale:
            line += "the voltage scale of the modules is 0 (search again)";
            break;
        case SetpointRefusal::OutOfRange:
            // The upper end is the largest unsigned 16-bit value divided by the scale: a scale of
            // 100 gives 65535 / 100 = 655.35. A scale of 0 has to arrive as NoVoltageScale, since
            // this line divides by it.
            line += generalText(volts) + " is out of range 0.." + generalText(65535.0 / scale);
            break;
    }
    return line + "\r\n";
}

std::string setpointWrittenText(Setpoint which, const Reading& written, int modules) {
    return std::string(setpointName(which)) + " " + scaledText(written) + " written to " +
           std::to_string(modules) + (modules == 1 ? " module\r\n" : " modules\r\n");
}

std::string readingsNotLoggedText(std::uintmax_t lines, std::string_view file,
                                  std::string_view reason) {
    return "readings not logged: " + std::to_string(lines) +
           (lines == 1 ? " line lost to " : " lines lost to ") + std::string(file) + " (" +
           std::string(lostLineReason(reason)) + ")";
}

// The result can be a view into the caller's own text, so it is valid only as long as that text
// lives. The callers here copy it into a string at once.
std::string_view lostLineReason(std::string_view systemReason) {
    return systemReason.empty() ? std::string_view("the write was cut short") : systemReason;
}

// The kind of change and the reason come from notice, while the file name and the words for what
// is lost are read from log at the time of the call.
std::string logNoticeText(const CsvLog& log, const LogNotice& notice) {
    const std::string name = log.path().filename().string();
    switch (notice.change) {
        case LogChange::Failing:
            return name + ": cannot write (" + std::string(lostLineReason(notice.reason)) + "); " +
                   log.lost() + "\r\n";
        case LogChange::Again:
            return name + ": logging again\r\n";
        case LogChange::None:
            break;
    }
    return {};
}

std::string notModuleAddressText(std::string_view action, std::int32_t address) {
    return std::string(action) + " not sent: " + std::to_string(address) +
           " is not a module address (1 to 247)";
}

std::string moduleAnswersText(int address, bool answers) {
    return "module " + std::to_string(address) +
           (answers ? " answers again\r\n" : " stopped answering\r\n");
}

// The list is written as it comes, in the order of misses. An empty span would leave the line
// ending after "not taken by", so a caller needs at least one miss.
std::string setpointNotTakenText(Setpoint which, const Reading& written,
                                 std::span<const SetpointMiss> misses) {
    std::string text =
        std::string(setpointName(which)) + " " + scaledText(written) + " not taken by ";
    // The separator is empty for the first module and becomes ", " after it, which leaves no comma
    // at either end of the list.
    const char* separator = "";
    for (const SetpointMiss& miss : misses) {
        text += separator;
        // A module that answered is shown with the value it holds instead; one that did not has no
        // value to show, so the line says "no answer".
        text += "module " + std::to_string(miss.address) +
                (miss.held.answered() ? " (holds " + scaledText(miss.held) + ")" : " (no answer)");
        separator = ", ";
    }
    return text + "\r\n";
}

std::string pollingResumedText(std::string_view port) {
    return "polling the table's modules again on " + std::string(port) + "\r\n";
}

// A success gives one line and a failure two, each closed with lineEnd. The caller picks it: "\n"
// for standard output, "\r\n" for the window's console.
std::string portOpenResultText(const PortOpenResult& result, std::string_view lineEnd) {
    if (result.opened()) return "Successful opening comport" + std::string(lineEnd);
    // The system's own words for the number follow on a line of their own, so
    // the error line stays whole for whatever reads it.
    return "Error opening comport " + result.path + " err=" + std::to_string(result.error) +
           std::string(lineEnd) + systemErrorText(result.error) + std::string(lineEnd);
}

// Wraps path and error in a PortOpenResult so that the console's wording comes from the same
// function as standard output's.
std::string portNotOpenedText(std::string_view path, int error) {
    return portOpenResultText({std::string(path), error}, "\r\n");
}

void PortOpenLines::portOpenResult(const PortOpenResult& result) {
    out_.write(portOpenResultText(result, "\n"));
}

std::string searchNeededText(std::string_view port) {
    return "the table's modules are not polled on " + std::string(port) +
           ": press Search to find its modules\r\n";
}

std::string requestText(const Request& request) {
    const std::int32_t code = request.code;
    // Codes that fall inside the menu table are its positions, so code 3 for module 5 gives "lamp
    // test for module 5". The table is tried before the switch: an action code below its size
    // would get a menu name. The test for negative codes has to precede the cast to size_t.
    if (code >= 0 && code < static_cast<std::int32_t>(kModuleActionNames.size())) {
        return std::string(kModuleActionNames[static_cast<std::size_t>(code)]) + " for module " +
               std::to_string(request.address);
    }
    switch (code) {
        case kActionVcmd:
            return "Vcmd";
        case kActionVset:
            return "Vset";
        case kActionSearch:
            return "Search";
        case kActionReadManifest:
            return "reading the chosen package's manifest";
        case kActionUpgradeAll:
            return "upgrade all modules";
        // A code with no name still gives a usable text, its number.
        default:
            return "request " + std::to_string(code);
    }
}

// What outcome.other holds depends on the result: for Replaced it is the request that was pushed
// out, for Refused the one that is running. A stored post gives an empty text, so there is nothing
// to print.
std::string postNoticeText(const Request& posted, const Posted& outcome) {
    switch (outcome.result) {
        case PostResult::Stored:
            return {};
        case PostResult::Replaced:
            return requestText(outcome.other) + " replaced by " + requestText(posted) + "\r\n";
        case PostResult::Refused:
            break;
    }
    // Two searches get a sentence of their own, since the general one would name Search on both
    // sides. A Search refused because of another request still takes the general form.
    if (outcome.other.code == kActionSearch && posted.code == kActionSearch) {
        return "a search is already running: this Search was not started\r\n";
    }
    // requestText calls this one "upgrade all modules", which does not read well before "is
    // running", so it is worded here.
    const std::string running = outcome.other.code == kActionUpgradeAll
                                    ? std::string("the upgrade of every module")
                                    : requestText(outcome.other);
    return running + " is running: " + requestText(posted) + " was not started\r\n";
}

}  // namespace qm4200
