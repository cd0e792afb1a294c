// The lost port's lines, made from what the port watch tells.
#include "present/port_notices.h"

namespace qm4200 {

std::string portLostText(std::string_view path) {
    return "Comport " + std::string(path) + " lost; it is opened again when it comes back\r\n";
}

std::string portBackText(std::string_view path) {
    return "Comport " + std::string(path) + " is back\r\n";
}

std::string portNoticeText(const PortNotice& notice) {
    return notice.condition == PortCondition::Lost ? portLostText(notice.path)
                                                   : portBackText(notice.path);
}

}  // namespace qm4200
