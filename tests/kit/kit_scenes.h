// Small windows the backends' own tests build alike, so that each backend
// shows the same scene its own way: a ring of controls for Tab to go round,
// and a plot of two crossing lines with the pixels they must colour.
#pragma once

#include <vector>

#include "kit/colours.h"
#include "kit/component_tree.h"
#include "kit/kit.h"

namespace qm4200::kit::scenes {

// Check boxes and text fields in a panel, in a hidden frame and in the
// window itself, with a painted button among them; laid out and shown. Tab
// goes from each control of the ring given back to the next, the last being
// the first again.
inline std::vector<Handle> buildTabRing(Kit& kit, Handle window) {
    const Handle settings = kit.create(window, Kind::Panel, "Settings", 0, 0);
    const Handle single = kit.create(settings, Kind::CheckButton, "Single", 0, 0);
    kit.create(settings, Kind::Button, "Search", 1, 0);
    const Handle vset = kit.create(settings, Kind::Edit, "", 2, 0, kBorder);
    const Handle row = kit.create(window, Kind::HiddenFrame, "", 0, 1);
    const Handle log = kit.create(row, Kind::CheckButton, "Log", 0, 0);
    const Handle console =
        kit.create(window, Kind::Edit, "", 0, 2, kMultiLine | kReadOnly | kVerticalScroll);
    kit.layout(window);
    kit.show(window);
    return {single, vset, log, console, single};
}

// A plot of 103 x 53 pixels, 101 x 51 for its lines inside the frame, for
// times 0 to 10 and values 0 to 50, showing a red line across at 25 and a
// green one up at 5; laid out.
inline Handle buildCrossingPlot(Kit& kit, Handle window) {
    const Handle plot = kit.create(window, Kind::Plot, "readings", 0, 0);
    kit.setSize(plot, 103, 53);
    kit.layout(window);
    PlotData readings;
    readings.timeTo = 10;
    readings.valueTo = 50;
    readings.series.push_back({"across", 0x0000FF, {{0, 25}, {10, 25}}});
    readings.series.push_back({"up", 0x00C000, {{5, 0}, {5, 50}}});
    kit.setPlot(plot, readings);
    return plot;
}

// A pixel of the crossing plot, from its top-left corner, and its colour.
struct PlotPixel {
    int x = 0;
    int y = 0;
    Rgb colour;
    const char* what = "";
};

inline std::vector<PlotPixel> crossingPlotPixels() {
    return {{1 + 20, 1 + 25, {255, 0, 0}, "the line across"},
            {1 + 50, 1 + 10, {0, 192, 0}, "the line up"},
            {1 + 20, 1 + 10, {255, 255, 255}, "the ground"},
            {0, 30, toRgb(kPlotFrame), "the frame"}};
}

}  // namespace qm4200::kit::scenes
