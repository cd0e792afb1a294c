// The trends as the "Trends" tab plots them: one plot per quantity over the
// last hour, a line per table module in its row's colour named by its
// address, gaps where it gave no reading, the value axis spanning what that
// plot's lines show, the time axis from "-60 min" to "now" with a mark at
// every whole ten minutes of the local clock, and for each point the text the
// plot shows while the pointer is on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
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

// How far the local clock is ahead of UTC at an instant (seconds since
// 1970-01-01 00:00 UTC), in seconds.
using UtcOffset = std::function<std::int64_t(std::int64_t utcSeconds)>;
// The machine's time zone, summer time included.
std::int64_t localUtcOffset(std::int64_t utcSeconds);

// The time axis's marks over the hour up to now: one at every instant whose
// local time is a whole ten minutes, at its minutes before now, with its
// local time as "HH:MM".
std::vector<kit::PlotTick> trendTimeTicks(std::int64_t now, const UtcOffset& offset);

// The value axis around readings from low to high: a twentieth of their
// span over and under them, widened (about their middle) to the quantity's
// least span, which is what a flat line or a single reading gets; kept at or
// above 0 when the readings are. Its ends rounded outwards to the decimals
// their texts show; marks at round steps (about five to the span) between them.
struct TrendValueAxis {
    double from = 0;
    double to = 1;
    std::string fromText;
    std::string toText;
    std::vector<kit::PlotTick> ticks;
};
TrendValueAxis trendValueAxis(TrendQuantity quantity, double low, double high);

// What a point shows under the pointer: "<address>: <value> <unit> at HH:MM:SS",
// the value with the table's three decimals, the time the local clock's.
std::string trendPointText(int address, TrendQuantity quantity, double value, std::int64_t at,
                           const UtcOffset& offset);

// The plot of a quantity at now (seconds since 1970-01-01 00:00 UTC); times
// are in minutes before now. A run of gaps is one gap point, and the gaps
// before a line's first value are left out.
kit::PlotData trendPlot(const std::vector<TrendLine>& lines, TrendQuantity quantity,
                        std::int64_t now, const UtcOffset& offset = localUtcOffset);

}  // namespace qm4200
