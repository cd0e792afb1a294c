// The manager pass, the programming run and the status flags.
#include "upgrade/upgrade_sequence.h"

#include <algorithm>
#include <array>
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

// A status that could not be read counts as a byte with every bit set: it
// ends a wait for "erased", blocks "enter bootloader" and counts as "in-boot"
// for "exit bootloader".
bool hasBits(const ManagerRead<std::uint8_t>& status, int bits) {
    return !status.okay() || (status.value & bits) != 0;
}

// Reads up to one block from offset; gives the number of bytes read.
std::size_t readBlock(std::ifstream& image, std::streamoff offset,
                      std::array<std::uint8_t, kMaxBlockBytes>& block) {
    image.clear();
    image.seekg(offset);
    image.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
    return static_cast<std::size_t>(image.gcount());
}

// The result of taking the image out of its package; None when it is whole
// and in place.
UpgradeResult extractionResult(ExtractResult result) {
    switch (result) {
        case ExtractResult::Extracted:
            return UpgradeResult::None;
        case ExtractResult::MemberDamaged:
            return UpgradeResult::ImageDamaged;
        case ExtractResult::MemberSizesDisagree:
            return UpgradeResult::ImageSizesDisagree;
        case ExtractResult::MemberTruncated:
            return UpgradeResult::ImageTruncated;
        default:
            return UpgradeResult::NoImage;
    }
}

}  // namespace

UpgradeSequence::UpgradeSequence(ManagerLink& link, ManagerState& manager, const Packages& packages,
                                 SharedState& shared, UpgradeListener& listener,
                                 const UpgradePassword& password,
                                 std::filesystem::path imageDirectory)
    : link_(link),
      manager_(manager),
      packages_(packages),
      shared_(shared),
      listener_(listener),
      password_(password),
      imagePath_(std::move(imageDirectory) / kImageFileName) {}

void UpgradeSequence::managerPass() {
    runStep(shared_.directory.pendingUpgrade.exchange(UpgradeCommand::None), chosenEntry());
}

ManifestEntry UpgradeSequence::chosenEntry() const {
    // Empty (target 0) when nothing is chosen or the choice lies past the end
    // of the manifest read since.
    return packages_.manifest.entry(shared_.selectedTarget.load());
}

void UpgradeSequence::runStep(UpgradeCommand command, const ManifestEntry& entry) {
    if (discoveryStep(link_, manager_).changed()) showDiscoveryChange();

    const bool ordered = command != UpgradeCommand::None;
    if (ordered) {
        shared_.upgradeStepRunning.store(true);
        // Nothing goes on the bus for a step without a valid target.
        StepResult result =
            entry.target == 0 ? StepResult(UpgradeResult::SelectTarget) : serve(command, entry);
        const bool failed = isFailure(result.value);
        // A step with no result of its own reports the previous result again.
        if (result.value != UpgradeResult::None) lastResult_ = result;
        lastStep_ = {command, std::move(result), failed};
    }

    if (lastResult_.value != UpgradeResult::None) {
        // A step a stop cut short still tells how it ended ("programming
        // stopped"), so what shows does not stay at the last block; one that
        // ended well despite the stop tells nothing, and nothing more is read.
        if (ordered && (!stopped() || lastStep_.failed)) listener_.resultReported(lastResult_);
        // The programming run has told the flags of its last status.
        if (!stopped() && command != UpgradeCommand::Program) showStatusFlags(-1);
    }
    if (ordered) {
        dropOrderMadeDuringStep();
        shared_.upgradeStepRunning.store(false);
    }
}

void UpgradeSequence::tellActivity(UpgradeStage stage, long sent, long total) {
    listener_.activity({stage, sent, total, link_.clock.now()});
}

void UpgradeSequence::tellErase(ErasePhase phase, std::chrono::milliseconds began,
                                std::chrono::milliseconds wait, int command) {
    const std::chrono::milliseconds now = link_.clock.now();
    listener_.activity({UpgradeStage::Erasing, 0, 0, now, {phase, now - began, wait, command}});
}

bool UpgradeSequence::waitAfterErase(std::chrono::milliseconds wait,
                                     std::chrono::milliseconds began, int command) {
    const std::chrono::milliseconds end = link_.clock.now() + wait;
    for (;;) {
        const std::chrono::milliseconds left = end - link_.clock.now();
        if (left <= std::chrono::milliseconds::zero()) return true;
        if (!link_.clock.sleepFor(std::min(left, kEraseTickWait))) return false;
        if (link_.clock.now() < end) tellErase(ErasePhase::FixedWait, began, wait, command);
    }
}

void UpgradeSequence::dropOrderMadeDuringStep() {
    if (shared_.directory.pendingUpgrade.exchange(UpgradeCommand::None) == UpgradeCommand::None) {
        return;
    }
    listener_.orderDropped();
}

