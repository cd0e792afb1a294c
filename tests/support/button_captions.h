// The captions the program puts on buttons once the window is built, and the
// width a caption needs to show whole on a button: its width in the button's
// font, the bevel on both sides and the one pixel the pressed look shifts it
// by. Shared by the window tests of every backend.
#pragma once

#include <string>
#include <vector>

#include "bus/serial_port.h"
#include "ui/upgrade_panel.h"

namespace qm4200::testing {

// A raised or sunken bevel, on each side of a button.
inline constexpr int kBevelPixels = 2;

inline int widthShowingWhole(int captionWidth) {
    return captionWidth + 2 * kBevelPixels + 1;
}

// The port button's choices (device names of Linux and Windows, the demo bus,
// no port), the "file" button's package names cut or whole, and the "target"
// button's choice.
inline std::vector<std::string> captionsSetByTheProgram() {
    return {kNotConnectedText,
            "ttyUSB0",
            "ttyACM12",
            "rfcomm0",
            "COM12",
            "demo bus",
            fileCaption("abcdefghijk.zip"),
            fileCaption("abcdefghij.zip"),
            "target: p"};
}

}  // namespace qm4200::testing
