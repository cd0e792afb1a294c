// The upgrade panel's texts and colours, written through the kit.
#include "ui/upgrade_view.h"

#include <string>

#include "present/upgrade_texts.h"

namespace qm4200 {

static_assert(kFlagCellCount == kFlagCells, "a colour for every flag cell of the panel");

void UpgradeView::listingChanged(std::string_view firstDevice) {
    ui_.kit.setText(ui_.handles.moduleField, listingText(firstDevice));
}

void UpgradeView::activity(const UpgradeActivity& activity) {
    setStatusLine(activityText(activity) +
                  std::string(fastLinkMark(activity, ui_.state.fastLink.load())));
    upload_.activity(activity);
    showUpload();
}

void UpgradeView::flagsRead(const StatusFlags& flags) {
    const FlagColours colours = flagColours(flags);
    for (std::size_t k = 0; k < colours.size(); ++k) {
        ui_.kit.setColour(ui_.handles.flagCells[k], colours[k]);
        ui_.kit.redraw(ui_.handles.flagCells[k]);
    }
}

void UpgradeView::resultReported(const StepResult& result) {
    setStatusLine(upgradeResultText(result));
    upload_.result(result);
    showUpload();
}

// The console's line comes through the program's diagnostics; the status
// line shows the result at the end of the pass.
void UpgradeView::stepRefused(const StepResult&) {}

void UpgradeView::orderDropped() {
    setStatusLine(kStepRunningText);
}

void UpgradeView::setStatusLine(std::string_view text) {
    ui_.kit.setText(ui_.handles.statusLine, text);
}

void UpgradeView::showUpload() {
    const int percent = upload_.percent();
    if (percent != shownPercent_) {
        ui_.kit.setValue(ui_.handles.uploadBar, percent);
        shownPercent_ = percent;
    }
    std::string besideBar = upload_.besideBar();
    if (besideBar != shownBesideBar_) {
        ui_.kit.setText(ui_.handles.uploadRate, besideBar);
        shownBesideBar_ = std::move(besideBar);
    }
    if (uploadObserver_) uploadObserver_(upload_);
}

}  // namespace qm4200
