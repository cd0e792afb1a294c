// The console lines about a port the watch finds lost and back again.
#pragma once

#include <string>
#include <string_view>

#include "bus/port_watch.h"

namespace qm4200 {

// "Comport PATH lost; it is opened again when it comes back\r\n"
std::string portLostText(std::string_view path);
// "Comport PATH is back\r\n"
std::string portBackText(std::string_view path);
// The line for what the watch told.
std::string portNoticeText(const PortNotice& notice);

}  // namespace qm4200
