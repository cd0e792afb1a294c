// The trends' plots from the rings: a line per module in its colour named by
// its address, gaps kept (a run of them as one), the value axis around what
// the lines show and the time axis over the last hour.
#include "present/trend_plot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qm4200 {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;  // a bucket's start

TEST(TrendPlot, ALinePerModuleWithItsColourGapsAndTheHourAcross) {
    TrendRing first;
    TrendRing second;
    // first: 48 V and 52 V two and one buckets before now, then no answer now.
    first.add(kNow - 10, {48.0, 10.0, 40.0});
    first.add(kNow - 5, {52.0, 10.0, 40.0});
    first.add(kNow, {std::nullopt, 10.0, 40.0});
    // second: 50 V an hour's edge ago, nothing since but one reading now.
    second.add(kNow - 3595, {50.0, std::nullopt, 41.0});
    second.add(kNow, {50.0, std::nullopt, 41.0});
    const std::vector<TrendLine> lines = {{3, 0x0000FA, &first}, {12, 0x00FA00, &second}};

    const kit::PlotData vout = trendPlot(lines, TrendQuantity::Vout, kNow);
    EXPECT_EQ(vout.timeFrom, -60);
    EXPECT_EQ(vout.timeTo, 0);
    EXPECT_EQ(vout.timeFromText, "-60 min");
    EXPECT_EQ(vout.timeToText, "now");
    EXPECT_TRUE(vout.legend);
    ASSERT_EQ(vout.series.size(), 2u);
    EXPECT_EQ(vout.series[0].name, "3");
    EXPECT_EQ(vout.series[0].colour, 0x0000FAu);
    EXPECT_EQ(vout.series[1].name, "12");
    EXPECT_EQ(vout.series[1].colour, 0x00FA00u);
    const std::vector<kit::PlotPoint> firstPoints = {{-10.0 / 60, 48, false},
                                                     {-5.0 / 60, 52, false}};
    EXPECT_EQ(vout.series[0].points, firstPoints)
        << "no gaps before the first value, none after the last";
    const std::vector<kit::PlotPoint> secondPoints = {
        {-3595.0 / 60, 50, false}, {-3590.0 / 60, 0, true}, {0, 50, false}};
    EXPECT_EQ(vout.series[1].points, secondPoints) << "the hour's gaps as one";
    // 48..52 with a twentieth of the span over and under, to a tenth of a volt.
    EXPECT_DOUBLE_EQ(vout.valueFrom, 47.8);
    EXPECT_DOUBLE_EQ(vout.valueTo, 52.2);
    EXPECT_EQ(vout.valueFromText, "47.8");
    EXPECT_EQ(vout.valueToText, "52.2");

    const kit::PlotData iout = trendPlot(lines, TrendQuantity::Iout, kNow);
    EXPECT_EQ(iout.series[0].points.size(), 3u);
    EXPECT_TRUE(iout.series[1].points.empty()) << "a module that never answered draws nothing";
    // Each plot from its own readings: a flat 10 A gets the current's least span.
    EXPECT_EQ(iout.valueFromText, "9.5");
    EXPECT_EQ(iout.valueToText, "10.5");
    const kit::PlotData temp = trendPlot(lines, TrendQuantity::MaxTemp, kNow);
    EXPECT_EQ(temp.valueFromText, "39.5");
    EXPECT_EQ(temp.valueToText, "41.5");
}

// A point's text under the pointer, one per point, the gap's empty; the
// clock's in the zone given (here an hour ahead of UTC).
TEST(TrendPlot, EachPointHasItsTextAndAGapNone) {
    TrendRing ring;
    ring.add(kNow - 10, {48.25, 10.0, 40.0});
    ring.add(kNow - 5, {std::nullopt, 10.0, 40.0});
    ring.add(kNow, {52.0, 10.0, 40.0});
    const auto anHourAhead = [](std::int64_t) -> std::int64_t { return 3600; };
    const kit::PlotData vout = trendPlot({{17, 0, &ring}}, TrendQuantity::Vout, kNow, anHourAhead);
    ASSERT_EQ(vout.series.size(), 1u);
    // kNow is 2023-11-14 22:13:20 UTC.
    const std::vector<std::string> texts = {"17: 48.250 V at 23:13:10", "",
                                            "17: 52.000 V at 23:13:20"};
    EXPECT_EQ(vout.series[0].pointTexts, texts);
    ASSERT_EQ(vout.series[0].points.size(), texts.size());
    EXPECT_TRUE(vout.series[0].points[1].gap);
    EXPECT_EQ(trendPointText(3, TrendQuantity::Iout, 9.8765, kNow, anHourAhead),
              "3: 9.877 A at 23:13:20");
    EXPECT_EQ(trendPointText(3, TrendQuantity::MaxTemp, 41, kNow, anHourAhead),
              "3: 41.000 deg C at 23:13:20");
}

