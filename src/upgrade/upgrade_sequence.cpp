// The manager pass, the programming run and the status flag cells.
#include "upgrade/upgrade_sequence.h"

#include <cstdio>
#include <fstream>
#include <span>

#include "core/action_codes.h"
#include "manager/discovery.h"
#include "manager/manager_commands.h"
#include "packages/zip_reader.h"

namespace qm4200 {
namespace {

// The manager is the device in the first slot of the table.
constexpr int kManagerBusAddress = 1;

// A status that could not be read (-1) counts as a byte with every bit set:
// it ends a wait for "erased", blocks "enter bootloader" and counts as
// "in-boot" for "exit bootloader".
bool hasBits(int status, int bits) {
    return status < 0 || (status & bits) != 0;
}

// Reads up to one block from offset; gives the number of bytes read.
std::size_t readBlock(std::ifstream& image, std::streamoff offset,
                      std::array<std::uint8_t, kMaxBlockBytes>& block) {
    image.clear();
    image.seekg(offset);
    image.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
    return static_cast<std::size_t>(image.gcount());
}

// The result text of taking the image out of its package; empty when it is
// whole and in place.
std::string_view extractionText(int result) {
    switch (result) {
        case kMemberExtracted:
            return {};
        case kMemberDamaged:
            return kImageDamagedText;
        case kMemberSizesDisagree:
            return kImageSizesDisagreeText;
        case kMemberTruncated:
            return kImageTruncatedText;
        default:
            return kNoImageText;
    }
}

}  // namespace

UpgradeSequence::UpgradeSequence(ManagerLink& link, ManagerState& manager, const Packages& packages,
                                 SharedState& shared, kit::Kit& kit, const ScreenHandles& screen,
                                 const UpgradePassword& password,
                                 std::filesystem::path imageDirectory)
    : link_(link),
      manager_(manager),
      packages_(packages),
      shared_(shared),
      kit_(kit),
      screen_(screen),
      password_(password),
      imagePath_(std::move(imageDirectory) / kImageFileName) {}

void UpgradeSequence::managerPass() {
    const std::int32_t chosen = shared_.selectedTarget.load();
    // Empty (target 0) when nothing is chosen or the choice lies past the end
    // of the manifest read since.
    const ManifestEntry entry = packages_.manifest.entry(chosen);

    if (discoveryStep(link_, manager_) != 0) showDiscoveryChange();

    std::int32_t command = shared_.directory.pendingUpgrade.exchange(kUpgradeNone);
    if (command == 0) command = kUpgradeNone;
    if (command != kUpgradeNone) {
        shared_.upgradeStepRunning.store(true);
        // Nothing goes on the bus for a step without a valid target.
        const std::string_view result =
            entry.target == 0 ? kSelectTargetText : serve(command, entry);
        lastStep_ = {command, result,
                     !result.empty() && result != kOkayText && result != kProgrammingDoneText};
        // A step with no result of its own shows the previous result again.
        if (!result.empty()) lastResult_ = result;
    }

    if (!stopped() && !lastResult_.empty()) {
        if (command != kUpgradeNone) setStatusLine(lastResult_);
        // The programming run has painted the cells from its last status.
        if (command != kUpgradeProgram) showStatusFlags(-1);
    }
    if (command != kUpgradeNone) {
        dropOrderMadeDuringStep();
        shared_.upgradeStepRunning.store(false);
    }
}

void UpgradeSequence::dropOrderMadeDuringStep() {
    const std::int32_t late = shared_.directory.pendingUpgrade.exchange(kUpgradeNone);
    if (late == kUpgradeNone || late == 0) return;
    setStatusLine(kStepRunningText);
    tellUser(kStepRunningText);
}

void UpgradeSequence::tellUser(std::string_view text) {
    FixedText<256> line;
    line.append(text);
    line.append("\r\n");
    link_.console.write(line.view());
    if (notices_) notices_(line.view());
}

void UpgradeSequence::showDiscoveryChange() {
    shared_.directory.connected.store(1);
    const DeviceListing listing = deviceListing(manager_);
    const std::string_view first = listing.view().substr(0, listing.view().find(','));
    if (first.empty()) {
        kit_.setText(screen_.moduleField, kSearchingText);
        return;
    }
    manager_.managerAddress = kManagerBusAddress;
    kit_.setText(screen_.moduleField, first);
    manager_.deviceTarget = cmdTargets(link_, kManagerBusAddress);
}

std::string_view UpgradeSequence::serve(std::int32_t command, const ManifestEntry& entry) {
    switch (command) {
        case kUpgradeEnterBootloader:
            return enterBootloader(entry.target);
        case kUpgradeErase:
            return erase(entry.target);
        case kUpgradeProgram:
            return programTarget(entry);
        case kUpgradeExitBootloader:
            return exitBootloader(entry.target);
        default:
            return {};
    }
}

std::string_view UpgradeSequence::enterBootloader(char target) {
    if (target != kPrimaryTarget) return {};
    if (!password_.characters) {
        // Without the password the manager would refuse the bootloader while
        // the write still read "okay": nothing is sent and the user is told why.
        refusal_ = std::string(kEnterBootloaderRefusedText) + password_.problem;
        tellUser(refusal_);
        return refusal_;
    }
    const int address = manager_.managerAddress;
    if (hasBits(cmdStatus(link_, address, kPrimaryTarget), kStatusInBoot)) return {};
    setStatusLine(kEnterBootloaderText);
    // The manager lets 'p' enter its bootloader only after the password; the
    // write is not confirmed either way.
    cmdPassword(link_, address, password_);
    return cmdWrite(link_, address, kPrimaryTarget, kWriteEnterBootloader);
}

std::string_view UpgradeSequence::erase(char target) {
    const int address = manager_.managerAddress;
    setStatusLine(kErasingText);
    const std::chrono::milliseconds erasing = link_.clock.now();
    const std::string_view written = cmdWrite(link_, address, target, kWriteErase);
    if (!link_.clock.sleepFor(kEraseSettleWait)) return written;
    // No pause between the reads: each exchange takes its own reply wait.
    for (;;) {
        const int status = cmdStatus(link_, address, target);
        if (stopped() || hasBits(status, kStatusErased)) return written;
        if (link_.clock.now() - erasing >= kEraseLimit) return kEraseIncompleteText;
    }
}

std::string_view UpgradeSequence::exitBootloader(char target) {
    const int address = manager_.managerAddress;
    if (target == kPrimaryTarget) {
        if (!hasBits(cmdStatus(link_, address, kPrimaryTarget), kStatusInBoot)) return {};
        return cmdWrite(link_, address, kPrimaryTarget, kWriteLeaveBootloader);
    }
    if (target != kSecondaryTarget) return {};
    // 's' leaves its bootloader only while 'p' runs its application.
    if (hasBits(cmdStatus(link_, address, kPrimaryTarget), kStatusInBoot)) {
        return kExitPrimaryFirstText;
    }
    const std::string_view written =
        cmdWrite(link_, address, kSecondaryTarget, kWriteLeaveBootloader);
    shared_.setLinkMode(kLinkPolling);
    return written;
}

std::string_view UpgradeSequence::programTarget(const ManifestEntry& entry) {
    const char target = entry.target;
    const int address = manager_.managerAddress;
    // A damaged or missing image must never cost the target its firmware:
    // it is taken out and checked before anything is erased or written.
    const std::string_view imageProblem = extractionText(
        extractMember(packages_.packageDirectory() / entry.package, entry.member, imagePath_));
    if (!imageProblem.empty()) return imageProblem;

    int status = cmdStatus(link_, address, target);
    if (status < 0) return kNoStatusText;
    showStatusFlags(status);
    if ((status & kStatusInBoot) == 0) return kNotInBootText;

    if ((status & kStatusErased) == 0) {
        const std::chrono::milliseconds erasing = link_.clock.now();
        for (;;) {
            setStatusLine(kErasingText);
            cmdWrite(link_, address, target, kWriteErase);
            if (!link_.clock.sleepFor(kProgramEraseWait)) return kProgrammingStoppedText;
            status = cmdStatus(link_, address, target);
            // An unreadable status ends the erase too; the first block's
            // reply brings the status back.
            if (hasBits(status, kStatusErased)) break;
            if (stopped()) return kProgrammingStoppedText;
            if (link_.clock.now() - erasing >= kEraseLimit) return kEraseIncompleteText;
        }
    }
    if (stopped()) return kProgrammingStoppedText;

    const std::string_view failure = sendImage(target, status);
    if (!failure.empty()) return failure;

    if (stopped()) return kProgrammingStoppedText;
    cmdWrite(link_, address, target, kWriteImageComplete);
    // The image is complete once the final write is out; a stop only cuts
    // the waits and the last look at the flags.
    if (!link_.clock.sleepFor(kImageCompleteWait)) return kProgrammingDoneText;
    showStatusFlags(-1);
    link_.clock.sleepFor(kFinalResultWait);
    return kProgrammingDoneText;
}

std::string_view UpgradeSequence::sendImage(char target, int status) {
    std::ifstream image(imagePath_, std::ios::binary);
    if (!image) return kNoImageText;
    image.seekg(0, std::ios::end);
    const std::streamoff size = image.tellg();
    if (size < 0) return kNoImageText;
    setStatusLine(kProgrammingText);

    const int address = manager_.managerAddress;
    std::array<std::uint8_t, kMaxBlockBytes> block{};
    int number = 0;
    long total = 0;
    std::size_t count = readBlock(image, 0, block);
    while (count > 0) {
        if (stopped()) return kProgrammingStoppedText;
        const int next = cmdData(link_, address, target, number,
                                 std::span<const std::uint8_t>(block.data(), count), status);
        if (stopped()) return kProgrammingStoppedText;
        total += static_cast<long>(count);
        // At most "programming... " and two 19-digit numbers.
        std::array<char, 64> progress{};
        const int length =
            std::snprintf(progress.data(), progress.size(), "programming... %ld bytes of %ld",
                          total, static_cast<long>(size));
        if (length > 0 && static_cast<std::size_t>(length) < progress.size()) {
            setStatusLine(std::string_view(progress.data(), static_cast<std::size_t>(length)));
        }
        // The status of the block's reply; still -1 after an unreadable
        // status in the erase, which makes the cells read it afresh.
        showStatusFlags(status);
        // The manager answers with the block it expects next; anything else,
        // a refusal included, ends the run. Block numbers travel as 16 bits,
        // so the block after 65535 is never acknowledged.
        if (next != number + 1) return kSequenceTroubleText;
        number = next;
        count = readBlock(image, number * static_cast<std::streamoff>(kMaxBlockBytes), block);
    }
    return {};
}

void UpgradeSequence::showStatusFlags(int status) {
    const char target = packages_.manifest.entry(shared_.selectedTarget.load()).target;
    if (target == 0) return;
    if (status < 0) {
        status = cmdStatus(link_, manager_.managerAddress, target);
        if (status < 0) {
            if (!link_.clock.sleepFor(kStatusRetryWait)) return;
            status = cmdStatus(link_, manager_.managerAddress, target);
            if (status < 0) return;
        }
    }
    for (std::size_t k = 0; k < kFlagCellBits.size(); ++k) {
        const FlagCell& cell = kFlagCellBits[k];
        kit_.setColour(screen_.flagCells[k],
                       (status & cell.bit) != 0 ? cell.setColour : kFlagClear);
        kit_.redraw(screen_.flagCells[k]);
    }
}

void UpgradeSequence::setStatusLine(std::string_view text) {
    kit_.setText(screen_.statusLine, text);
}

}  // namespace qm4200
