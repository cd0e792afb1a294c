// The trends as the "Trends" tab plots them: one plot per quantity over the
// last hour, a line per table module in its row's colour named by its
// address, gaps where it gave no reading, the value axis spanning what the
// lines show, the time axis from "-60 min" to "now".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kit/kit.h"
#include "rectifier/reading_trends.h"

namespace qm4200 {

constexpr std::string_view kTrendTimeFromText = "-60 min";
constexpr std::string_view kTrendTimeToText = "now";

// The caption over a quantity's plot, naming it and its unit.
std::string_view trendCaption(TrendQuantity quantity);

// One module's line: its address (its legend's name), its colour and its ring.
struct TrendLine {
    int address = 0;
    kit::Colour colour = 0;
    const TrendRing* ring = nullptr;
};

// The plot of a quantity at now (seconds since 1970-01-01 00:00 UTC); times
// are in minutes before now. A run of gaps is one gap point, and the gaps
// before a line's first value are left out.
kit::PlotData trendPlot(const std::vector<TrendLine>& lines, TrendQuantity quantity,
                        std::int64_t now);

}  // namespace qm4200