std::vector<std::string> tickTexts(const std::vector<kit::PlotTick>& ticks) {
    std::vector<std::string> texts;
    for (const kit::PlotTick& tick : ticks) texts.push_back(tick.text);
    return texts;
}

// The time axis's marks on the local clock's whole ten minutes, at their
// minutes before now, over the hour up to now.
TEST(TrendPlot, TimeTicksOnTheLocalClocksWholeTenMinutes) {
    // kNow is 22:13:20 UTC; kMark is 22:10:00 UTC.
    constexpr std::int64_t kMark = kNow - 200;
    struct Case {
        const char* what;
        std::int64_t now;
        std::function<std::int64_t(std::int64_t)> offset;
        std::vector<double> at;
        std::vector<std::string> texts;
    };
    const auto fixed = [](std::int64_t seconds) {
        return [seconds](std::int64_t) { return seconds; };
    };
    const double k = -200.0 / 60;  // minutes from kNow back to kMark
    const std::vector<Case> cases = {
        {"UTC",
         kNow,
         fixed(0),
         {k - 50, k - 40, k - 30, k - 20, k - 10, k},
         {"21:20", "21:30", "21:40", "21:50", "22:00", "22:10"}},
        {"now on a mark: both ends of the hour are marked",
         kMark,
         fixed(0),
         {-60, -50, -40, -30, -20, -10, 0},
         {"21:10", "21:20", "21:30", "21:40", "21:50", "22:00", "22:10"}},
        {"an hour west of UTC",
         kNow,
         fixed(-3600),
         {k - 50, k - 40, k - 30, k - 20, k - 10, k},
         {"20:20", "20:30", "20:40", "20:50", "21:00", "21:10"}},
        {"a zone 5:45 ahead: its marks fall 5 minutes off UTC's",
         kNow,
         fixed(20700),
         {k - 55, k - 45, k - 35, k - 25, k - 15, k - 5},
         {"03:00", "03:10", "03:20", "03:30", "03:40", "03:50"}},
        {"summer time ends at 22:00 UTC: the clock goes back an hour",
         kNow,
         [](std::int64_t at) -> std::int64_t { return at < kNow - 800 ? 7200 : 3600; },
         {k - 50, k - 40, k - 30, k - 20, k - 10, k},
         {"23:20", "23:30", "23:40", "23:50", "23:00", "23:10"}},
    };
    for (const Case& c : cases) {
        const std::vector<kit::PlotTick> ticks = trendTimeTicks(c.now, c.offset);
        EXPECT_EQ(tickTexts(ticks), c.texts) << c.what;
        ASSERT_EQ(ticks.size(), c.at.size()) << c.what;
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_NEAR(ticks[i].at, c.at[i], 1e-9) << c.what << ", mark " << i;
        }
    }
    const kit::PlotData plot = trendPlot({}, TrendQuantity::Vout, kNow, fixed(0));
    EXPECT_EQ(plot.timeTicks, trendTimeTicks(kNow, fixed(0))) << "the plot carries them";
}

