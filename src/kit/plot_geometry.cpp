// The plot's geometry: points to pixels, the layout of its parts, the
// pointer's nearest point and its label, the runs of joined points.
#include "kit/plot_geometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qm4200::kit {

// Works on pixel positions 0 to width - 1 and 0 to height - 1, rounded to the nearest and not
// clamped. In an area 101 by 51 with time 0 to 10 and value 0 to 100, the point (5, 100) falls at
// x 50, y 0, and value 0 at y 50.
Pixel plotPixel(const PlotData& plot, Size area, PlotPoint point) {
    // The share of an axis's range a coordinate lies at, 0 at its start.
    const auto share = [](double at, double from, double to) {
        // Equal ends would divide by zero. An axis running backwards needs no case of its own,
        // since both differences change sign together.
        return to != from ? (at - from) / (to - from) : 0.0;
    };
    const double right = area.width - 1;
    const double bottom = area.height - 1;
    // Pixel rows grow downwards, so the value's share is taken off the bottom row.
    return {static_cast<int>(std::lround(share(point.time, plot.timeFrom, plot.timeTo) * right)),
            static_cast<int>(
                std::lround(bottom - share(point.value, plot.valueFrom, plot.valueTo) * bottom))};
}

PlotLayout plotLayout(const PlotData& plot, Size whole, int lineHeight, const TextWidth& width) {
    // Room between a text and the frame, and between legend entries.
    constexpr int kTextGap = 3;
    // Both ends count as inside, and an axis may run from high to low.
    const auto inRange = [](double at, double from, double to) {
        return at >= std::min(from, to) && at <= std::max(from, to);
    };
    const auto hasText = [](const PlotTick& tick) { return !tick.text.empty(); };
    const bool valueTexts = !plot.valueFromText.empty() || !plot.valueToText.empty() ||
                            std::any_of(plot.valueTicks.begin(), plot.valueTicks.end(), hasText);
    const bool timeTexts = !plot.timeFromText.empty() || !plot.timeToText.empty() ||
                           std::any_of(plot.timeTicks.begin(), plot.timeTicks.end(), hasText);
    int valueColumn = std::max(width(plot.valueFromText), width(plot.valueToText));
    for (const PlotTick& tick : plot.valueTicks) {
        if (inRange(tick.at, plot.valueFrom, plot.valueTo)) {
            valueColumn = std::max(valueColumn, width(tick.text));
        }
    }
    // With a widest text of 28 pixels the frame starts at x 31; without value texts it starts at
    // the plot's edge.
    const int left = valueTexts ? valueColumn + kTextGap : 0;
    const int top = plot.legend ? lineHeight : 0;
    const int bottom = timeTexts ? lineHeight : 0;

    PlotLayout laid;
    laid.frame = {left, top, std::max(0, whole.width - left),
                  std::max(0, whole.height - top - bottom)};
    // One pixel on each side is left to the frame's own line, so a frame 100 wide leaves 98 for
    // the lines.
    laid.lines = {laid.frame.x + 1, laid.frame.y + 1, std::max(0, laid.frame.width - 2),
                  std::max(0, laid.frame.height - 2)};
    const auto put = [&](const std::string& text, int x, int y) {
        if (!text.empty()) laid.texts.push_back({text, x, y});
    };
    const int frameBottom = laid.frame.y + laid.frame.height;
    const int frameRight = laid.frame.x + laid.frame.width;
    // The spans the texts under the frame take across, and those left of it
    // take up and down: a tick's text goes only where it keeps a gap from them.
    std::vector<std::pair<int, int>> across;
    std::vector<std::pair<int, int>> upDown;
    // Spans are half-open. With 0 to 20 taken, a text from 22 is refused and one from 23 fits.
    const auto clear = [](const std::vector<std::pair<int, int>>& taken, int from, int to) {
        return std::none_of(taken.begin(), taken.end(), [&](const std::pair<int, int>& span) {
            return from < span.second + kTextGap && span.first < to + kTextGap;
        });
    };
    // Sets the text flush right, a gap short of the frame, and records its span so that later
    // ticks keep off it.
    const auto putValue = [&](const std::string& text, int y) {
        if (text.empty()) return;
        put(text, left - kTextGap - width(text), y);
        upDown.emplace_back(y, y + lineHeight);
    };
    const auto putTime = [&](const std::string& text, int x) {
        if (text.empty()) return;
        put(text, x, frameBottom);
        across.emplace_back(x, x + width(text));
    };
    // The axis ends' texts go first and unchecked, so they win over tick texts. Among ticks, the
    // one listed earlier keeps its place.
    putValue(plot.valueToText, laid.frame.y);
    putValue(plot.valueFromText, frameBottom - lineHeight);
    putTime(plot.timeFromText, laid.frame.x);
    putTime(plot.timeToText, frameRight - width(plot.timeToText));

    const Size area{laid.lines.width, laid.lines.height};
    for (const PlotTick& tick : plot.timeTicks) {
        if (!inRange(tick.at, plot.timeFrom, plot.timeTo)) continue;
        // Only x is used here; the value merely completes the point. The lines' corner is added
        // because plotPixel counts from the area's own corner.
        const int x = laid.lines.x + plotPixel(plot, area, {tick.at, plot.valueFrom, false}).x;
        // Recorded before the text is tested, so a tick whose text finds no room still has its
        // grid line.
        laid.timeGrid.push_back(x);
        if (tick.text.empty()) continue;
        const int textWidth = width(tick.text);
        const int from = x - textWidth / 2;
        // A time text may reach left of the frame, under the value column, but not past the plot's
        // edges.
        if (from < 0 || from + textWidth > whole.width) continue;
        if (clear(across, from, from + textWidth)) putTime(tick.text, from);
    }
    for (const PlotTick& tick : plot.valueTicks) {
        if (!inRange(tick.at, plot.valueFrom, plot.valueTo)) continue;
        const int y = laid.lines.y + plotPixel(plot, area, {plot.timeFrom, tick.at, false}).y;
        laid.valueGrid.push_back(y);
        if (tick.text.empty()) continue;
        const int from = y - lineHeight / 2;
        // Keeps a value text out of the legend's line above and the time texts' line below.
        if (from < laid.frame.y || from + lineHeight > frameBottom) continue;
        if (clear(upDown, from, from + lineHeight)) putValue(tick.text, from);
    }
    if (plot.legend) {
        // With a line height of 13 and no value column, the first swatch is 6 pixels square at x
        // 0, y 3 and its name starts at x 9; after a name 35 wide the next swatch starts at x 50.
        // Entries do not wrap.
        const int side = std::max(1, lineHeight / 2);
        int x = left;
        for (const PlotSeries& series : plot.series) {
            laid.swatches.push_back({{x, (lineHeight - side) / 2, side, side}, series.colour});
            x += side + kTextGap;
            put(series.name, x, 0);
            x += width(series.name) + 2 * kTextGap;
        }
    }
    return laid;
}

