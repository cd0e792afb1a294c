// Small windows the backends' own tests build alike, so that each backend
// shows the same scene its own way: a ring of controls for Tab to go round,
// a plot of two crossing lines with the pixels they must colour, and a plot
// with its texts, its legend and a gap in its line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kit/colours.h"
#include "kit/component_tree.h"
#include "kit/kit.h"
#include "kit/plot_geometry.h"

namespace qm4200::kit::scenes {

// Check boxes and text fields in a panel, in a hidden frame and in the
// window itself, with a painted button among them and a read-only line of
// text (a reading, which Tab passes by); laid out and shown. Tab goes from
// each control of the ring given back to the next, the last being the first
// again.
inline std::vector<Handle> buildTabRing(Kit& kit, Handle window) {
    const Handle settings = kit.create(window, Kind::Panel, "Settings", 0, 0);
    const Handle single = kit.create(settings, Kind::CheckButton, "Single", 0, 0);
    const Handle search = kit.create(settings, Kind::Button, "Search", 1, 0);
    const Handle vset = kit.create(settings, Kind::Edit, "", 2, 0, kBorder);
    const Handle row = kit.create(window, Kind::HiddenFrame, "", 0, 1);
    const Handle log = kit.create(row, Kind::CheckButton, "Log", 0, 0);
    kit.setText(kit.create(row, Kind::Edit, "", 1, 0, kReadOnly), "idle");
    const Handle console =
        kit.create(window, Kind::Edit, "", 0, 2, kMultiLine | kReadOnly | kVerticalScroll);
    kit.layout(window);
    kit.show(window);
    return {single, search, vset, log, console, single};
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

// A plot of 203 x 103 pixels for times 0 to 10 and values 0 to 50 with the
// texts of both axes and a legend, showing one red line across at 25 with a
// gap at time 5; laid out.
constexpr int kReadablePlotWidth = 203;
constexpr int kReadablePlotHeight = 103;
constexpr Rgb kReadableLine{255, 0, 0};

inline Handle buildReadablePlot(Kit& kit, Handle window) {
    const Handle plot = kit.create(window, Kind::Plot, "readings", 0, 0);
    kit.setSize(plot, kReadablePlotWidth, kReadablePlotHeight);
    kit.layout(window);
    PlotData readings;
    readings.timeTo = 10;
    readings.valueTo = 50;
    readings.series.push_back(
        {"12", 0x0000FF, {{0, 25}, {4, 25}, {5, 0, true}, {6, 25}, {10, 25}}});
    readings.valueFromText = "0";
    readings.valueToText = "50";
    readings.timeFromText = "-10";
    readings.timeToText = "now";
    readings.legend = true;
    kit.setPlot(plot, readings);
    return plot;
}

// What a reader needs to see in the readable plot as painted, whatever the
// font (pixel(x, y) gives a pixel's colour): the line broken once at its gap,
// the legend's swatch over it, texts left of and under the frame, and the
// frame moved in from the plot's left edge to make room for them. Gives what
// is missing, nothing when all is there.
inline std::vector<std::string> readablePlotFaults(const std::function<Rgb(int, int)>& pixel) {
    const auto dark = [](Rgb c) { return c.red < 128 && c.green < 128 && c.blue < 128; };
    // The row with the most red pixels is the line's.
    int lineRow = -1;
    int most = 0;
    for (int y = 0; y < kReadablePlotHeight; ++y) {
        int red = 0;
        for (int x = 0; x < kReadablePlotWidth; ++x) red += pixel(x, y) == kReadableLine;
        if (red > most) {
            most = red;
            lineRow = y;
        }
    }
    std::vector<std::string> faults;
    if (lineRow < 0) return {"no red line"};
    int runs = 0;
    for (int x = 0; x < kReadablePlotWidth; ++x) {
        const bool red = pixel(x, lineRow) == kReadableLine;
        if (red && (x == 0 || pixel(x - 1, lineRow) != kReadableLine)) ++runs;
    }
    if (runs != 2) faults.push_back("the line is not in two parts around its gap");
    bool swatch = false;
    for (int y = 0; y < lineRow - 2 && y < kReadablePlotHeight / 3; ++y) {
        for (int x = 0; x < kReadablePlotWidth; ++x)
            swatch = swatch || pixel(x, y) == kReadableLine;
    }
    if (!swatch) faults.push_back("no swatch of the line's colour over it");
    bool leftText = false;
    for (int y = 0; y < kReadablePlotHeight; ++y) {
        for (int x = 0; x < 8; ++x) leftText = leftText || dark(pixel(x, y));
    }
    if (!leftText) faults.push_back("no value text at the left");
    bool underText = false;
    for (int y = kReadablePlotHeight - 6; y < kReadablePlotHeight; ++y) {
        for (int x = kReadablePlotWidth - 20; x < kReadablePlotWidth; ++x) {
            underText = underText || dark(pixel(x, y));
        }
    }
    if (!underText) faults.push_back("no time text under the right end");
    if (pixel(0, kReadablePlotHeight / 2) == toRgb(kPlotFrame)) {
        faults.push_back("the frame still at the plot's left edge");
    }
    return faults;
}

}  // namespace qm4200::kit::scenes
