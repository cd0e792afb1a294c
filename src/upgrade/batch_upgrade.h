// An upgrade of every module of the table in one go, with the package's 's'
// image: for each module in turn, its identity, the manager, target 's' found
// out of its bootloader (let out first when a module before left it in), the
// module's upgrade request, the whole upgrade of 's' through the upgrade
// sequence, 's' out of its bootloader again, the module's return to answering,
// its identity again; one record per module. A module that fails is recorded
// and the run goes on with the next one.
//
// Runs on the worker thread, holding it for the whole run; a stop ends it
// between two blocks or waits. Every wait is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/shared_state.h"
#include "core/upgrade_password.h"
#include "manager/manager_state.h"
#include "packages/packages.h"
#include "rectifier/register_map.h"
#include "upgrade/upgrade_events.h"
#include "upgrade/upgrade_sequence.h"

namespace qm4200 {

// The waits of a module's part, each with its bound.
constexpr std::chrono::milliseconds kBatchManagerLimit{20000};  // the manager listed
constexpr std::chrono::milliseconds kModuleBackLimit{60000};    // answering after its exit
constexpr std::chrono::milliseconds kModuleBackPollWait{500};   // between two tries
// 's' out of its bootloader after an exit, its status read every poll wait.
constexpr std::chrono::milliseconds kLeaveBootloaderLimit{3000};
constexpr std::chrono::milliseconds kLeaveBootloaderPollWait{100};

class BatchUpgrade {
  public:
    BatchUpgrade(RectifierAccess& access, UpgradeSequence& sequence, ManagerLink& link,
                 ManagerState& manager, Packages& packages, SharedState& shared,
                 const UpgradePassword& password, BatchListener& listener);

    // Upgrades every module of the table with the package's 's' image. Refused
    // before any module is touched when the table is empty, the package has
    // no 's' entry or cannot be read, or there is no upgrade password. A module
    // is asked only while 's' is out of its bootloader, and counts as programmed
    // only once 's' has entered it after the request and left it after the
    // exit; one whose versions read as before is recorded as VersionUnchanged
    // (the package names no version to expect). Gives the number of modules
    // that failed, or -1 when refused.
    int upgradeAll(const std::string& package);

  private:
    ModuleUpgradeRecord upgradeModule(int address, const std::string& package);
    // Manager passes until the manager is listed with its targets.
    bool managerListed();
    // Reads the manifest for the manager's targets (once a run) and chooses its
    // 's' entry; fills the record's image.
    ModuleUpgradeOutcome chooseSecondary(const std::string& package, ModuleUpgradeRecord& record);
    // Lets 's' out of its bootloader when it is in it, before a module is
    // asked; Upgraded when it is out, else the outcome that ends the module's
    // part (with the failed step's result in the record).
    ModuleUpgradeOutcome secondaryFree(ModuleUpgradeRecord& record);
    // The exit order for 's', served by a manager pass as the upgrade menu's
    // "exit bootloader" is; gives the step's result.
    StepResult orderSecondaryExit();
    // Whether the status of 's' shows it out of its bootloader within
    // kLeaveBootloaderLimit.
    bool secondaryLeft();
    // The status of 's', read a second time after a failed read.
    ManagerRead<std::uint8_t> secondaryStatus();
    bool moduleAnswers(int address, ModuleIdentity& identity);
    bool stopped() const { return link_.clock.stopped(); }

    RectifierAccess& access_;
    UpgradeSequence& sequence_;
    ManagerLink& link_;
    ManagerState& manager_;
    Packages& packages_;
    SharedState& shared_;
    const UpgradePassword& password_;
    BatchListener& listener_;
    // The manifest entry of 's' for this run's package once read, and its
    // image as the package holds it (unknown when the package lacks it).
    int secondaryEntry_ = -1;
    bool imageKnown_ = false;
    std::uint32_t imageBytes_ = 0;
    std::uint32_t imageCrc_ = 0;
};

}  // namespace qm4200
