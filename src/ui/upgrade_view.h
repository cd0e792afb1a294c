// The upgrade panel as the upgrade sequence's listener: the manager's first
// device in the module field, activities and results on the status line, the
// five flag cells coloured from the status read, and beside the status line
// the image upload's bar and its rate and time left. The refusals and dropped
// orders reach the window's console through the program's diagnostics.
#pragma once

#include <functional>
#include <string>

#include "present/upload_progress.h"
#include "ui/ui.h"
#include "upgrade/upgrade_events.h"

namespace qm4200 {

class UpgradeView final : public UpgradeListener {
  public:
    explicit UpgradeView(Ui& ui) : ui_(ui) {}

    void listingChanged(std::string_view firstDevice) override;
    void activity(const UpgradeActivity& activity) override;
    void flagsRead(const StatusFlags& flags) override;
    void resultReported(const StepResult& result) override;
    void stepRefused(const StepResult& result) override;
    void orderDropped() override;

    // Told the upload after every activity and result, on the worker's
    // thread: the command-line tool prints it.
    using UploadObserver = std::function<void(const UploadProgress&)>;
    void setUploadObserver(UploadObserver observer) { uploadObserver_ = std::move(observer); }

  private:
    void setStatusLine(std::string_view text);
    // The bar and the text beside it, each set only when it changes.
    void showUpload();

    Ui& ui_;
    UploadProgress upload_;
    int shownPercent_ = 0;
    std::string shownBesideBar_;
    UploadObserver uploadObserver_;
};

}  // namespace qm4200
