// The details and status reports of one module: the transactions in the order
// the report lists what they read, each part told as soon as it is read.
#include "rectifier/module_reports.h"

namespace qm4200 {

// Only references are kept, so access and listener must outlive this object.
ModuleReports::ModuleReports(RectifierAccess& access, ModuleListener& listener)
    : access_(access), listener_(listener) {}

// One local object is filled step by step and passed at every step, so a listener must copy what
// it wants to keep.
bool ModuleReports::report_details(int address) {
    ModuleDetails details;
    details.address = address;
    listener_.detailsRead(details, DetailsPart::Heading);
    details.identity = access_.read_identity(address);
    listener_.detailsRead(details, DetailsPart::Identity);
    // The Identity part has already been told, without a value, which is how the listener learns
    // that nothing follows.
    if (!details.identity) return false;

    // From here on a failed read does not end the report; the inputs are then told as unread.
    details.inputs = access_.read_inputs(address).value_or(unreadInputs());
    listener_.detailsRead(details, DetailsPart::Inputs);
    const auto readPart = [&](Reading ModuleDetails::*field, Reading reading, DetailsPart part) {
        details.*field = reading;
        listener_.detailsRead(details, part);
    };
    // Each read is an argument, so it finishes before its part is stored and told.
    readPart(&ModuleDetails::power, access_.read_power(address), DetailsPart::Power);
    readPart(&ModuleDetails::vcathode, access_.read_vcathode(address), DetailsPart::Vcathode);
    readPart(&ModuleDetails::vanode, access_.read_vanode(address), DetailsPart::Vanode);
    readPart(&ModuleDetails::current, access_.read_current(address), DetailsPart::Current);
    readPart(&ModuleDetails::temp, access_.read_temp(address), DetailsPart::Temp);
    readPart(&ModuleDetails::vbusPlus, access_.read_vbus_plus(address), DetailsPart::VbusPlus);
    readPart(&ModuleDetails::vbusMinus, access_.read_vbus_minus(address), DetailsPart::VbusMinus);
    return true;
}

bool ModuleReports::report_rect_status(int address) {
    const std::optional<int> status = access_.read_rectStatus(address);
    StatusReport report{address, std::nullopt};
    // A word of 0 still counts as read and returns true; a failed read is reported too, with no
    // word.
    if (status) report.word = static_cast<std::uint16_t>(*status);
    listener_.statusReported(report);
    return report.word.has_value();
}

}  // namespace qm4200
