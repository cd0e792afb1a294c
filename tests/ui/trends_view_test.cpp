// The "Trends" tab on the headless kit: its captioned plots, and what its view
// makes of the search's and the polls' events.
#include "ui/trends_view.h"

#include <gtest/gtest.h>

#include "kit/memory/memory_kit.h"
#include "present/trend_plot.h"
#include "support/fake_serial_port.h"
#include "ui/main_window.h"

namespace qm4200 {
namespace {

using testing::FakeSerialPort;

// Builds a whole main window on the in-memory kit and reads the plots back through it. A test
// sends module events through told, or fills the trends directly with view.update, then compares
// what the kit holds for each plot.
class TrendsTab : public ::testing::Test {
  protected:
    // This body runs after the members below are initialised, so view is constructed before the
    // window's components exist. The handles are therefore usable only from here on, and the view
    // must not need them while it is being constructed.
    TrendsTab() { buildMainWindow(ui); }

    kit::PlotData plot(TrendQuantity quantity) {
        return kit.getPlot(ui.handles.trendPlots[static_cast<std::size_t>(quantity)]);
    }
    // Each reading is a raw count and its divisor: vout 4800 over 100 plots as 48 V, and iout is
    // 25 A in each poll. An empty vout stands for a poll that got no answer; maxTemp never has
    // one.
    static PolledReadings poll(int row, int address, std::int64_t at,
                               std::optional<std::int32_t> vout) {
        PolledReadings readings;
        readings.row = row;
        readings.address = address;
        readings.readAt = at;
        readings.vout = {vout, 100};
        readings.iout = {250, 10};
        readings.maxTemp = {std::nullopt, 1};
        return readings;
    }

