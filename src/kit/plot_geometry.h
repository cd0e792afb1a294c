// Where the parts of a plot go, for a backend to paint: each point's pixel,
// the frame, the lines' area, the axis and legend texts, the grid, the pointer's
// label and the runs of joined points; and what those parts are painted in.
// Pure functions of the plot's data (kit.h's PlotData) and the sizes a backend
// measured, so every backend draws the same plot.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/grid_layout.h"
#include "kit/kit.h"

namespace qm4200::kit {

// A plot's ground and the frame around its lines.
inline constexpr Colour kPlotGround = kWhite;
inline constexpr Colour kPlotFrame = kButtonShadow;
// A plot's grid lines (a light grey), and its pointer label's ground (pale
// yellow, as a tip's) and frame.
inline constexpr Colour kPlotGrid = 0xE6E6E6;
inline constexpr Colour kPlotLabelGround = 0xE1FFFF;
inline constexpr Colour kPlotLabelFrame = 0x000000;
// How near the pointer must come to a point to be shown its text, in pixels.
inline constexpr int kPlotPointerReach = 12;

// Where a plot's point falls in an area of the given size, from its top-left
// corner: its time across the time axis's range, its value up the value
// axis's range. A point outside the ranges falls outside the area; an axis of
// no length puts every point at its start.
struct Pixel {
    int x = 0;
    int y = 0;
    bool operator==(const Pixel&) const = default;
};
Pixel plotPixel(const PlotData& plot, Size area, PlotPoint point);

// Where the parts of a plot of the given size go, from its top-left corner,
// for a backend to paint: the frame around the lines (the whole plot when it
// has no texts and no legend), the area inside it that the lines are drawn
// in, each text with the top-left corner it is drawn from, and the legend's
// swatches. The value texts take a column left of the frame as wide as the
// wider of them, the time texts a line under it, the legend a line over it.
struct PlotText {
    std::string text;
    int x = 0;
    int y = 0;
    bool operator==(const PlotText&) const = default;
};
struct PlotSwatch {
    Rect at;
    Colour colour = 0;
    bool operator==(const PlotSwatch&) const = default;
};
struct PlotLayout {
    Rect frame;
    Rect lines;
    std::vector<PlotText> texts;
    std::vector<PlotSwatch> swatches;
    // The grid: where each tick inside its axis's range draws its line
    // across the lines' area (x of a time tick's, y of a value tick's).
    std::vector<int> timeGrid;
    std::vector<int> valueGrid;
};
using TextWidth = std::function<int(std::string_view text)>;
PlotLayout plotLayout(const PlotData& plot, Size whole, int lineHeight, const TextWidth& width);

// The point nearest the pointer (both from the lines' area's corner) among
// the points with a text (PlotSeries::pointTexts), if one lies within reach
// pixels of it; the earlier series wins a tie.
struct PlotHover {
    std::size_t series = 0;
    std::size_t point = 0;
    Pixel at;
    bool operator==(const PlotHover&) const = default;
};
std::optional<PlotHover> plotHover(const PlotData& plot, Size area, Pixel pointer, int reach);
// Where the label of a point at `at` goes in a plot of size whole (both from
// the plot's corner): above it and to its right, moved left or below where
// it would leave the plot.
Rect plotLabelBox(Size whole, Pixel at, Size label);

// A series' points where they fall in the lines' area, in runs to be joined
// one by one: a gap ends a run. A run of one point gets a second point one
// pixel to its right, so that it shows as a dot.
std::vector<std::vector<Pixel>> plotRuns(const PlotData& plot, Size area, const PlotSeries& series);

}  // namespace qm4200::kit
