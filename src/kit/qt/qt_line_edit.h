// The Qt kit's single-line edit, as it makes one for an edit component.
#pragma once

#include "kit/qt/qt_kit.h"

class QLineEdit;

namespace qm4200::kit::qt {

// A single-line edit as the kit makes it, framed, read-only and aligned as its
// style says: what is typed in it passes to the tree, the kit's handler sees
// the mouse first.
QLineEdit* newLineEdit(QtKit& kit, Handle handle, const ComponentSettings& c, QWidget* parent);

}  // namespace qm4200::kit::qt
