// The two building blocks of the buttons' handlers: the pressed look, and the
// posting of an action code on release.
#pragma once

#include <cstdint>

#include "core/shared_state.h"
#include "kit/kit.h"

namespace qm4200 {

// Sunken while the mouse button is down, raised again when it is released or
// the press ends elsewhere; other events are left alone.
void pressLook(kit::Kit& kit, kit::Handle button, int event);

// On release posts the action code (no address) and answers 1; otherwise 0.
int actionOnRelease(SharedState& state, int event, std::int32_t code);

}  // namespace qm4200