std::optional<PlotHover> plotHover(const PlotData& plot, Size area, Pixel pointer, int reach) {
    std::optional<PlotHover> nearest;
    // Distances stay squared, which needs no root, and in long long, so that large offsets do not
    // overflow. A reach of 12 gives 144: offsets 7 and 9 (130) are near enough, 9 and 9 (162) are
    // not.
    long long best = static_cast<long long>(reach) * reach;
    for (std::size_t s = 0; s < plot.series.size(); ++s) {
        const PlotSeries& series = plot.series[s];
        // The two lists may differ in length; a point without an entry in pointTexts is passed
        // over.
        const std::size_t count = std::min(series.points.size(), series.pointTexts.size());
        for (std::size_t k = 0; k < count; ++k) {
            if (series.points[k].gap || series.pointTexts[k].empty()) continue;
            const Pixel at = plotPixel(plot, area, series.points[k]);
            if (at.x < 0 || at.y < 0 || at.x >= area.width || at.y >= area.height) continue;
            const long long dx = at.x - pointer.x;
            const long long dy = at.y - pointer.y;
            const long long distance = dx * dx + dy * dy;
            // A point exactly at reach is accepted while none is found; after that an equal
            // distance loses, so the earlier point stays, within a series too.
            if (distance > best || (nearest && distance == best)) continue;
            best = distance;
            nearest = PlotHover{s, k, at};
        }
    }
    return nearest;
}

Rect plotLabelBox(Size whole, Pixel at, Size label) {
    // Clear of the point by a few pixels, so the line under it stays in view.
    constexpr int kClear = 6;
    int x = at.x + kClear;
    // In a plot 200 wide, a label 40 wide for a point at x 180 would end at 226, so it starts at
    // 134 instead.
    if (x + label.width > whole.width) x = at.x - kClear - label.width;
    int y = at.y - kClear - label.height;
    if (y < 0) y = at.y + kClear;
    // The outer max has the last word: a label larger than the plot starts at 0 and overruns the
    // far edge.
    x = std::max(0, std::min(x, whole.width - label.width));
    y = std::max(0, std::min(y, whole.height - label.height));
    return {x, y, label.width, label.height};
}

std::vector<std::vector<Pixel>> plotRuns(const PlotData& plot, Size area,
                                         const PlotSeries& series) {
    std::vector<std::vector<Pixel>> runs;
    bool open = false;
    for (const PlotPoint& point : series.points) {
        if (point.gap) {
            open = false;
            continue;
        }
        // A run is begun only when a point arrives, so leading, trailing or repeated gaps leave no
        // empty runs, and front() below always has a point.
        if (!open) runs.emplace_back();
        open = true;
        runs.back().push_back(plotPixel(plot, area, point));
    }
    for (auto& run : runs) {
        if (run.size() == 1) run.push_back({run.front().x + 1, run.front().y});
    }
    return runs;
}

}  // namespace qm4200::kit
