// The risk of closing the window, and its texts.
#include "present/close_risk.h"

namespace qm4200 {
namespace {

constexpr std::string_view kHalfProgrammed = ": closing leaves it half programmed";

}  // namespace

std::string uploadRiskText(char target, int module, int percent) {
    std::string text = "an upload to target ";
    text.push_back(target);
    // Module 0 stands for one not known, and the text then names the target only.
    if (module > 0) text += " of module " + std::to_string(module);
    text += " is at " + std::to_string(percent) + " %";
    text += kHalfProgrammed;
    return text;
}

std::string batchRiskText(int module, int position, int modules) {
    std::string text = "an upgrade of every module is at module " + std::to_string(module) + " (" +
                       std::to_string(position) + " of " + std::to_string(modules) + ")";
    text += kHalfProgrammed;
    return text;
}

// The address stays until the next call, and text() uses it only for an upload outside a batch.
void CloseRisk::moduleAsked(int address) {
    const std::lock_guard held(mutex_);
    askedModule_ = address;
}

// Each call replaces the whole upload state, so the first progress in any state but Sending takes
// the upload out of text().
void CloseRisk::uploadSeen(char target, const UploadProgress& upload) {
    const std::lock_guard held(mutex_);
    uploading_ = upload.state() == UploadProgress::State::Sending;
    target_ = target;
    percent_ = upload.percent();
}

void CloseRisk::batchStarting(int modules) {
    const std::lock_guard held(mutex_);
    batchRunning_ = true;
    batchModule_ = 0;
    // The position counts the modules started. While it is 0, text() has no module to name and
    // reports no batch risk.
    batchPosition_ = 0;
    batchModules_ = modules;
}

void CloseRisk::batchRefused(BatchRefusal refusal, std::string_view package,
                             PasswordProblem problem) {
    {
        // The inner block releases the mutex before the next listener is called. The mutex is not
        // recursive, so a listener that asked for text() during the call would otherwise lock it
        // twice on one thread.
        const std::lock_guard held(mutex_);
        batchRunning_ = false;
    }
    next_.batchRefused(refusal, package, problem);
}

void CloseRisk::moduleStarted(int address) {
    {
        const std::lock_guard held(mutex_);
        batchModule_ = address;
        ++batchPosition_;
    }
    next_.moduleStarted(address);
}

// No state changes here: until the next moduleStarted, text() goes on naming the module just done
// with its position.
void CloseRisk::moduleDone(const ModuleUpgradeRecord& record) {
    next_.moduleDone(record);
}

void CloseRisk::batchEnded(int upgraded, int failed, int unchanged) {
    {
        const std::lock_guard held(mutex_);
        batchRunning_ = false;
        // An upload still marked as sending ends with the run, so that text() does not go on
        // reporting it.
        uploading_ = false;
    }
    next_.batchEnded(upgraded, failed, unchanged);
}

std::string CloseRisk::text() const {
    const std::lock_guard held(mutex_);
    // An upload is tested before the batch because its text is the more exact one. Inside a batch
    // it names the batch's module, otherwise the one last asked for an upgrade.
    if (uploading_) {
        return uploadRiskText(target_, batchRunning_ ? batchModule_ : askedModule_, percent_);
    }
    if (batchRunning_ && batchPosition_ > 0) {
        return batchRiskText(batchModule_, batchPosition_, batchModules_);
    }
    return {};
}

}  // namespace qm4200
