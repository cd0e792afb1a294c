// The components the worker uses, created without a window: the console, the
// modules table's cells, the setpoint fields, the two check boxes and the
// upgrade panel's module field, with their starting texts. The command-line
// tool runs on these.
#pragma once

#include "kit/kit.h"
#include "kit/screen_handles.h"

namespace qm4200 {

ScreenHandles buildHeadlessScreen(kit::Kit& kit);

}  // namespace qm4200
