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
#include <string_view>

#include "core/screen_handles.h"
#include "core/shared_state.h"
#include "core/upgrade_password.h"
#include "kit/kit.h"
#include "manager/manager_frame.h"
#include "manager/manager_state.h"
#include "manager/manifest.h"
#include "manager/packages.h"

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

class UpgradeSequence {
  public:
    // imageDirectory: where the chosen image is taken out into ("xxx.bin").
    UpgradeSequence(ManagerLink& link, ManagerState& manager, const Packages& packages,
                    SharedState& shared, kit::Kit& kit, const ScreenHandles& screen,
                    const UpgradePassword& password, std::filesystem::path imageDirectory = ".");

    // One pass of manager mode: a discovery step (on a change: `connected` set,
    // the first listed device in the module field or "Searching...", the
    // manager's address and target letters), the ordered step for the chosen
    // manifest entry, the latest result on the status line and the flags
    // repainted, then `pendingUpgrade` back to 100. With no entry chosen no
    // step is served. An erase whose target does not report its memory erased
    // within kEraseLimit ends with "erase did not complete".
    void managerPass();

    // Sends the entry's image to its target: checks the target is in its
    // bootloader, erases it unless it is erased, takes the image out of the
    // package and sends it block by block, each block acknowledged with the
    // next block number, then the final write. Gives "programming done", or
    // "could not read status", "failed to enter bootloader", "erase did not
    // complete" (not erased within kEraseLimit), "cannot open upgrade file",
    // "sequence trouble", "programming stopped" (stopped before the final write).
    std::string_view programTarget(const ManifestEntry& entry);

    // Paints the five flag cells from a status byte; a status below 0 reads the
    // chosen target's status first (a second time after 50 ms when the first
    // read fails, and nothing is painted when both fail). Does nothing while no
    // manifest entry is chosen.
    void showStatusFlags(int status);

    // The result text of the latest step that produced one; empty until then,
    // never cleared.
    std::string_view lastResult() const { return lastResult_; }

  private:
    void showDiscoveryChange();
    void serve(std::int32_t command, const ManifestEntry& entry);
    void enterBootloader(char target);
    void erase(char target);
    void exitBootloader(char target);
    // Sends the image file block by block; status is the target's status as
    // last read, replaced by each good reply's. Gives the failure text, or the
    // empty text once every block has been acknowledged.
    std::string_view sendImage(char target, int status);
    void setStatusLine(std::string_view text);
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
};

}  // namespace qm4200
