// What every backend keeps of a component: where it sits and the settings the
// window code gave it. A backend adds what it draws with.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "kit/kit.h"

namespace qm4200::kit {

struct ComponentSettings {
    Handle parent = kNone;
    Kind kind = Kind::Panel;
    std::string name;
    int column = 0;
    int row = 0;
    unsigned style = 0;
    int width = kKindDefault;
    int height = kKindDefault;
    Align align = Align::Centre;
    VAlign valign = VAlign::Centre;
    // Left, top, right, bottom; -1 until set: the kind's own margins.
    std::array<int, 4> margins{-1, -1, -1, -1};
    Colour colour = kInheritColour;
    Border border = Border::Raised;
    FontOption font = FontOption::Inherit;
    int value = 0;
    Handler handler;
    std::vector<Handle> children;
};

}  // namespace qm4200::kit
