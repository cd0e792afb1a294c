// The trends' plots: lines, axis ranges, their marks and texts.
#include "present/trend_plot.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>

#include "core/number_text.h"

namespace qm4200 {
namespace {

constexpr double kSecondsPerMinute = 60;
constexpr std::int64_t kSecondsPerDay = 86400;
// The time axis's marks: every whole ten minutes.
constexpr std::int64_t kTimeTickSeconds = 600;
// The room over and under a plot's readings, as a share of their span.
constexpr double kValueMargin = 0.05;
// About this many steps between a value axis's marks.
constexpr double kValueSteps = 5;
// The table's decimals for the three quantities.
constexpr int kPointDecimals = 3;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

std::int64_t floorMod(std::int64_t a, std::int64_t b) {
    return a - floorDiv(a, b) * b;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = floorDiv(year, 400);
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

std::string twoDigits(std::int64_t value) {
    return std::string(1, static_cast<char>('0' + value / 10)) +
           static_cast<char>('0' + value % 10);
}

// "HH:MM", or "HH:MM:SS", of a local time in seconds since 1970 read as UTC.
std::string clockText(std::int64_t local, bool seconds) {
    const std::int64_t ofDay = floorMod(local, kSecondsPerDay);
    std::string text = twoDigits(ofDay / 3600) + ':' + twoDigits(ofDay / 60 % 60);
    if (seconds) text += ':' + twoDigits(ofDay % 60);
    return text;
}

// The decimals a value axis's texts need to tell its ends apart.
int decimalsFor(double span) {
    if (span >= 10) return 0;
    if (span >= 1) return 1;
    return 2;
}

// The least span of a plot's value axis: a flat line sits in its middle.
double leastSpan(TrendQuantity quantity) {
    switch (quantity) {
        case TrendQuantity::Vout:
            return 1.0;
        case TrendQuantity::Iout:
            return 1.0;
        case TrendQuantity::MaxTemp:
            return 2.0;
    }
    return 1.0;
}

std::string_view unitText(TrendQuantity quantity) {
    switch (quantity) {
        case TrendQuantity::Vout:
            return "V";
        case TrendQuantity::Iout:
            return "A";
        case TrendQuantity::MaxTemp:
            return "deg C";
    }
    return "";
}

// The round step (1, 2 or 5 times a power of ten) nearest raw, by ratio.
double roundStep(double raw) {
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double scaled = raw / magnitude;
    if (scaled < std::sqrt(2.0)) return magnitude;
    if (scaled < std::sqrt(10.0)) return 2 * magnitude;
    if (scaled < std::sqrt(50.0)) return 5 * magnitude;
    return 10 * magnitude;
}

}  // namespace

std::int64_t localUtcOffset(std::int64_t utcSeconds) {
    const auto time = static_cast<std::time_t>(utcSeconds);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &time) != 0) return 0;
#else
    if (localtime_r(&time, &local) == nullptr) return 0;
#endif
    // The local calendar time read as if it were UTC, less the instant.
    const std::int64_t days =
        daysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                      static_cast<unsigned>(local.tm_mday));
    return days * kSecondsPerDay + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec -
           utcSeconds;
}

std::vector<kit::PlotTick> trendTimeTicks(std::int64_t now, const UtcOffset& offset) {
    std::vector<kit::PlotTick> ticks;
    // Every time zone is a whole number of minutes from UTC, so its whole ten
    // minutes fall on whole UTC minutes.
    for (std::int64_t at = -floorDiv(-(now - kTrendSpanSeconds), 60) * 60; at <= now; at += 60) {
        const std::int64_t local = at + offset(at);
        if (floorMod(local, kTimeTickSeconds) != 0) continue;
        ticks.push_back(
            {static_cast<double>(at - now) / kSecondsPerMinute, clockText(local, false)});
    }
    return ticks;
}

TrendValueAxis trendValueAxis(TrendQuantity quantity, double low, double high) {
    const double margin = (high - low) * kValueMargin;
    double from = low - margin;
    double to = high + margin;
    const double least = leastSpan(quantity);
    if (to - from < least) {
        const double middle = (low + high) / 2;
        from = middle - least / 2;
        to = middle + least / 2;
    }
    if (low >= 0 && from < 0) {
        from = 0;
        to = std::max(to, least);
    }
    TrendValueAxis axis;
    const int decimals = decimalsFor(to - from);
    // Rounded in steps of the last decimal shown; the nudge keeps a value
    // that is a whole step in decimal from going a step further.
    constexpr double kNudge = 1e-9;
    const double steps = std::pow(10.0, decimals);
    axis.from = std::floor(from * steps + kNudge) / steps;
    axis.to = std::ceil(to * steps - kNudge) / steps;
    axis.fromText = fixedText(axis.from, decimals);
    axis.toText = fixedText(axis.to, decimals);

    const double step = roundStep((axis.to - axis.from) / kValueSteps);
    const int stepDecimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + kNudge)));
    const auto first = static_cast<std::int64_t>(std::floor(axis.from / step + kNudge)) + 1;
    const auto last = static_cast<std::int64_t>(std::ceil(axis.to / step - kNudge)) - 1;
    for (std::int64_t k = first; k <= last; ++k) {
        const double at = static_cast<double>(k) * step;
        axis.ticks.push_back({at, fixedText(at, stepDecimals)});
    }
    return axis;
}

std::string trendPointText(int address, TrendQuantity quantity, double value, std::int64_t at,
                           const UtcOffset& offset) {
    return std::to_string(address) + ": " + fixedText(value, kPointDecimals) + ' ' +
           std::string(unitText(quantity)) + " at " + clockText(at + offset(at), true);
}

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
                        std::int64_t now, const UtcOffset& offset) {
    kit::PlotData plot;
    plot.timeFrom = -static_cast<double>(kTrendSpanSeconds) / kSecondsPerMinute;
    plot.timeTo = 0;
    plot.timeFromText = kTrendTimeFromText;
    plot.timeToText = kTrendTimeToText;
    plot.legend = true;
    plot.timeTicks = trendTimeTicks(now, offset);
    // The zone's offset is asked once per point only when it changes within
    // the hour (summer time begins or ends).
    const std::int64_t offsetNow = offset(now);
    const bool steady = offset(now - kTrendSpanSeconds) == offsetNow;
    const UtcOffset pointOffset =
        steady ? UtcOffset([offsetNow](std::int64_t) { return offsetNow; }) : offset;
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
                        series.pointTexts.emplace_back();
                    }
                    continue;
                }
                series.points.push_back({minutes, *point.value, false});
                series.pointTexts.push_back(
                    trendPointText(line.address, quantity, *point.value, point.at, pointOffset));
                low = std::min(low, *point.value);
                high = std::max(high, *point.value);
            }
        }
        if (!series.points.empty() && series.points.back().gap) {
            series.points.pop_back();
            series.pointTexts.pop_back();
        }
        plot.series.push_back(std::move(series));
    }
    if (low <= high) {
        TrendValueAxis axis = trendValueAxis(quantity, low, high);
        plot.valueFrom = axis.from;
        plot.valueTo = axis.to;
        plot.valueFromText = std::move(axis.fromText);
        plot.valueToText = std::move(axis.toText);
        plot.valueTicks = std::move(axis.ticks);
    }
    return plot;
}

}  // namespace qm4200
