// The colour mapping every backend draws with: a kit colour (0x00BBGGRR, or
// 0x80000000 + n for system colour n) to red, green and blue.
#pragma once

#include <array>
#include <cstdint>

#include "kit/kit.h"

namespace qm4200::kit {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};

// The system colours 0..30 as the window system shows them by default
// (15 the face of buttons, 16 their shadow).
inline constexpr std::array<Rgb, 31> kSystemColours = {{
    {200, 200, 200},  // 0 scroll bar
    {0, 0, 0},        // 1 desktop
    {153, 180, 209},  // 2 active caption
    {191, 205, 219},  // 3 inactive caption
    {240, 240, 240},  // 4 menu
    {255, 255, 255},  // 5 window
    {100, 100, 100},  // 6 window frame
    {0, 0, 0},        // 7 menu text
    {0, 0, 0},        // 8 window text
    {0, 0, 0},        // 9 caption text
    {180, 180, 180},  // 10 active border
    {244, 247, 252},  // 11 inactive border
    {171, 171, 171},  // 12 application workspace
    {0, 120, 215},    // 13 highlight
    {255, 255, 255},  // 14 highlighted text
    {240, 240, 240},  // 15 button face
    {160, 160, 160},  // 16 button shadow
    {109, 109, 109},  // 17 grey text
    {0, 0, 0},        // 18 button text
    {0, 0, 0},        // 19 inactive caption text
    {255, 255, 255},  // 20 button highlight
    {105, 105, 105},  // 21 dark shadow
    {227, 227, 227},  // 22 light
    {0, 0, 0},        // 23 tooltip text
    {255, 255, 225},  // 24 tooltip background
    {0, 0, 0},        // 25 (none)
    {0, 102, 204},    // 26 hot-tracked item
    {185, 209, 234},  // 27 active caption gradient
    {215, 228, 242},  // 28 inactive caption gradient
    {51, 153, 255},   // 29 menu highlight
    {240, 240, 240},  // 30 menu bar
}};

constexpr bool isSystemColour(Colour colour) {
    return (colour & kSystemColour) != 0;
}

// A system colour beyond the table is black, as the window system gives it.
constexpr Rgb toRgb(Colour colour) {
    if (isSystemColour(colour)) {
        const Colour n = colour & ~kSystemColour;
        return n < kSystemColours.size() ? kSystemColours[n] : Rgb{};
    }
    return {static_cast<std::uint8_t>(colour & 0xFF), static_cast<std::uint8_t>(colour >> 8 & 0xFF),
            static_cast<std::uint8_t>(colour >> 16 & 0xFF)};
}

}  // namespace qm4200::kit
