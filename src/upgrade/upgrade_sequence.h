// The upgrade steps in manager mode: one manager pass per worker pass (a
// discovery step, the manager's listing, then the step the upgrade panel
// ordered: enter bootloader, erase, program, exit bootloader), the programming
// run that sends an image in 32-byte blocks, and the reading of the chosen
// target's status flags.
//
// Runs on the worker thread only. What it does is told to its listener as
// values (upgrade/upgrade_events.h), between manager commands, never while
// the port's exchange lock is held. Every wait goes through the link's clock,
// so a stop ends it at once; once stopped, a pass sends nothing more and a
// programming run ends without its final write.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "bus/process_console.h"
#include "core/action_codes.h"
#include "core/shared_state.h"
#include "core/upgrade_password.h"
#include "manager/manager_frame.h"
#include "manager/manager_state.h"
#include "packages/manifest.h"
#include "packages/packages.h"
#include "upgrade/upgrade_events.h"

namespace qm4200 {

// The targets handled by name: the primary bootloader, entered with the
// password and the write command, and the secondary target, entered through a
// module's upgrade-mode request; its exit hands the bus back to polling.
constexpr char kPrimaryTarget = 'p';
constexpr char kSecondaryTarget = 's';

// The file the chosen image is taken out into before it is sent.
constexpr const char* kImageFileName = "xxx.bin";

// The waits of the upgrade steps.
constexpr std::chrono::milliseconds kEraseSettleWait{2500};    // after the erase of "erase"
constexpr std::chrono::milliseconds kProgramEraseWait{10000};  // after each erase of "program"
constexpr std::chrono::milliseconds kImageCompleteWait{3000};  // after the final write
constexpr std::chrono::milliseconds kFinalResultWait{1000};    // before "programming done"
constexpr std::chrono::milliseconds kStatusRetryWait{50};      // between two status reads
// How often an erase under way tells how long it has run.
constexpr std::chrono::milliseconds kEraseTickWait{1000};
// How long the erased bit is waited for after the first erase command of a
// step; a manager that never reports its memory erased would otherwise hold
// the worker for good.
constexpr std::chrono::milliseconds kEraseLimit{60000};
// How long "upgrade" waits for its target to report its bootloader ('p' after
// the order to enter it, 's' after its module's upgrade request), reading its
// status every kInBootPollWait.
constexpr std::chrono::milliseconds kEnterBootloaderLimit{10000};
constexpr std::chrono::milliseconds kInBootPollWait{100};

// The step served by the latest manager pass that served one.
struct StepOutcome {
    UpgradeCommand command = UpgradeCommand::None;  // the command served; None before the first
    // The step's own result; None when it produced none (a step with nothing
    // to do, such as "enter bootloader" for a target already in its bootloader).
    StepResult result;
    bool failed = false;  // isFailure(result.value)
};

class UpgradeSequence {
  public:
    // imageDirectory: where the chosen image is taken out into ("xxx.bin").
    // A refused or dropped order is told to the listener as a value
    // (stepRefused, orderDropped); the listener tells the user.
    UpgradeSequence(ManagerLink& link, ManagerState& manager, const Packages& packages,
                    SharedState& shared, UpgradeListener& listener, const UpgradePassword& password,
                    std::filesystem::path imageDirectory = ".");

    // One pass of manager mode serving the order taken from the upgrade
    // channel (pendingUpgrade, left None) for the chosen manifest entry:
    // runStep(taken, chosenEntry()).
    void managerPass();

    // One pass of manager mode serving command for entry: a discovery step
    // (on a change: `connected` set, the listing's first device told, the
    // manager's address and target letters), the step (none for
    // UpgradeCommand::None), the latest result reported and the flags read
    // again. An order stored on the channel while the step runs is dropped at
    // its end and orderDropped() told. A step for an entry without a target
    // sends nothing and gives SelectTarget. An erase whose target does not
    // report its memory erased within kEraseLimit ends with EraseIncomplete;
    // while it runs, every kEraseTickWait it tells how long it has run and the
    // wait it is in. A refused "enter bootloader" is told as stepRefused().
    // After a stop the pass reads nothing more, but a step the stop cut short
    // still reports its result (ProgrammingStopped). The window's pass, the
    // upgrade of every module and the command-line tool all order through here.
    void runStep(UpgradeCommand command, const ManifestEntry& entry);

    // The manifest entry chosen with the upgrade panel; empty (target 0) when
    // none is chosen or the choice lies past the end of the manifest.
    ManifestEntry chosenEntry() const;

    // Sends the entry's image to its target: takes the image out of the
    // package and checks it whole (its CRC-32 and sizes) before anything goes
    // on the bus, checks the target is in its bootloader, erases it unless it
    // is erased, and sends the image block by block, each block acknowledged
    // with the next block number, then the final write. Gives ProgrammingDone,
    // or NoImage, ImageDamaged, ImageSizesDisagree, ImageTruncated (all before
    // any frame), NoStatus, NotInBoot, EraseIncomplete (not erased within
    // kEraseLimit), SequenceTrouble, ProgrammingStopped (stopped before the
    // final write), PortLost (the port was lost instead of the status or a
    // block's reply coming).
    UpgradeResult programTarget(const ManifestEntry& entry);

    // Tells the flags of a status byte; a status below 0 reads the chosen
    // target's status first (a second time after 50 ms when the first read
    // fails, and nothing is told when both fail). Does nothing while no
    // manifest entry is chosen.
    void showStatusFlags(int status);

    // The result of the latest step that produced one; None until then,
    // never cleared.
    const StepResult& lastResult() const { return lastResult_; }
    // The step served by the latest pass that served one.
    const StepOutcome& lastStep() const { return lastStep_; }

  private:
    void showDiscoveryChange();
    // Each step gives its own result, None when it produced none.
    StepResult serve(UpgradeCommand command, const ManifestEntry& entry);
    StepResult enterBootloader(char target);
    // Every step of the entry's target as one order, ending at the first
    // failure: enter the bootloader ('p'; a target found in it already, after
    // a run that was cut, is programmed again), program, exit the bootloader.
    StepResult allSteps(const ManifestEntry& entry);
    // Whether target reports its bootloader within kEnterBootloaderLimit.
    bool entersBoot(char target);
    UpgradeResult erase(char target);
    UpgradeResult exitBootloader(char target);
    // Sends the image file block by block; status is the target's status as
    // last read, replaced by each good reply's. Gives the failure, or None
    // once every block has been acknowledged.
    UpgradeResult sendImage(char target, int status);
    // Tells the listener the activity, timed on the link's clock.
    void tellActivity(UpgradeStage stage, long sent = 0, long total = 0);
    void tellErase(ErasePhase phase, std::chrono::milliseconds began,
                   std::chrono::milliseconds wait, int command);
    // The fixed wait after an erase command, telling the erase's time every
    // kEraseTickWait; false when a stop ended it.
    bool waitAfterErase(std::chrono::milliseconds wait, std::chrono::milliseconds began,
                        int command);
    // Drops an order stored while the step of this pass ran.
    void dropOrderMadeDuringStep();
    bool stopped() const { return link_.clock.stopped(); }

    ManagerLink& link_;
    ManagerState& manager_;
    const Packages& packages_;
    SharedState& shared_;
    UpgradeListener& listener_;
    const UpgradePassword& password_;
    std::filesystem::path imagePath_;
    StepResult lastResult_;
    StepOutcome lastStep_;
};

}  // namespace qm4200
