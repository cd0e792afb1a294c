// The Qt kit's early start on the desktop's session bus.
#pragma once

#include <thread>

namespace qm4200::kit::qt {

// Starts connecting to the session bus on a thread of its own. Qt takes the
// first thread that asks it which thread it is on for the program's main
// thread, so this one asks first.
std::thread connectToSessionBus();

}  // namespace qm4200::kit::qt