void UpgradeSequence::showDiscoveryChange() {
    shared_.directory.connected.store(1);
    const DeviceListing listing = deviceListing(manager_);
    const std::string_view first = listing.view().substr(0, listing.view().find(','));
    if (first.empty()) {
        listener_.listingChanged({});
        return;
    }
    manager_.managerAddress = kManagerBusAddress;
    listener_.listingChanged(first);
    manager_.deviceTarget = cmdTargets(link_, kManagerBusAddress).value;
}

StepResult UpgradeSequence::serve(UpgradeCommand command, const ManifestEntry& entry) {
    switch (command) {
        case UpgradeCommand::EnterBootloader:
            return enterBootloader(entry.target);
        case UpgradeCommand::Erase:
            return erase(entry.target);
        case UpgradeCommand::Program:
            return programTarget(entry);
        case UpgradeCommand::ExitBootloader:
            return exitBootloader(entry.target);
        case UpgradeCommand::AllSteps:
            return allSteps(entry);
        default:
            return {};
    }
}

StepResult UpgradeSequence::enterBootloader(char target) {
    if (target != kPrimaryTarget) return {};
    if (!password_.characters) {
        // Without the password the manager would refuse the bootloader while
        // the write still read "okay": nothing is sent and the user is told why.
        StepResult refusal{UpgradeResult::EnterBootloaderRefused, password_.problem};
        listener_.stepRefused(refusal);
        return refusal;
    }
    const int address = manager_.managerAddress;
    if (hasBits(cmdStatus(link_, address, kPrimaryTarget), kStatusInBoot)) return {};
    tellActivity(UpgradeStage::EnteringBootloader);
    // The manager lets 'p' enter its bootloader only after the password; the
    // write is not confirmed either way.
    cmdPassword(link_, address, password_);
    return writeResult(cmdWrite(link_, address, kPrimaryTarget, kWriteEnterBootloader));
}

StepResult UpgradeSequence::allSteps(const ManifestEntry& entry) {
    const char target = entry.target;
    if (target == kPrimaryTarget) {
        const StepResult entered = enterBootloader(target);
        if (isFailure(entered.value)) return entered;
    }
    if (!entersBoot(target)) {
        return stopped() ? UpgradeResult::ProgrammingStopped : UpgradeResult::NotInBoot;
    }
    const UpgradeResult programmed = programTarget(entry);
    if (programmed != UpgradeResult::ProgrammingDone || stopped()) return programmed;
    const UpgradeResult exited = exitBootloader(target);
    // A target with no exit of its own ends with its programming.
    return exited == UpgradeResult::None ? programmed : exited;
}

bool UpgradeSequence::entersBoot(char target) {
    const std::chrono::milliseconds ordered = link_.clock.now();
    for (;;) {
        const ManagerRead<std::uint8_t> status = cmdStatus(link_, manager_.managerAddress, target);
        if (status.okay() && (status.value & kStatusInBoot) != 0) return true;
        if (stopped() || link_.clock.now() - ordered >= kEnterBootloaderLimit) return false;
        if (!link_.clock.sleepFor(kInBootPollWait)) return false;
    }
}

UpgradeResult UpgradeSequence::erase(char target) {
    const int address = manager_.managerAddress;
    tellActivity(UpgradeStage::Erasing);
    const std::chrono::milliseconds erasing = link_.clock.now();
    const UpgradeResult written = writeResult(cmdWrite(link_, address, target, kWriteErase));
    if (!waitAfterErase(kEraseSettleWait, erasing, 1)) return written;
    // No pause between the reads: each exchange takes its own reply wait.
    // The time is told as each further tick of it has passed.
    const auto ticks = [&] { return (link_.clock.now() - erasing) / kEraseTickWait; };
    auto told = ticks();
    for (;;) {
        const ManagerRead<std::uint8_t> status = cmdStatus(link_, address, target);
        if (stopped() || hasBits(status, kStatusErased)) return written;
        if (link_.clock.now() - erasing >= kEraseLimit) return UpgradeResult::EraseIncomplete;
        if (ticks() != told) {
            told = ticks();
            tellErase(ErasePhase::UntilErased, erasing, kEraseLimit, 1);
        }
    }
}

UpgradeResult UpgradeSequence::exitBootloader(char target) {
    const int address = manager_.managerAddress;
    if (target == kPrimaryTarget) {
        if (!hasBits(cmdStatus(link_, address, kPrimaryTarget), kStatusInBoot)) {
            return UpgradeResult::None;
        }
        return writeResult(cmdWrite(link_, address, kPrimaryTarget, kWriteLeaveBootloader));
    }
    if (target != kSecondaryTarget) return UpgradeResult::None;
    // 's' leaves its bootloader only while 'p' runs its application.
    if (hasBits(cmdStatus(link_, address, kPrimaryTarget), kStatusInBoot)) {
        return UpgradeResult::ExitPrimaryFirst;
    }
    const UpgradeResult written =
        writeResult(cmdWrite(link_, address, kSecondaryTarget, kWriteLeaveBootloader));
    shared_.setLinkMode(LinkMode::Polling);
    return written;
}

