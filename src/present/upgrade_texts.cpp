// The upgrade's texts and flag colours.
#include "present/upgrade_texts.h"

#include "present/upgrade_password_texts.h"

namespace qm4200 {
namespace {

// Turns upgrade results, progress and status flags into the words and colours the user sees. Each
// function depends on its arguments and the header's constants alone, so no state is shared and
// the calls can come in any order. Texts that may carry a detail or byte counts are built as
// strings; the others can be returned as views.
kit::Colour flagColour(bool set, kit::Colour setColour) {
    return set ? setColour : kFlagClear;
}

std::string erasingText(const EraseProgress& erase) {
    std::string text(kErasingText);
    if (erase.phase == ErasePhase::Begun) return text;
    // Whole seconds gone: the text changes once a second while the erase runs.
    text += ' ' + std::to_string(erase.elapsed.count() / 1000) + " s (";
    if (erase.phase == ErasePhase::UntilErased) {
        return text + "until erased, at most " + secondsText(erase.wait) + ")";
    }
    if (erase.command > 1) text += "erase " + std::to_string(erase.command) + ", ";
    return text + "wait " + secondsText(erase.wait) + ")";
}

}  // namespace

std::string_view managerResultText(ManagerResult result) {
    switch (result) {
        case ManagerResult::Okay:
            return kOkayText;
        case ManagerResult::TargetNotGiven:
            return kTargetNotGivenText;
        // Every result but the two above reads as "?", so a value newly added to ManagerResult
        // shows as a failure until it gets a case.
        default:
            return kFailedText;
    }
}

std::string_view manifestStatusText(ManifestResult result) {
    switch (result) {
        case ManifestResult::Read:
            return {};
        case ManifestResult::NoDeviceTargets:
            return "device has no targets";
        case ManifestResult::NotRetrieved:
            return "unable to retrieve manifest.txt";
        case ManifestResult::NotOpened:
            return "unable to read manifest.txt";
    }
    return {};
}

std::string upgradeResultText(const StepResult& result) {
    switch (result.value) {
        case UpgradeResult::None:
            return {};
        case UpgradeResult::Okay:
            return std::string(kOkayText);
        case UpgradeResult::Failed:
            return std::string(kFailedText);
        case UpgradeResult::TargetNotGiven:
            return std::string(kTargetNotGivenText);
        case UpgradeResult::ProgrammingDone:
            return std::string(kProgrammingDoneText);
        case UpgradeResult::ExitPrimaryFirst:
            return std::string(kExitPrimaryFirstText);
        case UpgradeResult::NoStatus:
            return std::string(kNoStatusText);
        case UpgradeResult::NotInBoot:
            return std::string(kNotInBootText);
        case UpgradeResult::NoImage:
            return std::string(kNoImageText);
        case UpgradeResult::SequenceTrouble:
            return std::string(kSequenceTroubleText);
        case UpgradeResult::EraseIncomplete:
            return std::string(kEraseIncompleteText);
        case UpgradeResult::ProgrammingStopped:
            return std::string(kProgrammingStoppedText);
        case UpgradeResult::ImageDamaged:
            return std::string(kImageDamagedText);
        case UpgradeResult::ImageSizesDisagree:
            return std::string(kImageSizesDisagreeText);
        case UpgradeResult::ImageTruncated:
            return std::string(kImageTruncatedText);
        case UpgradeResult::SelectTarget:
            return std::string(kSelectTargetText);
        case UpgradeResult::EnterBootloaderRefused:
            return std::string(kEnterBootloaderRefusedText) +
                   upgradePasswordProblemText(result.passwordProblem);
        case UpgradeResult::PortLost:
            return std::string(kPortLostText);
    }
    return {};
}

std::string upgradeModeAskedText(int address) {
    return "upgrade: module " + std::to_string(address) +
           " asked to hand the bus to the upgrade manager\r\n";
}

std::string activityText(const UpgradeActivity& activity) {
    switch (activity.stage) {
        case UpgradeStage::EnteringBootloader:
            return std::string(kEnterBootloaderText);
        case UpgradeStage::Erasing:
            return erasingText(activity.erase);
        case UpgradeStage::Programming:
            return std::string(kProgrammingText);
        case UpgradeStage::Sending:
            return std::string(kProgrammingText) + ' ' + std::to_string(activity.sent) +
                   " bytes of " + std::to_string(activity.total);
    }
    return {};
}

std::string secondsText(std::chrono::milliseconds duration) {
    const long long ms = duration.count();
    std::string text = std::to_string(ms / 1000);
    const long long tenths = (ms % 1000) / 100;
    if (tenths != 0) text += '.' + std::to_string(tenths);
    return text + " s";
}

std::string_view fastLinkMark(const UpgradeActivity& activity, bool fastLink) {
    const bool uploading =
        activity.stage == UpgradeStage::Programming || activity.stage == UpgradeStage::Sending;
    return fastLink && uploading ? kFastLinkMark : std::string_view();
}

// When a device is given, the view returned points at the caller's own characters, which must
// outlive it.
std::string_view listingText(std::string_view firstDevice) {
    return firstDevice.empty() ? kSearchingText : firstDevice;
}

FlagColours flagColours(const StatusFlags& flags) {
    // Filled by position in the order of flagNames, so a swap here would colour the wrong cell.
    // With only inBoot and badCrc set, the cells are green, grey, grey, grey, red.
    return {flagColour(flags.inBoot, kFlagGreen), flagColour(flags.manager, kFlagGreen),
            flagColour(flags.erased, kFlagGreen), flagColour(flags.badAddress, kFlagRed),
            flagColour(flags.badCrc, kFlagRed)};
}

}  // namespace qm4200
