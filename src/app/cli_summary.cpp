// The command-line tool's summary from the table's rows and the panel's values.
#include "app/cli_summary.h"

#include <array>

#include "app/application.h"
#include "bus/printable_text.h"
#include "present/reading_texts.h"
#include "present/table_texts.h"
#include "present/upgrade_texts.h"

namespace qm4200 {

// The inner block releases the mutex before the event goes on, so a listener that calls
// managerListed() or flags() from its handler does not deadlock. The new value is stored first, so
// such a listener already reads it.
void UpgradeShown::listingChanged(std::string_view firstDevice) {
    {
        const std::lock_guard lock(mutex_);
        listed_ = !firstDevice.empty();
    }
    next_.listingChanged(firstDevice);
}

void UpgradeShown::flagsRead(const StatusFlags& flags) {
    {
        const std::lock_guard lock(mutex_);
        flags_ = flags;
    }
    next_.flagsRead(flags);
}

bool UpgradeShown::managerListed() const {
    const std::lock_guard lock(mutex_);
    return listed_;
}

StatusFlags UpgradeShown::flags() const {
    const std::lock_guard lock(mutex_);
    return flags_;
}

// Gives eight texts for every row without readings: two for address and serial, six for the
// readings. A module not yet identified has an empty serial rather than the empty-cell text.
std::vector<std::string> rowCellTexts(const ModuleRow& row) {
    std::vector<std::string> texts;
    if (row.address == 0) {
        texts.assign(2, std::string(kEmptyCellText));
    } else {
        texts.push_back(std::to_string(row.address));
        texts.push_back(row.identity ? row.identity->serial : std::string());
    }
    if (row.readings) {
        for (std::string& text : polledTexts(*row.readings)) texts.push_back(std::move(text));
    } else {
        texts.resize(texts.size() + 6, std::string(kEmptyCellText));
    }
    return texts;
}

// The texts are built inside withRows() and returned by value, so no pointer into the rows is used
// after the call. A row that ModuleTable::row() does not find gives a line made from an empty cell
// list.
std::string rowLine(const ModuleTable& table, int row) {
    const std::vector<std::string> cells =
        table.withRows([row](const ModuleRows& rows, std::int64_t) {
            const ModuleRow* entry = ModuleTable::row(rows, row);
            return entry != nullptr ? rowCellTexts(*entry) : std::vector<std::string>{};
        });
    return tableLine(row, cells);
}

std::string tableSummary(const ModuleTable& table) {
    std::string text = "--- table\n";
    text += kTableHeader;
    table.withRows([&text](const ModuleRows& rows, std::int64_t) {
        for (int row = 1; row <= kModuleRows; ++row) {
            const ModuleRow& entry = rows[static_cast<std::size_t>(row)];
            // Skipped rows leave gaps in the numbering: modules in rows 1 and 3 are listed as 1
            // and 3, the numbers rowLine() gives them too.
            if (entry.address == 0) continue;
            text += tableLine(row, rowCellTexts(entry));
        }
    });
    return text;
}

std::string flagsLine(const StatusFlags& flags) {
    // The order has to match flagNames, since name and value are paired by index alone.
    const std::array<bool, kFlagCellCount> set = {flags.inBoot, flags.manager, flags.erased,
                                                  flags.badAddress, flags.badCrc};
    std::string line = "flags=";
    for (std::size_t k = 0; k < set.size(); ++k) {
        line += (k > 0 ? "," : "") + std::string(flagNames[k]) + (set[k] ? ":1" : ":0");
    }
    return line + "\n";
}

std::string cliSummary(Application& app) {
    // The fields hold what the user typed as well as what the program wrote.
    const auto field = [&app](kit::Handle component) {
        // Escaping keeps a line end in a field from starting a false line in the summary.
        return printableText(app.kit.getText(component));
    };
    std::string text = tableSummary(app.table);
    text += "--- fields\n";
    text += "Vset=" + field(app.handles.vsetField) + "\n";
    text += "Vcmd=" + field(app.handles.vcmdField) + "\n";
    text += "module=" + field(app.handles.moduleField) + "\n";
    text += "status=" + field(app.handles.statusLine) + "\n";
    text += flagsLine(app.upgradeShown.flags());
    return text;
}

}  // namespace qm4200
