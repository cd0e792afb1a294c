// The trends' plots: lines, axis ranges and their texts.
#include "present/trend_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace qm4200 {
namespace {

constexpr double kSecondsPerMinute = 60;

// The decimals a value axis's texts need to tell its ends apart.
int decimalsFor(double span) {
    if (span >= 10) return 0;
    if (span >= 1) return 1;
    return 2;
}

std::string fixedText(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Spans from..to with a little room over and under, rounded outwards to the
// decimals of its texts; a flat line gets room of its own.
void setValueAxis(kit::PlotData& plot, double low, double high) {
    const double room = high > low ? (high - low) * 0.1 : std::max(1.0, std::fabs(high) * 0.05);
    low -= room;
    high += room;
    const int decimals = decimalsFor(high - low);
    // Rounded in steps of the last decimal shown; the nudge keeps a value
    // that is a whole step in decimal from going a step further.
    constexpr double kNudge = 1e-9;
    const double steps = std::pow(10.0, decimals);
    plot.valueFrom = std::floor(low * steps + kNudge) / steps;
    plot.valueTo = std::ceil(high * steps - kNudge) / steps;
    plot.valueFromText = fixedText(plot.valueFrom, decimals);
    plot.valueToText = fixedText(plot.valueTo, decimals);
}

}  // namespace

std::string_view trendCaption(TrendQuantity quantity) {
    switch (quantity) {
        case TrendQuantity::Vout:
            return "Vout (V)";
        case TrendQuantity::Iout:
            return "Iout (A)";
        case TrendQuantity::MaxTemp:
            return "MaxTemp (deg C)";
    }
    return "";
}

kit::PlotData trendPlot(const std::vector<TrendLine>& lines, TrendQuantity quantity,
                        std::int64_t now) {
    kit::PlotData plot;
    plot.timeFrom = -static_cast<double>(kTrendSpanSeconds) / kSecondsPerMinute;
    plot.timeTo = 0;
    plot.timeFromText = kTrendTimeFromText;
    plot.timeToText = kTrendTimeToText;
    plot.legend = true;
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const TrendLine& line : lines) {
        kit::PlotSeries series{std::to_string(line.address), line.colour, {}};
        if (line.ring != nullptr) {
            for (const TrendPoint& point : line.ring->points(quantity, now)) {
                const double minutes = static_cast<double>(point.at - now) / kSecondsPerMinute;
                if (!point.value) {
                    if (!series.points.empty() && !series.points.back().gap) {
                        series.points.push_back({minutes, 0, true});
                    }
                    continue;
                }
                series.points.push_back({minutes, *point.value, false});
                low = std::min(low, *point.value);
                high = std::max(high, *point.value);
            }
        }
        if (!series.points.empty() && series.points.back().gap) series.points.pop_back();
        plot.series.push_back(std::move(series));
    }
    if (low <= high) setValueAxis(plot, low, high);
    return plot;
}

}  // namespace qm4200
