// The grey reading cells of stale rows and the console's answering notices.
#include "ui/stale_readings.h"

#include "present/console_notices.h"

namespace qm4200 {

void StaleReadingsView::readingsStale(int row, bool stale) {
    if (row < 1 || row > kModuleRows) return;
    const auto& cells = handles_.moduleCells[static_cast<std::size_t>(row)];
    for (int column = kFirstReadingColumn; column <= kLastTextColumn; ++column) {
        const kit::Handle cell = cells[static_cast<std::size_t>(column)];
        // The reading cells have no colour of their own: live, they take the table's again.
        kit_.setColour(cell, stale ? kStaleReadingColour : kit::kInheritColour);
        kit_.redraw(cell);
    }
}

void StaleReadingsView::moduleAnswers(int address, bool answers) {
    kit_.appendText(handles_.consoleText, moduleAnswersText(address, answers));
}

}  // namespace qm4200
