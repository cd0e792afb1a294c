// The module search, the polling of one table row and its CSV log line. The search
// shows its progress in the console one address at a time, since probing all
// 99 addresses takes a while when few modules answer.
#include "rectifier/module_search.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace qm4200 {
namespace {

constexpr const char* kEmptyCellText = "-";

std::string numberText(const char* format, int value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

ModuleSearch::ModuleSearch(RectifierAccess& access, kit::Kit& kit, const ScreenHandles& handles,
                           ModuleDirectory& directory)
    : access_(access), kit_(kit), handles_(handles), directory_(directory) {}

void ModuleSearch::searchModules() {
    kit_.appendText(handles_.consoleText, "Search for modules... ");
    int row = 1;
    for (int address = kFirstModuleAddress; address <= kLastModuleAddress; ++address) {
        // The program is ending: the rest of the search is of no use to anyone.
        if (running_ != nullptr && !running_->isSet()) return;
        ModuleIdentity identity;
        if (access_.read_identity(address, identity) <= 0) {
            // Nothing has answered on this port yet: leave the bus to the manager.
            if (directory_.connected == 0) directory_.linkMode = kLinkManager;
            kit_.appendText(handles_.consoleText, numberText("%d ", address));
            continue;
        }
        access_.refresh_scales(address);
        directory_.linkMode = kLinkPolling;
        directory_.connected = 1;
        kit_.appendText(handles_.consoleText, numberText("*%d* ", address));
        directory_.moduleAddress[static_cast<std::size_t>(row)] = address;
        const auto& cells = handles_.moduleCells[static_cast<std::size_t>(row)];
        kit_.setText(cells[kAddressColumn], numberText("%d", address));
        kit_.setText(cells[kSerialColumn], identity.serial);
        if (freshness_ != nullptr) freshness_->rowFilled(row, address);
        ++row;
        if (kit_.getValue(handles_.singleCheck) == 1 || row > kModuleRows) break;
    }
    kit_.appendText(handles_.consoleText, "\r\n");

    for (; row <= kModuleRows; ++row) {
        directory_.moduleAddress[static_cast<std::size_t>(row)] = 0;
        for (int column = kMarkerColumn; column <= kLastTextColumn; ++column) {
            kit_.setText(handles_.moduleCells[static_cast<std::size_t>(row)]
                                             [static_cast<std::size_t>(column)],
                         kEmptyCellText);
        }
        if (freshness_ != nullptr) freshness_->rowEmptied(row);
    }

    const int first = directory_.moduleAddress[1];
    if (first != 0) {
        kit_.setText(handles_.vsetField, access_.read_vset(first));
        kit_.setText(handles_.vcmdField, access_.read_vcmd(first));
    } else {
        kit_.setText(handles_.vsetField, "");
        kit_.setText(handles_.vcmdField, "");
    }
}

void ModuleSearch::pollModule(int row) {
    if (row < 1 || row > kModuleRows) return;
    const int address = directory_.moduleAddress[static_cast<std::size_t>(row)];
    if (address == 0) return;

    const std::string vout = access_.read_vcathode(address);
    const std::string iout = access_.read_current(address);
    const std::string maxTemp = access_.read_temp(address);
    InputTexts inputs;
    access_.read_inputs(address, inputs);

    const auto& cells = handles_.moduleCells[static_cast<std::size_t>(row)];
    const std::string* texts[] = {&inputs[0], &inputs[1], &inputs[2], &vout, &iout, &maxTemp};
    bool gotReading = false;
    for (std::size_t k = 0; k < std::size(texts); ++k) {
        kit_.setText(cells[kFirstReadingColumn + k], *texts[k]);
        gotReading = gotReading || *texts[k] != kFailureText;
    }
    if (freshness_ != nullptr) freshness_->polled(row, address, gotReading);
    if (kit_.getValue(handles_.logCheck) == 1) {
        logReadings(address, inputs[0], inputs[1], inputs[2], vout, iout, maxTemp);
    }
}

void ModuleSearch::logReadings(int address, std::string_view vinA, std::string_view vinB,
                               std::string_view vinC, std::string_view vout, std::string_view iout,
                               std::string_view maxTemp) {
    const std::int64_t now = clock_ ? clock_() : static_cast<std::int64_t>(std::time(nullptr));
    // The whole line first: it goes to the file in one piece or not at all.
    std::string line = std::to_string(now) + ',' + std::to_string(address);
    for (const std::string_view reading : {vinA, vinB, vinC, vout, iout, maxTemp}) {
        line += ',';
        line += csvField(reading);
    }
    line += '\n';
    const std::string notice = log_.append(line);
    if (!notice.empty()) kit_.appendText(handles_.consoleText, notice);
}

}  // namespace qm4200
