// The trends' plots from the rings: a line per module in its colour named by
// its address, gaps kept (a run of them as one), the value axis around what
// the lines show and the time axis over the last hour.
#include "present/trend_plot.h"

#include <gtest/gtest.h>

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
    // 48..52 with a tenth of the span over and under, to a tenth of a volt.
    EXPECT_DOUBLE_EQ(vout.valueFrom, 47.6);
    EXPECT_DOUBLE_EQ(vout.valueTo, 52.4);
    EXPECT_EQ(vout.valueFromText, "47.6");
    EXPECT_EQ(vout.valueToText, "52.4");

    const kit::PlotData iout = trendPlot(lines, TrendQuantity::Iout, kNow);
    EXPECT_EQ(iout.series[0].points.size(), 3u);
    EXPECT_TRUE(iout.series[1].points.empty()) << "a module that never answered draws nothing";
    // A flat line gets an ampere's room either side.
    EXPECT_EQ(iout.valueFromText, "9.0");
    EXPECT_EQ(iout.valueToText, "11.0");
    const kit::PlotData temp = trendPlot(lines, TrendQuantity::MaxTemp, kNow);
    EXPECT_EQ(temp.valueFromText, "39.9");
    EXPECT_EQ(temp.valueToText, "41.1");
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