    // Members are initialised in this order, and later ones take references to earlier ones: ui
    // needs portChoice and packages, view needs table, and told needs both listeners. Reordering
    // them would hand out objects not yet constructed.
    kit::MemoryKit kit;
    SharedState state;
    FakeSerialPort port;
    Packages packages;
    SerialPortChoice portChoice{port, state};
    Ui ui{kit, state, portChoice, [](std::string_view) {}, packages};
    ModuleTable table;
    TrendsView view{kit, ui.handles, table};
    // The table is told first, as in the application.
    ModuleListeners told = [this] {
        ModuleListeners listeners;
        listeners.add(table);
        listeners.add(view);
        return listeners;
    }();
};

TEST_F(TrendsTab, PageHoldsACaptionedPlotPerQuantity) {
    const tab_t& tabs = ui.tabbedPanels.records[0];
    const kit::Handle page = tabs.pages[1];
    const std::vector<kit::Handle> children = kit.record(page).children;
    ASSERT_EQ(children.size(), 6u);
    const char* captions[] = {"Vout (V)", "Iout (A)", "MaxTemp (deg C)"};
    // Captions and plots alternate among the page's children, so quantity k has its caption at 2k
    // and its plot at 2k + 1.
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(kit.record(children[2 * k]).text, captions[k]);
        EXPECT_EQ(children[2 * k + 1], ui.handles.trendPlots[k]);
        EXPECT_EQ(kit.record(children[2 * k + 1]).kind, kit::Kind::Plot);
    }
    kit.click(tabs.tabButtons[1]);
    EXPECT_TRUE(kit.record(page).visible);
    EXPECT_FALSE(kit.record(tabs.pages[0]).visible);
}

TEST_F(TrendsTab, PlotsHoldEachModulesLineInItsRowsColour) {
    // A multiple of five, so polls five seconds apart each fall at the start of a bucket of their
    // own.
    const std::int64_t start = 1'700'000'000;
    told.moduleFound(1, 7, {});
    told.moduleFound(4, 21, {});
    EXPECT_EQ(plot(TrendQuantity::Vout).series.size(), 2u) << "shown once found";
    told.readingsPolled(poll(1, 7, start, 4800));
    told.readingsPolled(poll(4, 21, start, std::nullopt));
    told.readingsPolled(poll(1, 7, start + 5, std::nullopt));
    told.readingsPolled(poll(4, 21, start + 5, 4750));
    told.readingsPolled(poll(1, 7, start + 10, 4820));
    told.readingsPolled(poll(4, 21, start + 10, 4760));
    // The buckets shown are the closed ones: this poll closes the third.
    told.readingsPolled(poll(1, 7, start + 15, 4830));

    const kit::PlotData vout = plot(TrendQuantity::Vout);
    ASSERT_EQ(vout.series.size(), 2u);
    EXPECT_EQ(vout.series[0].name, "7");
    // The colour of each row's marker cell in the table, as painted.
    const auto marker = [&](int row) {
        return kit.record(ui.handles.moduleCells[static_cast<std::size_t>(row)][kMarkerColumn])
            .colour;
    };
    EXPECT_EQ(vout.series[0].colour, marker(1));
    EXPECT_EQ(vout.series[1].name, "21");
    EXPECT_EQ(vout.series[1].colour, marker(4));
    EXPECT_NE(marker(1), marker(4));
    // Times in minutes before the last second shown, start + 14; values as the
    // table works them out, in single precision.
    const std::vector<kit::PlotPoint> seven = {{-14.0 / 60, 48, false},
                                               {-9.0 / 60, 0, true},
                                               {-4.0 / 60, static_cast<double>(48.2f), false}};
    EXPECT_EQ(vout.series[0].points, seven) << "the unanswered poll is a gap";
    // Module 21's unanswered first poll leaves no point, since a line begins at its first value;
    // only a miss after that is a gap. 47.5 is exact in single precision, but 47.6 is not, so it
    // is widened from a float to compare equal.
    const std::vector<kit::PlotPoint> twentyOne = {{-9.0 / 60, 47.5, false},
                                                   {-4.0 / 60, static_cast<double>(47.6f), false}};
    EXPECT_EQ(vout.series[1].points, twentyOne);
    EXPECT_EQ(vout.timeToText, "now");
    // Module 21 has no poll at start + 15, yet its third bucket is shown: module 7's poll closed
    // it for both.
    EXPECT_EQ(plot(TrendQuantity::Iout).series[1].points.size(), 3u);
    // A quantity that was never answered gives an empty line, not a row of gaps.
    EXPECT_TRUE(plot(TrendQuantity::MaxTemp).series[0].points.empty());

    told.rowEmptied(1);
    const kit::PlotData after = plot(TrendQuantity::Vout);
    ASSERT_EQ(after.series.size(), 1u) << "an emptied row leaves the plot";
    // Series are packed in row order, so module 21 moves from index 1 to 0 when row 1 goes.
    EXPECT_EQ(after.series[0].name, "21");
}

// Filled by whoever has an hour of readings at hand, every ring shows it:
// the whole hour of closed buckets before now's, which is still open.
TEST_F(TrendsTab, AnHourFilledAtOnceShowsWhole) {
    const std::int64_t now = 1'700'000'000;
    view.update([&](ReadingTrends& trends) {
        // Each row after the first starts again an hour back, when an earlier row has already
        // reached now. Those older polls must still land in their own buckets.
        for (int row = 1; row <= kModuleRows; ++row) {
            trends.moduleFound(row, row + 10);
            for (std::int64_t at = now - 3600; at <= now; at += 5) {
                trends.polled(poll(row, row + 10, at, 4800 + row));
            }
        }
    });
    const kit::PlotData vout = plot(TrendQuantity::Vout);
    ASSERT_EQ(vout.series.size(), static_cast<std::size_t>(kModuleRows));
    for (int row = 1; row <= kModuleRows; ++row) {
        const kit::PlotSeries& series = vout.series[static_cast<std::size_t>(row - 1)];
        EXPECT_EQ(series.name, std::to_string(row + 10));
        EXPECT_EQ(series.colour,
                  kit.record(ui.handles.moduleCells[static_cast<std::size_t>(row)][kMarkerColumn])
                      .colour);
        // The loop makes 721 polls per row, from now - 3600 to now; the last one only opens a
        // bucket, which leaves 3600 / 5 = 720 closed.
        ASSERT_EQ(series.points.size(), 720u) << "an hour of closed buckets, none missing";
        // The last second shown is now - 1, and the oldest bucket starts at now - 3600, which is
        // 3599 seconds before it.
        EXPECT_DOUBLE_EQ(series.points.front().time, -3599.0 / 60) << "the hour across";
        EXPECT_DOUBLE_EQ(series.points.back().value,
                         static_cast<double>(static_cast<float>(4800 + row) / 100.0f));
    }
}

}  // namespace
}  // namespace qm4200
