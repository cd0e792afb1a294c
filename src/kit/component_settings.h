// What every backend keeps of a component: where it sits, the settings the
// window code gave it, what it shows and where the last layout put it. The
// backend adds only the native widget it draws with.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "kit/grid_layout.h"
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
    // A check box's tick (0 or 1), a progress bar's percentage (0 to 100),
    // or any number the program keeps with another kind.
    int value = 0;
    Handler handler;
    // 0 or more: it gives way down to this height (Kit::setGivesWay).
    int leastHeight = -1;
    // What a screen reader names it by, and the tip shown over it.
    std::string helpName;
    std::string helpTip;
    std::vector<Handle> children;

    // A caption (a button's starts as its name), a container's name (a
    // window's title), or a text field's text exactly as set, appended or
    // typed, with the line ends it came with.
    std::string text;
    // Where the text the last append added starts in a multi-line field's
    // text; 0 when the whole text is new (lines were cut from its top).
    std::size_t appendedFrom = 0;
    bool visible = true;
    // What a plot shows.
    PlotData plot;
    // Where the last layout put it: in its parent (from the parent's outer
    // corner) and in its top-level window's content.
    Rect placed;
    Rect inWindow;
    // The size its content is laid out in (a container that gives way:
    // taller than placed while it scrolls, Placement::content).
    Size content;
    bool scrolls = false;
};

}  // namespace qm4200::kit
