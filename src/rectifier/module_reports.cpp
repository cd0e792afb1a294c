// The details and status reports of one module, appended to the console line by
// line as the transactions that provide them complete.
#include "rectifier/module_reports.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace qm4200 {

const std::array<const char*, 16> rectStatusBits = {
    "orFetFail",  "acInFail",       "r2",    "thermFail",  "rectFail", "r5",    "lShareImb",
    "loadshring", "manualShutdown", "stdby", "hvShutdown", "ON",       "ready", "newID",
    "r14",        "currentLimit",
};

ModuleReports::ModuleReports(RectifierAccess& access, kit::Kit& kit, const ScreenHandles& handles)
    : access_(access), kit_(kit), handles_(handles) {}

void ModuleReports::detail_line(std::string_view label, std::string_view value) {
    std::string line = "\t";
    line.append(label);
    line += '\t';
    line.append(value);
    line += "\r\n";
    kit_.appendText(handles_.consoleText, line);
}

void ModuleReports::report_details(int address) {
    char heading[32];
    std::snprintf(heading, sizeof heading, "%d details:\r\n", address);
    kit_.appendText(handles_.consoleText, heading);

    ModuleIdentity identity;
    if (access_.read_identity(address, identity) == 0) {
        kit_.appendText(handles_.consoleText, "\tno data available\r\n");
        return;
    }
    detail_line("serial", identity.serial);
    detail_line("group", identity.group);
    detail_line("part", identity.part);
    detail_line("cc", identity.cc);
    detail_line("series", identity.series);
    detail_line("clei", identity.clei);
    detail_line("dc-swv", identity.dcSwv);
    detail_line("pfc-swv", identity.pfcSwv);

    InputTexts inputs;
    access_.read_inputs(address, inputs);
    const auto triple = [](const std::string& a, const std::string& b, const std::string& c) {
        return a + " / " + b + " / " + c;
    };
    detail_line("vin", triple(inputs[0], inputs[1], inputs[2]));
    detail_line("iin", triple(inputs[3], inputs[4], inputs[5]));

    detail_line("power", access_.read_power(address));
    detail_line("vcathode", access_.read_vcathode(address));
    detail_line("vanode", access_.read_vanode(address));
    detail_line("current", access_.read_current(address));
    detail_line("temp", access_.read_temp(address));
    detail_line("vbus+", access_.read_vbus_plus(address));
    detail_line("vbus-", access_.read_vbus_minus(address));
}

void ModuleReports::report_rect_status(int address) {
    const int status = access_.read_rectStatus(address);
    char head[48];
    // A failed read (-1) shows as FFFFFFFF.
    std::snprintf(head, sizeof head, "%d rectStatus: (0x%X) ", address,
                  static_cast<unsigned>(static_cast<std::uint32_t>(status)));
    std::string line = head;
    if (status != -1) {
        for (std::size_t bit = 0; bit < rectStatusBits.size(); ++bit) {
            if (status & (1 << bit)) {
                line += rectStatusBits[bit];
                line += ' ';
            }
        }
    }
    line += "\r\n";
    kit_.appendText(handles_.consoleText, line);
}

}  // namespace qm4200
