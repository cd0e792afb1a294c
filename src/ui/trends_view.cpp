// The trends tab's page and its view.
#include "ui/trends_view.h"

#include <utility>
#include <vector>

#include "present/trend_plot.h"
#include "ui/modules_table.h"

namespace qm4200 {
namespace {

// Draws the plots from the trend rings in the module table. Search events redraw at once, a poll
// only when the newest reading lies in another bucket than the one last drawn, and update after
// changing the rings. All of them end in show. buildTrendsPage has to run before that, since it
// stores the plot handles, and the order of this array pairs each quantity with its handle.
constexpr std::array<TrendQuantity, kTrendQuantities> kPlotted = {
    TrendQuantity::Vout, TrendQuantity::Iout, TrendQuantity::MaxTemp};
constexpr int kTrendPlotWidth = 820;
constexpr int kTrendPlotHeight = 170;

}  // namespace

void buildTrendsPage(Ui& ui, kit::Handle page) {
    kit::Kit& kit = ui.kit;
    for (std::size_t k = 0; k < kPlotted.size(); ++k) {
        // Each quantity takes two rows, caption above plot: k = 2 gives rows 4 and 5.
        const int row = 2 * static_cast<int>(k);
        const kit::Handle caption = kit.create(page, kit::Kind::Edit, "", 0, row, kit::kReadOnly);
        kit.setSize(caption, kTrendPlotWidth, kit::kOneTextLine);
        kit.setFont(caption, kit::FontOption::Bold);
        kit.setText(caption, trendCaption(kPlotted[k]));
        const kit::Handle plot =
            kit.create(page, kit::Kind::Plot, trendCaption(kPlotted[k]), 0, row + 1);
        kit.setSize(plot, kTrendPlotWidth, kTrendPlotHeight);
        ui.handles.trendPlots[k] = plot;
    }
}

void TrendsView::moduleFound(int, int, const ModuleIdentity&) {
    show();
}

void TrendsView::rowEmptied(int) {
    show();
}

void TrendsView::readingsPolled(const PolledReadings&) {
    // The plots show closed buckets only: made again when a bucket opens.
    const bool shown = table_.withRows([this](const ModuleRows&, std::int64_t newest) {
        return newest / kTrendBucketSeconds == shownBucket_;
    });
    if (!shown) show();
}

void TrendsView::update(const std::function<void(ReadingTrends&)>& change) {
    table_.withRows([&change](ModuleRows& rows, std::int64_t& newest) {
        ReadingTrends trends(rows, newest);
        change(trends);
    });
    // show enters withRows itself, so it is called only after the block above has returned.
    show();
}

void TrendsView::show() {
    std::array<kit::PlotData, kTrendQuantities> plots;
    table_.withRows([&](const ModuleRows& rows, std::int64_t newest) {
        std::vector<TrendLine> lines;
        for (int row = 1; row <= kModuleRows; ++row) {
            const ModuleRow& entry = rows[static_cast<std::size_t>(row)];
            // Address 0 marks an empty row, which gets no line.
            if (entry.address == 0) continue;
            // The line points at the ring inside the table, so the plots must be computed before
            // the lock is released.
            lines.push_back(
                {entry.address, rowColours[static_cast<std::size_t>(row)], &entry.ring});
        }
        // The open bucket is left out until it closes, when every module's poll
        // of it is in: the plots end at the last second of the bucket before.
        const std::int64_t bucket = newest / kTrendBucketSeconds;
        // If buckets were 10 seconds long, a newest of 57 would give bucket 5 and an end at second
        // 49.
        const std::int64_t through = bucket * kTrendBucketSeconds - 1;
        for (std::size_t k = 0; k < kPlotted.size(); ++k) {
            plots[k] = trendPlot(lines, kPlotted[k], through);
        }
        shownBucket_ = bucket;
    });
    for (std::size_t k = 0; k < kPlotted.size(); ++k) {
        kit_.setPlot(handles_.trendPlots[k], plots[k]);
    }
}

}  // namespace qm4200