UpgradeResult UpgradeSequence::programTarget(const ManifestEntry& entry) {
    const char target = entry.target;
    const int address = manager_.managerAddress;
    // A damaged or missing image must never cost the target its firmware:
    // it is taken out and checked before anything is erased or written.
    const UpgradeResult imageProblem = extractionResult(
        extractMember(packages_.packageDirectory() / entry.package, entry.member, imagePath_));
    if (imageProblem != UpgradeResult::None) return imageProblem;

    const ManagerRead<std::uint8_t> first = cmdStatus(link_, address, target);
    if (first.result == ManagerResult::PortFailed) return UpgradeResult::PortLost;
    if (!first.okay()) return UpgradeResult::NoStatus;
    int status = first.value;
    showStatusFlags(status);
    if ((status & kStatusInBoot) == 0) return UpgradeResult::NotInBoot;

    if ((status & kStatusErased) == 0) {
        const std::chrono::milliseconds erasing = link_.clock.now();
        for (int command = 1;; ++command) {
            tellActivity(UpgradeStage::Erasing);
            cmdWrite(link_, address, target, kWriteErase);
            if (!waitAfterErase(kProgramEraseWait, erasing, command)) {
                return UpgradeResult::ProgrammingStopped;
            }
            const ManagerRead<std::uint8_t> erased = cmdStatus(link_, address, target);
            status = erased.okay() ? erased.value : -1;
            // An unreadable status ends the erase too; the first block's
            // reply brings the status back.
            if (hasBits(erased, kStatusErased)) break;
            if (stopped()) return UpgradeResult::ProgrammingStopped;
            if (link_.clock.now() - erasing >= kEraseLimit) return UpgradeResult::EraseIncomplete;
        }
    }
    if (stopped()) return UpgradeResult::ProgrammingStopped;

    const UpgradeResult failure = sendImage(target, status);
    if (failure != UpgradeResult::None) return failure;

    if (stopped()) return UpgradeResult::ProgrammingStopped;
    cmdWrite(link_, address, target, kWriteImageComplete);
    // The image is complete once the final write is out; a stop only cuts
    // the waits and the last look at the flags.
    if (!link_.clock.sleepFor(kImageCompleteWait)) return UpgradeResult::ProgrammingDone;
    showStatusFlags(-1);
    link_.clock.sleepFor(kFinalResultWait);
    return UpgradeResult::ProgrammingDone;
}

UpgradeResult UpgradeSequence::sendImage(char target, int status) {
    std::ifstream image(imagePath_, std::ios::binary);
    if (!image) return UpgradeResult::NoImage;
    image.seekg(0, std::ios::end);
    const std::streamoff size = image.tellg();
    if (size < 0) return UpgradeResult::NoImage;
    tellActivity(UpgradeStage::Programming);

    const int address = manager_.managerAddress;
    std::array<std::uint8_t, kMaxBlockBytes> block{};
    int number = 0;
    long total = 0;
    std::size_t count = readBlock(image, 0, block);
    while (count > 0) {
        if (stopped()) return UpgradeResult::ProgrammingStopped;
        const ManagerRead<BlockAnswer> answer = cmdData(
            link_, address, target, number, std::span<const std::uint8_t>(block.data(), count));
        if (stopped()) return UpgradeResult::ProgrammingStopped;
        if (answer.result == ManagerResult::PortFailed) return UpgradeResult::PortLost;
        if (answer.okay()) status = answer.value.status;
        total += static_cast<long>(count);
        tellActivity(UpgradeStage::Sending, total, static_cast<long>(size));
        // The status of the block's reply; still -1 after an unreadable
        // status in the erase, which makes the cells read it afresh.
        showStatusFlags(status);
        // The manager answers with the block it expects next; anything else,
        // a refusal included, ends the run. Block numbers travel as 16 bits,
        // so the block after 65535 is never acknowledged.
        if (!answer.okay() || answer.value.next != number + 1) {
            return UpgradeResult::SequenceTrouble;
        }
        number = answer.value.next;
        count = readBlock(image, number * static_cast<std::streamoff>(kMaxBlockBytes), block);
    }
    return UpgradeResult::None;
}

void UpgradeSequence::showStatusFlags(int status) {
    const char target = packages_.manifest.entry(shared_.selectedTarget.load()).target;
    if (target == 0) return;
    if (status < 0) {
        ManagerRead<std::uint8_t> read = cmdStatus(link_, manager_.managerAddress, target);
        if (!read.okay()) {
            if (!link_.clock.sleepFor(kStatusRetryWait)) return;
            read = cmdStatus(link_, manager_.managerAddress, target);
            if (!read.okay()) return;
        }
        status = read.value;
    }
    listener_.flagsRead(statusFlagsOf(status));
}

}  // namespace qm4200
