// The rectifier's events as kit calls on the window's components.
#include "ui/module_view.h"

#include <string>

#include "present/console_notices.h"
#include "present/reading_texts.h"

namespace qm4200 {

// Turns rectifier events into text on the window, keeping no copy of the module data itself.
// Progress, reports and command results go through tell() to the end of the console, while found
// modules and polled readings replace the text of table cells located by cell(). Setpoint readings
// replace the text of the two setpoint fields. The handles are looked up in the shared
// ScreenHandles at each event, and row and column are used as indexes unchecked, so callers must
// pass rows the table has.
kit::Handle ModuleView::cell(int row, int column) const {
    return handles_.moduleCells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

void ModuleView::tell(std::string_view text) {
    kit_.appendText(handles_.consoleText, text);
}

void ModuleView::searchStarted() {
    tell(kSearchStartText);
}

void ModuleView::addressProbed(int address, bool answered) {
    tell(probeText(address, answered));
}

// Fills the address and serial cells only; the reading cells keep their text until readingsPolled
// reaches this row.
void ModuleView::moduleFound(int row, int address, const ModuleIdentity& identity) {
    kit_.setText(cell(row, kAddressColumn), std::to_string(address));
    kit_.setText(cell(row, kSerialColumn), identity.serial);
}

void ModuleView::rowEmptied(int row) {
    // The marker cell has its text reset as well, but its colour is not touched, so the row keeps
    // its marker.
    for (int column = kMarkerColumn; column <= kLastTextColumn; ++column) {
        kit_.setText(cell(row, column), kEmptyCellText);
    }
}

void ModuleView::searchEnded() {
    tell(kSearchEndText);
}

void ModuleView::firstModuleSetpoints(const std::optional<SetpointReadings>& setpoints) {
    // With no setpoints both fields are cleared, so values from an earlier module don't stay there
    // ready to be sent.
    kit_.setText(handles_.vsetField, setpoints ? scaledText(setpoints->vset) : std::string());
    kit_.setText(handles_.vcmdField, setpoints ? scaledText(setpoints->vcmd) : std::string());
}

void ModuleView::readingsPolled(const PolledReadings& readings) {
    const std::array<std::string, 6> texts = polledTexts(readings);
    for (std::size_t k = 0; k < texts.size(); ++k) {
        // Texts land by position: k = 0 goes to kFirstReadingColumn and k = 5 five columns further
        // right. The order polledTexts gives must therefore match the column order of the table,
        // VinA to MaxTemp.
        kit_.setText(cell(readings.row, kFirstReadingColumn + static_cast<int>(k)), texts[k]);
    }
}

void ModuleView::detailsRead(const ModuleDetails& details, DetailsPart part) {
    tell(detailsText(details, part));
}

void ModuleView::statusReported(const StatusReport& report) {
    tell(statusText(report));
}

void ModuleView::setpointRead(Setpoint which, const Reading& reading) {
    // Replaces whatever the field holds, including a number typed but not yet sent.
    kit_.setText(which == Setpoint::Vset ? handles_.vsetField : handles_.vcmdField,
                 scaledText(reading));
}

void ModuleView::setpointWritten(Setpoint which, const Reading& written, int modules) {
    tell(setpointWrittenText(which, written, modules));
}

void ModuleView::setpointNotTaken(Setpoint which, const Reading& written,
                                  std::span<const SetpointMiss> misses) {
    tell(setpointNotTakenText(which, written, misses));
}

void ModuleView::commandAnswered(std::string_view command, int address, ModbusResult result) {
    tell(moduleCommandText(command, address, result));
}

void ModuleView::searchWithoutPort() {
    tell(kSearchWithoutPortText);
}

}  // namespace qm4200
