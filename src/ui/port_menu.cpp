// The port menu's change of port, as the window shows it.
#include "ui/port_menu.h"

#include "present/console_notices.h"

namespace qm4200 {

// Passes the entry to the port choice and turns the outcome into at most one console notice. A
// failed open is reported with the entry's path and the error number, the two polling notices with
// its caption instead.
void choosePort(Ui& ui, const ComPortEntry& entry) {
    const PortChoiceOutcome outcome = ui.ports.choose(entry);
    switch (outcome.change) {
        case PortChange::NotOpened:
            appendToConsole(ui, portNotOpenedText(entry.path, outcome.error));
            break;
        case PortChange::Closed:
            appendToConsole(ui, kPortClosedText);
            break;
        case PortChange::PollingResumed:
            appendToConsole(ui, pollingResumedText(entry.caption()));
            break;
        case PortChange::SearchNeeded:
            appendToConsole(ui, searchNeededText(entry.caption()));
            break;
        // These two changes add nothing to the console.
        case PortChange::Opened:
        case PortChange::NoneOpen:
            break;
    }
}

}  // namespace qm4200