// Each plot's value axis from its own readings: a twentieth of their span
// over and under, the quantity's least span for a flat line or one reading,
// never below 0 for readings that are not; marks at round steps inside.
TEST(TrendPlot, ValueAxisFromItsReadingsWithAMargin) {
    struct Case {
        const char* what;
        TrendQuantity quantity;
        double low;
        double high;
        const char* from;
        const char* to;
        std::vector<std::string> ticks;
    };
    const std::vector<Case> cases = {
        {"48 to 52 V", TrendQuantity::Vout, 48, 52, "47.8", "52.2", {"48", "49", "50", "51", "52"}},
        {"a flat 53.5 V: a volt's span",
         TrendQuantity::Vout,
         53.5,
         53.5,
         "53.0",
         "54.0",
         {"53.2", "53.4", "53.6", "53.8"}},
        {"a flat 40 deg C: two degrees",
         TrendQuantity::MaxTemp,
         40,
         40,
         "39.0",
         "41.0",
         {"39.5", "40.0", "40.5"}},
        {"0.1 V apart: widened to a volt",
         TrendQuantity::Vout,
         48.0,
         48.1,
         "47.5",
         "48.6",
         {"47.6", "47.8", "48.0", "48.2", "48.4"}},
        {"no current: kept at 0",
         TrendQuantity::Iout,
         0,
         0,
         "0.0",
         "1.0",
         {"0.2", "0.4", "0.6", "0.8"}},
        {"0 to 100 A", TrendQuantity::Iout, 0, 100, "0", "105", {"20", "40", "60", "80", "100"}},
        {"below freezing",
         TrendQuantity::MaxTemp,
         -5,
         -3,
         "-5.1",
         "-2.9",
         {"-5.0", "-4.5", "-4.0", "-3.5", "-3.0"}},
    };
    for (const Case& c : cases) {
        const TrendValueAxis axis = trendValueAxis(c.quantity, c.low, c.high);
        EXPECT_EQ(axis.fromText, c.from) << c.what;
        EXPECT_EQ(axis.toText, c.to) << c.what;
        EXPECT_EQ(tickTexts(axis.ticks), c.ticks) << c.what;
        EXPECT_LE(axis.from, c.low) << c.what;
        EXPECT_GE(axis.to, c.high) << c.what;
        for (const kit::PlotTick& tick : axis.ticks) {
            EXPECT_GT(tick.at, axis.from) << c.what;
            EXPECT_LT(tick.at, axis.to) << c.what;
        }
    }
}

// One reading alone sits in the middle of its plot's least span, and each
// plot's range is its own: a 0..100 A current leaves the volts' axis narrow.
TEST(TrendPlot, OneReadingAndEachPlotItsOwnRange) {
    TrendRing ring;
    ring.add(kNow, {48.0, 100.0, 40.0});
    TrendRing other;
    other.add(kNow, {48.0, 0.0, 40.0});
    const std::vector<TrendLine> lines = {{3, 0, &ring}, {6, 0, &other}};
    const kit::PlotData vout = trendPlot(lines, TrendQuantity::Vout, kNow);
    EXPECT_EQ(vout.valueFromText, "47.5");
    EXPECT_EQ(vout.valueToText, "48.5");
    const kit::PlotData iout = trendPlot(lines, TrendQuantity::Iout, kNow);
    EXPECT_EQ(iout.valueFromText, "0");
    EXPECT_EQ(iout.valueToText, "105");
    EXPECT_EQ(vout.valueTicks, trendValueAxis(TrendQuantity::Vout, 48, 48).ticks);
}

TEST(TrendPlot, NoReadingsNoValueTexts) {
    TrendRing empty;
    const kit::PlotData plot = trendPlot({{5, 0, &empty}}, TrendQuantity::Vout, kNow);
    ASSERT_EQ(plot.series.size(), 1u);
    EXPECT_TRUE(plot.series[0].points.empty());
    EXPECT_TRUE(plot.valueFromText.empty());
    EXPECT_TRUE(plot.valueToText.empty());
    EXPECT_EQ(trendPlot({}, TrendQuantity::Vout, kNow).series.size(), 0u);
}

TEST(TrendPlot, CaptionsNameQuantityAndUnit) {
    EXPECT_EQ(trendCaption(TrendQuantity::Vout), "Vout (V)");
    EXPECT_EQ(trendCaption(TrendQuantity::Iout), "Iout (A)");
    EXPECT_EQ(trendCaption(TrendQuantity::MaxTemp), "MaxTemp (deg C)");
}

}  // namespace
}  // namespace qm4200
