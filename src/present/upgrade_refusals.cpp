// The refusal lines of the upgrade and the listener that tells them.
#include "present/upgrade_refusals.h"

#include "bus/link_core.h"
#include "present/upgrade_password_texts.h"

namespace qm4200 {
namespace {

// Built in a fixed buffer: a detail too long for the line is cut.
std::string userLine(std::string_view text, std::string_view detail = {}) {
    // The buffer holds 256 characters for text, detail and line end together.
    FixedText<256> line;
    line.append(text);
    line.append(detail);
    line.append("\r\n");
    return std::string(line.view());
}

}  // namespace

// The reason is worked out here from the result's passwordProblem. With PasswordProblem::None that
// text is empty, and the line ends right after "not sent: ".
std::string enterBootloaderRefusedLine(const StepResult& refusal) {
    return userLine(kEnterBootloaderRefusedText,
                    upgradePasswordProblemText(refusal.passwordProblem));
}

std::string orderDroppedLine() {
    return userLine(kStepRunningText);
}

// A request without a refusal gives an empty string, which callers can test for.
std::string upgradeRequestRefusedLine(const UpgradeRequestSent& request) {
    if (!request.refusal) return {};
    switch (*request.refusal) {
        case UpgradeRequestRefusal::NoPassword:
            break;
    }
    // Joined as a plain string, not through userLine, so the buffer's length does not limit it.
    return "upgrade request not sent: " + upgradePasswordProblemText(request.problem) + "\r\n";
}

void UpgradeNotices::listingChanged(std::string_view firstDevice) {
    next_.listingChanged(firstDevice);
}

void UpgradeNotices::activity(const UpgradeActivity& activity) {
    next_.activity(activity);
}

void UpgradeNotices::flagsRead(const StatusFlags& flags) {
    next_.flagsRead(flags);
}

void UpgradeNotices::resultReported(const StepResult& result) {
    next_.resultReported(result);
}

// The line is built and told before the wrapped listener runs, so the console has it before next_
// reacts. Swapping the two calls would reverse that order.
void UpgradeNotices::stepRefused(const StepResult& result) {
    diagnostics_.tellUser(enterBootloaderRefusedLine(result));
    next_.stepRefused(result);
}

// Same order as stepRefused: the user is told first, then the call goes on.
void UpgradeNotices::orderDropped() {
    diagnostics_.tellUser(orderDroppedLine());
    next_.orderDropped();
}

}  // namespace qm4200
