// The upgrade steps in manager mode: one manager pass per worker pass (a
// discovery step, the upgrade panel's module field, then the step the panel
// ordered: enter bootloader, erase, program, exit bootloader), the programming
// run that sends an image in 32-byte blocks, and the painting of the panel's
// five status flag cells.
//
// Runs on the worker thread only. Texts and colours go to the panel through the
// kit between manager commands, never while the port's exchange lock is held.
// Every wait goes through the link's clock, so a stop ends it at once; once
// stopped, a pass sends nothing more and a programming run ends without its
// final write.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/screen_handles.h"
#include "core/shared_state.h"
#include "core/upgrade_password.h"
#include "kit/kit.h"
#include "manager/manager_frame.h"
#include "manager/manager_state.h"
#include "packages/manifest.h"
#include "packages/packages.h"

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
// How long the erased bit is waited for after the first erase command of a
// step; a manager that never reports its memory erased would otherwise hold
// the worker for good.
constexpr std::chrono::milliseconds kEraseLimit{60000};

// Status line texts.
constexpr std::string_view kSearchingText = "Searching...";
constexpr std::string_view kEnterBootloaderText = "enter bootloader";
constexpr std::string_view kErasingText = "erasing...";
constexpr std::string_view kProgrammingText = "programming...";
// Results of the steps (besides the write command's own).
constexpr std::string_view kExitPrimaryFirstText = "please exit primary bootloader first";
constexpr std::string_view kNoStatusText = "could not read status";
constexpr std::string_view kNotInBootText = "failed to enter bootloader";
constexpr std::string_view kNoImageText = "cannot open upgrade file";
constexpr std::string_view kSequenceTroubleText = "sequence trouble";
constexpr std::string_view kProgrammingDoneText = "programming done";
constexpr std::string_view kEraseIncompleteText = "erase did not complete";
constexpr std::string_view kProgrammingStoppedText = "programming stopped";
// The image is checked before anything is erased or written.
constexpr std::string_view kImageDamagedText = "image damaged: CRC mismatch";
constexpr std::string_view kImageSizesDisagreeText = "image damaged: sizes disagree";
constexpr std::string_view kImageTruncatedText = "image truncated";
// A step ordered without a valid target: none chosen yet, or the chosen one
// lies past the end of the manifest read since (another package was read).
constexpr std::string_view kSelectTargetText = "select a file and target";
// "enter bootloader" without the installation's upgrade password: nothing is sent.
constexpr std::string_view kEnterBootloaderRefusedText = "enter bootloader not sent: ";
// An order made while a step runs is dropped, not kept for later.
constexpr std::string_view kStepRunningText =
    "a step is running: order dropped, order it again when it has ended";

// The five flag cells in panel order: the status bit each shows and its colour
// while the bit is set (0x00BBGGRR); a clear bit shows the button-shadow grey.
struct FlagCell {
    int bit;
    kit::Colour setColour;
};
constexpr kit::Colour kFlagGreen = 0x00FA00;
constexpr kit::Colour kFlagRed = 0x0000FA;
constexpr kit::Colour kFlagClear = kit::kButtonShadow;
constexpr std::array<FlagCell, kFlagCells> kFlagCellBits{{
    {0x80, kFlagGreen},  // in-boot
    {0x40, kFlagGreen},  // manager
    {0x01, kFlagGreen},  // erased
    {0x08, kFlagRed},    // bad-addr
    {0x02, kFlagRed},    // bad-crc
}};

// The step served by the latest manager pass that served one.
struct StepOutcome {
    std::int32_t command = 0;  // the upgrade command served; 0 before the first
    // The step's own result; empty when it produced none (a step with nothing
    // to do, such as "enter bootloader" for a target already in its bootloader).
    std::string_view result;
    // Anything but "okay" and "programming done" is a failure.
    bool failed = false;
};

class UpgradeSequence {
  public:
    // imageDirectory: where the chosen image is taken out into ("xxx.bin").
    UpgradeSequence(ManagerLink& link, ManagerState& manager, const Packages& packages,
                    SharedState& shared, kit::Kit& kit, const ScreenHandles& screen,
                    const UpgradePassword& password, std::filesystem::path imageDirectory = ".");

    // Refusals the user must see (a missing password) go here as console
    // lines, besides the status line and the process console.
    void setUserNotices(std::function<void(std::string_view)> notices) {
        notices_ = std::move(notices);
    }

    // One pass of manager mode: a discovery step (on a change: `connected` set,
    // the first listed device in the module field or "Searching...", the
    // manager's address and target letters), the ordered step for the chosen
    // manifest entry, the latest result on the status line and the flags
    // repainted. An order taken at the start of a pass is served; an order
    // made while a step runs is dropped at its end, with kStepRunningText on
    // the status line and the console. A step without a valid target sends
    // nothing and gives "select a file and target". An erase whose target does
    // not report its memory erased within kEraseLimit ends with "erase did not
    // complete".
    void managerPass();

    // Sends the entry's image to its target: takes the image out of the
    // package and checks it whole (its CRC-32 and sizes) before anything goes
    // on the bus, checks the target is in its bootloader, erases it unless it
    // is erased, and sends the image block by block, each block acknowledged
    // with the next block number, then the final write. Gives "programming
    // done", or "cannot open upgrade file", "image damaged: CRC mismatch",
    // "image damaged: sizes disagree", "image truncated" (all before any
    // frame), "could not read status", "failed to enter bootloader", "erase
    // did not complete" (not erased within kEraseLimit), "sequence trouble",
    // "programming stopped" (stopped before the final write).
    std::string_view programTarget(const ManifestEntry& entry);

    // Paints the five flag cells from a status byte; a status below 0 reads the
    // chosen target's status first (a second time after 50 ms when the first
    // read fails, and nothing is painted when both fail). Does nothing while no
    // manifest entry is chosen.
    void showStatusFlags(int status);

    // The result text of the latest step that produced one; empty until then,
    // never cleared.
    std::string_view lastResult() const { return lastResult_; }
    // The step served by the latest pass that served one.
    const StepOutcome& lastStep() const { return lastStep_; }

  private:
    void showDiscoveryChange();
    // Each step gives its own result text, empty when it produced none.
    std::string_view serve(std::int32_t command, const ManifestEntry& entry);
    std::string_view enterBootloader(char target);
    std::string_view erase(char target);
    std::string_view exitBootloader(char target);
    // Sends the image file block by block; status is the target's status as
    // last read, replaced by each good reply's. Gives the failure text, or the
    // empty text once every block has been acknowledged.
    std::string_view sendImage(char target, int status);
    void setStatusLine(std::string_view text);
    // A refusal as a line on the window's console and the process console.
    void tellUser(std::string_view text);
    // Drops an order stored while the step of this pass ran.
    void dropOrderMadeDuringStep();
    bool stopped() const { return link_.clock.stopped(); }

    ManagerLink& link_;
    ManagerState& manager_;
    const Packages& packages_;
    SharedState& shared_;
    kit::Kit& kit_;
    const ScreenHandles& screen_;
    const UpgradePassword& password_;
    std::filesystem::path imagePath_;
    std::string_view lastResult_;
    std::string refusal_;  // the text lastResult_ shows for a refused "enter bootloader"
    StepOutcome lastStep_;
    std::function<void(std::string_view)> notices_;
};

}  // namespace qm4200
