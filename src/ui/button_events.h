// The pressed look every button's handler gives.
#pragma once

#include "kit/kit.h"

namespace qm4200 {

// Sunken while the mouse button is down, raised again when it is released or
// the press ends elsewhere; other events are left alone.
void pressLook(kit::Kit& kit, kit::Handle button, int event);

}  // namespace qm4200
