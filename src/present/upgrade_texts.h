// What the user reads of the upgrade: the module field's and the status
// line's texts made from the upgrade sequence's values and the manager's
// results, and the colours of the five status flag cells.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "kit/kit.h"
#include "manager/manager_commands.h"
#include "packages/manifest.h"
#include "present/upgrade_refusals.h"
#include "upgrade/upgrade_events.h"

namespace qm4200 {

// The module field while the manager lists no device.
constexpr std::string_view kSearchingText = "Searching...";

// The status line's activities.
constexpr std::string_view kEnterBootloaderText = "enter bootloader";
constexpr std::string_view kErasingText = "erasing...";
constexpr std::string_view kProgrammingText = "programming...";

// The write command's results.
constexpr std::string_view kOkayText = "okay";
constexpr std::string_view kFailedText = "?";
constexpr std::string_view kTargetNotGivenText = "please specify a target";
// The other results of the steps.
constexpr std::string_view kExitPrimaryFirstText = "please exit primary bootloader first";
constexpr std::string_view kNoStatusText = "could not read status";
constexpr std::string_view kNotInBootText = "failed to enter bootloader";
constexpr std::string_view kNoImageText = "cannot open upgrade file";
constexpr std::string_view kSequenceTroubleText = "sequence trouble";
constexpr std::string_view kProgrammingDoneText = "programming done";
constexpr std::string_view kEraseIncompleteText = "erase did not complete";
constexpr std::string_view kProgrammingStoppedText = "programming stopped";
constexpr std::string_view kImageDamagedText = "image damaged: CRC mismatch";
constexpr std::string_view kImageSizesDisagreeText = "image damaged: sizes disagree";
constexpr std::string_view kImageTruncatedText = "image truncated";
// The port was lost during the upload, as the console's "Comport ... lost" says.
constexpr std::string_view kPortLostText = "port lost";
// A step ordered without a valid target: none chosen yet, or the chosen one
// lies past the end of the manifest read since (another package was read).
constexpr std::string_view kSelectTargetText = "select a file and target";
// A step ordered while the bus is not with the upgrade manager: refused, not
// kept for later.
constexpr std::string_view kNotWithManagerText =
    "the bus is not with the upgrade manager: choose upgrade in a module's Actions first";

// A step ordered while the upgrade of every module runs: its manager passes
// would carry it out in the middle of the run.
constexpr std::string_view kUpgradeAllRunningText =
    "the upgrade of every module is running: order dropped";

// The console's line after the modules table's "upgrade" action went out:
// "upgrade: module 6 asked to hand the bus to the upgrade manager".
std::string upgradeModeAskedText(int address);

// "okay", "please specify a target", or "?" for every failure.
std::string_view managerResultText(ManagerResult result);

// The upgrade panel's status line text for a manifest read; empty for Read.
std::string_view manifestStatusText(ManifestResult result);

// The status line's text of a result; empty for None. A refused "enter
// bootloader" reads kEnterBootloaderRefusedText followed by its detail.
std::string upgradeResultText(const StepResult& result);

// "enter bootloader", "erasing...", "programming..." or, while sending,
// "programming... 32 bytes of 40". An erase under way adds its time and the
// wait it is in beside "erasing...": "erasing... 3 s (wait 10 s)", for a
// programming run's later erase commands "erasing... 13 s (erase 2, wait 10 s)",
// and once the fixed wait is over "erasing... 4 s (until erased, at most 60 s)".
std::string activityText(const UpgradeActivity& activity);

// A duration in seconds as the status line gives it: "10 s", "2.5 s".
std::string secondsText(std::chrono::milliseconds duration);

// Beside the status line's text while an upload runs on the fast link: after
// "programming..." and "programming... 32 bytes of 40", never inside them.
constexpr std::string_view kFastLinkMark = " [fast link]";
// kFastLinkMark for an activity of an upload (programming, sending) while
// fastLink is set; otherwise the empty text.
std::string_view fastLinkMark(const UpgradeActivity& activity, bool fastLink);

// The module field's text: the first listed device, or kSearchingText.
std::string_view listingText(std::string_view firstDevice);

// The five flag cells in panel order, with their texts; each shows green
// (in-boot, manager, erased) or red (bad-addr, bad-crc) while its flag is set
// and the button-shadow grey while it is clear. Colours are 0x00BBGGRR.
constexpr std::size_t kFlagCellCount = 5;
constexpr std::array<std::string_view, kFlagCellCount> flagNames = {
    "in-boot", "manager", "erased", "bad-addr", "bad-crc",
};
constexpr kit::Colour kFlagGreen = 0x00FA00;
constexpr kit::Colour kFlagRed = 0x0000FA;
constexpr kit::Colour kFlagClear = kit::kButtonShadow;

using FlagColours = std::array<kit::Colour, kFlagCellCount>;
FlagColours flagColours(const StatusFlags& flags);

}  // namespace qm4200
