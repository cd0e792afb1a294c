// What closing the window would cut short, as the question put to the user
// before it closes: an image upload under way, or an upgrade of every module.
// The worker tells it as the upgrade work goes; the window thread asks for
// the text when the user closes the window. Texts:
//   "an upload to target s of module 6 is at 51 %: closing leaves it half programmed"
//   "an upload to target p is at 51 %: closing leaves it half programmed"
//        (no module's upgrade request was seen: the manager's module is not known)
//   "an upgrade of every module is at module 6 (2 of 3): closing leaves it half programmed"
//        (between two uploads of the run, or before the first)
//   ""   nothing at risk: the window closes at once
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "present/upload_progress.h"
#include "upgrade/upgrade_events.h"

namespace qm4200 {

// The texts, for the table of their cases; module 0 for one not known.
std::string uploadRiskText(char target, int module, int percent);
std::string batchRiskText(int module, int position, int modules);

// Hears an upgrade of every module before its report does (next), so that
// the run's progress is known, and the uploads through the upload observer.
class CloseRisk final : public BatchListener {
  public:
    explicit CloseRisk(BatchListener& next) : next_(next) {}

    // A module's upgrade request was answered: the manager that comes up on
    // the bus is this module's.
    void moduleAsked(int address);
    // An upload's progress, with its target's letter; after every activity.
    void uploadSeen(char target, const UploadProgress& upload);
    // An upgrade of every module is starting over the table's modules.
    void batchStarting(int modules);

    void batchRefused(BatchRefusal refusal, std::string_view package,
                      PasswordProblem problem) override;
    void moduleStarted(int address) override;
    void moduleDone(const ModuleUpgradeRecord& record) override;
    void batchEnded(int upgraded, int failed, int unchanged) override;

    // What a close would cut short, or empty; from any thread.
    std::string text() const;

  private:
    BatchListener& next_;
    mutable std::mutex mutex_;
    int askedModule_ = 0;
    bool uploading_ = false;
    char target_ = 0;
    int percent_ = 0;
    bool batchRunning_ = false;
    int batchModule_ = 0;
    int batchPosition_ = 0;
    int batchModules_ = 0;
};

}  // namespace qm4200
