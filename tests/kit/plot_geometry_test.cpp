// The plot's geometry: where points fall, where the frame, texts, legend and
// grid go, the point nearest the pointer with its label, and the runs of
// joined points.
#include "kit/plot_geometry.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace qm4200::kit {

void PrintTo(const Rect& rect, std::ostream* os) {
    *os << "{x " << rect.x << ", y " << rect.y << ", " << rect.width << " x " << rect.height << "}";
}

namespace {

TEST(PlotPixel, PutsTimeAcrossAndValuesUpTheArea) {
    // 101 x 51 pixels for times 0 to 10 and values 0 to 50.
    PlotData plot;
    plot.timeTo = 10;
    plot.valueTo = 50;
    struct Case {
        PlotPoint point;
        Pixel expected;
    };
    const Case cases[] = {
        {{0, 0}, {0, 50}},     {{10, 50}, {100, 0}},   {{5, 25}, {50, 25}},
        {{2.5, 10}, {25, 40}}, {{-1, 60}, {-10, -10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.time << ", " << c.point.value);
        const Pixel at = plotPixel(plot, {101, 51}, c.point);
        EXPECT_EQ(at.x, c.expected.x);
        EXPECT_EQ(at.y, c.expected.y);
    }
    plot.timeFrom = plot.timeTo;
    EXPECT_EQ(plotPixel(plot, {101, 51}, {3, 50}).x, 0) << "a time axis of no length";
}

// Where a plot's frame, texts and legend go, with each character 6 pixels
// wide and lines 10 pixels high, in a plot of 200 x 100.
TEST(PlotLayout, MakesRoomForTheTextsThatAreGiven) {
    const TextWidth width = [](std::string_view text) { return 6 * static_cast<int>(text.size()); };
    PlotData plot;
    PlotLayout bare = plotLayout(plot, {200, 100}, 10, width);
    EXPECT_EQ(bare.frame, (Rect{0, 0, 200, 100})) << "no texts: the whole plot";
    EXPECT_EQ(bare.lines, (Rect{1, 1, 198, 98}));
    EXPECT_TRUE(bare.texts.empty());

    plot.valueFromText = "0";
    plot.valueToText = "50.5";
    plot.timeFromText = "-60 min";
    plot.timeToText = "now";
    plot.legend = true;
    plot.series = {{"3", 0x0000FF, {}}, {"12", 0x00FF00, {}}};
    const PlotLayout laid = plotLayout(plot, {200, 100}, 10, width);
    // The value column is as wide as "50.5" and its gap of 3.
    EXPECT_EQ(laid.frame, (Rect{27, 10, 173, 80}));
    EXPECT_EQ(laid.lines, (Rect{28, 11, 171, 78}));
    const std::vector<PlotText> texts = {
        {"50.5", 0, 10},  {"0", 18, 80}, {"-60 min", 27, 90},
        {"now", 182, 90}, {"3", 35, 0},  {"12", 55, 0},
    };
    EXPECT_EQ(laid.texts, texts);
    const std::vector<PlotSwatch> swatches = {{{27, 2, 5, 5}, 0x0000FF}, {{47, 2, 5, 5}, 0x00FF00}};
    EXPECT_EQ(laid.swatches, swatches);
}

// The ticks' grid lines and texts in the same 200 x 100 plot: lines at each
// tick inside its range, texts only where they cover no other text.
TEST(PlotTicks, GridLinesAndTextsThatKeepClear) {
    const TextWidth width = [](std::string_view text) { return 6 * static_cast<int>(text.size()); };
    PlotData plot;
    plot.timeFrom = -60;
    plot.timeTo = 0;
    plot.valueFrom = 0;
    plot.valueTo = 100;
    plot.valueFromText = "0";
    plot.valueToText = "100";
    plot.timeFromText = "-60 min";
    plot.timeToText = "now";
    // -62 is outside the range; -55 would cover "-60 min", -1 "now".
    plot.timeTicks = {{-62, "x"}, {-55, "a"}, {-30, "12:30"}, {-1, "b"}, {-20, ""}};
    // 95 would cover "100"; 50 is clear; 52 would cover 50's; 4000 is outside.
    plot.valueTicks = {{95, "95"}, {50, "50"}, {52, "52"}, {4000, "4000"}};
    const PlotLayout laid = plotLayout(plot, {200, 100}, 10, width);
    // The value column as wide as "100", the widest text of a tick in range.
    EXPECT_EQ(laid.frame, (Rect{21, 0, 179, 90}));
    EXPECT_EQ(laid.lines, (Rect{22, 1, 177, 88}));
    // x from the lines' left edge over 176 pixels; y down 87 pixels.
    const std::vector<int> timeGrid = {22 + 15, 22 + 88, 22 + 173, 22 + 117};
    EXPECT_EQ(laid.timeGrid, timeGrid);
    const std::vector<int> valueGrid = {1 + 4, 1 + 44, 1 + 42};
    EXPECT_EQ(laid.valueGrid, valueGrid);
    const std::vector<PlotText> texts = {
        {"100", 0, 0},    {"0", 12, 80},     {"-60 min", 21, 90},
        {"now", 182, 90}, {"12:30", 95, 90}, {"50", 6, 40},
    };
    EXPECT_EQ(laid.texts, texts);
}

// The pointer is shown the text of the point nearest it within reach, and
// the label stays inside the plot.
TEST(PlotHover, NearestPointWithATextWithinReach) {
    PlotData plot;
    plot.timeTo = 10;
    plot.valueTo = 10;
    // In an 11 x 11 area each unit is a pixel, values counted up from the bottom.
    plot.series = {{"a", 0, {{2, 8}, {5, 8}, {6, 0, true}}, {"a2", "a5", ""}},
                   {"b", 0, {{5, 7}, {9, 1}}, {"b5", ""}},
                   {"c", 0, {{8, 8}}, {}}};
    const Size area{11, 11};
    struct Case {
        const char* what;
        Pixel pointer;
        int reach;
        std::optional<PlotHover> expected;
    };
    const std::vector<Case> cases = {
        {"on a point", {2, 2}, 3, PlotHover{0, 0, {2, 2}}},
        {"nearer b's point than a's", {5, 4}, 3, PlotHover{1, 0, {5, 3}}},
        {"a tie goes to the earlier series", {5, 2}, 0, PlotHover{0, 1, {5, 2}}},
        {"out of reach", {0, 10}, 3, std::nullopt},
        {"a point without a text is passed over", {9, 9}, 1, std::nullopt},
        {"a series without texts is passed over", {8, 2}, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plotHover(plot, area, c.pointer, c.reach), c.expected) << c.what;
    }
    // Above and right of the point; moved in where that leaves the plot.
    EXPECT_EQ(plotLabelBox({200, 100}, {50, 50}, {60, 12}), (Rect{56, 32, 60, 12}));
    EXPECT_EQ(plotLabelBox({200, 100}, {180, 50}, {60, 12}), (Rect{114, 32, 60, 12}));
    EXPECT_EQ(plotLabelBox({200, 100}, {50, 5}, {60, 12}), (Rect{56, 11, 60, 12}));
    EXPECT_EQ(plotLabelBox({40, 100}, {20, 50}, {60, 12}), (Rect{0, 32, 60, 12}));
}

// A gap ends a run of joined points; a lone point still shows.
TEST(PlotRuns, BreakTheLineAtGaps) {
    PlotData plot;
    plot.timeTo = 10;
    plot.valueTo = 10;
    const PlotSeries series{
        "1", 0, {{0, 0}, {1, 0}, {2, 0, true}, {3, 0}, {4, 0, true}, {5, 0, true}, {6, 0}, {7, 0}}};
    const auto runs = plotRuns(plot, {11, 11}, series);
    const std::vector<std::vector<Pixel>> expected = {
        {{0, 10}, {1, 10}}, {{3, 10}, {4, 10}}, {{6, 10}, {7, 10}}};
    EXPECT_EQ(runs, expected);
    EXPECT_TRUE(plotRuns(plot, {11, 11}, {"gaps", 0, {{1, 0, true}}}).empty());
}

}  // namespace
}  // namespace qm4200::kit
