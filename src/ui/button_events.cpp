// The pressed look.
#include "ui/button_events.h"

namespace qm4200 {

// Switches the button's border on a press, release or cancelled press, and redraws only then,
// since other events return before the redraw.
void pressLook(kit::Kit& kit, kit::Handle button, int event) {
    if (event == kit::kLeftButtonDown) {
        kit.setBorder(button, kit::Border::Sunken);
    } else if (event == kit::kLeftButtonUp || event == kit::kPressCancelled) {
        kit.setBorder(button, kit::Border::Raised);
    } else {
        return;
    }
    kit.redraw(button);
}

}  // namespace qm4200
