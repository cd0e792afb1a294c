// The upgrade of every module of the table.
#include "upgrade/batch_upgrade.h"

#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "core/action_codes.h"
#include "manager/manager_commands.h"
#include "packages/zip_reader.h"

namespace qm4200 {
namespace {

// The manifest entry of target letter, or -1.
int entryOf(const ManifestTable& manifest, char letter) {
    for (int k = 0; k < kManifestSlots; ++k) {
        const ManifestEntry entry = manifest.entry(k);
        if (entry.target == 0) break;
        if (entry.target == letter) return k;
    }
    return -1;
}

double secondsBetween(std::chrono::milliseconds from, std::chrono::milliseconds to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

BatchUpgrade::BatchUpgrade(RectifierAccess& access, UpgradeSequence& sequence, ManagerLink& link,
                           ManagerState& manager, Packages& packages, SharedState& shared,
                           const UpgradePassword& password, BatchListener& listener)
    : access_(access),
      sequence_(sequence),
      link_(link),
      manager_(manager),
      packages_(packages),
      shared_(shared),
      password_(password),
      listener_(listener) {}

int BatchUpgrade::upgradeAll(const std::string& package) {
    std::vector<int> addresses;
    for (std::size_t row = 1; row <= kModuleRows; ++row) {
        const int address = shared_.directory.moduleAddress[row].load();
        if (address != 0) addresses.push_back(address);
    }
    if (addresses.empty()) {
        listener_.batchRefused(BatchRefusal::NoModules, package, {});
        return -1;
    }
    if (!password_.characters) {
        listener_.batchRefused(BatchRefusal::NoPassword, package, password_.problem);
        return -1;
    }
    // Whether the package holds an image for 's' at all is known before any
    // module is asked; which entries the manager takes, only once it lists
    // its targets.
    const std::string_view secondary(&kSecondaryTarget, 1);
    if (packages_.readManifest(package, secondary, link_.console) != ManifestResult::Read) {
        listener_.batchRefused(BatchRefusal::NoPackage, package, {});
        return -1;
    }
    if (entryOf(packages_.manifest, kSecondaryTarget) < 0) {
        listener_.batchRefused(BatchRefusal::NoSecondaryEntry, package, {});
        return -1;
    }

    secondaryEntry_ = -1;
    int upgraded = 0;
    int failed = 0;
    int unchanged = 0;
    for (const int address : addresses) {
        if (stopped()) break;
        listener_.moduleStarted(address);
        const ModuleUpgradeRecord record = upgradeModule(address, package);
        // Whatever became of it, the bus goes back to the modules.
        shared_.setLinkMode(LinkMode::Polling);
        (record.upgraded() ? upgraded : record.versionUnchanged() ? unchanged : failed) += 1;
        listener_.moduleDone(record);
    }
    listener_.batchEnded(upgraded, failed, unchanged);
    return failed;
}

ModuleUpgradeRecord BatchUpgrade::upgradeModule(int address, const std::string& package) {
    const std::chrono::milliseconds started = link_.clock.now();
    ModuleUpgradeRecord record;
    record.startedAt = static_cast<std::int64_t>(std::time(nullptr));
    record.address = address;
    record.package = package;
    record.target = kSecondaryTarget;
    const auto done = [&](ModuleUpgradeOutcome outcome) {
        record.outcome = stopped() ? ModuleUpgradeOutcome::Stopped : outcome;
        record.seconds = secondsBetween(started, link_.clock.now());
        return record;
    };

    const std::optional<ModuleIdentity> read = access_.read_identity(address);
    if (!read) return done(ModuleUpgradeOutcome::NoIdentity);
    const ModuleIdentity& before = *read;
    record.serial = before.serial;
    record.dcSwvBefore = before.dcSwv;
    record.pfcSwvBefore = before.pfcSwv;

    shared_.setLinkMode(LinkMode::Manager);
    if (!managerListed()) return done(ModuleUpgradeOutcome::NoManager);
    const ModuleUpgradeOutcome chosen = chooseSecondary(package, record);
    if (chosen != ModuleUpgradeOutcome::Upgraded) return done(chosen);
    // Every module's request opens the same 's': one the module before left
    // open would take this module's image even when this module refused its
    // request, so it must be closed before the request, and seen to open after.
    const ModuleUpgradeOutcome free = secondaryFree(record);
    if (free != ModuleUpgradeOutcome::Upgraded) return done(free);

    // The password was checked before the first module: the request goes out.
    access_.request_upgrade_mode(address);
    shared_.setLinkMode(LinkMode::Manager);

    // The same order the upgrade menu's "upgrade" gives, served the same way:
    // it programs 's' only once its status shows the bootloader entered.
    shared_.selectedTarget.store(secondaryEntry_);
    sequence_.runStep(UpgradeCommand::AllSteps, packages_.manifest.entry(secondaryEntry_));
    const StepOutcome& step = sequence_.lastStep();
    if (step.command != UpgradeCommand::AllSteps || step.failed) {
        record.step = step.result;
        return done(ModuleUpgradeOutcome::StepFailed);
    }
    // The manager never answers the exit: a lost one shows only in the status,
    // and is ordered once more.
    if (!secondaryLeft() && (isFailure(orderSecondaryExit().value) || !secondaryLeft())) {
        return done(ModuleUpgradeOutcome::BootloaderNotLeft);
    }

    ModuleIdentity after;
    if (!moduleAnswers(address, after)) return done(ModuleUpgradeOutcome::NotBack);
    record.dcSwvAfter = after.dcSwv;
    record.pfcSwvAfter = after.pfcSwv;
    // A package names no version of its own, so a module that reads as before
    // is told apart rather than judged.
    const bool same = after.dcSwv == before.dcSwv && after.pfcSwv == before.pfcSwv;
    return done(same ? ModuleUpgradeOutcome::VersionUnchanged : ModuleUpgradeOutcome::Upgraded);
}

ModuleUpgradeOutcome BatchUpgrade::secondaryFree(ModuleUpgradeRecord& record) {
    const ManagerRead<std::uint8_t> status = secondaryStatus();
    if (!status.okay()) {
        record.step = UpgradeResult::NoStatus;
        return ModuleUpgradeOutcome::StepFailed;
    }
    if ((status.value & kStatusInBoot) == 0) return ModuleUpgradeOutcome::Upgraded;
    const StepResult exited = orderSecondaryExit();
    if (isFailure(exited.value)) {
        record.step = exited;
        return ModuleUpgradeOutcome::StepFailed;
    }
    return secondaryLeft() ? ModuleUpgradeOutcome::Upgraded
                           : ModuleUpgradeOutcome::SecondaryStillInBoot;
}

StepResult BatchUpgrade::orderSecondaryExit() {
    shared_.selectedTarget.store(secondaryEntry_);
    sequence_.runStep(UpgradeCommand::ExitBootloader, packages_.manifest.entry(secondaryEntry_));
    const StepOutcome& step = sequence_.lastStep();
    return step.command == UpgradeCommand::ExitBootloader ? step.result
                                                          : StepResult(UpgradeResult::Failed);
}

bool BatchUpgrade::secondaryLeft() {
    const std::chrono::milliseconds ordered = link_.clock.now();
    for (;;) {
        const ManagerRead<std::uint8_t> status =
            cmdStatus(link_, manager_.managerAddress, kSecondaryTarget);
        if (status.okay() && (status.value & kStatusInBoot) == 0) return true;
        if (stopped() || link_.clock.now() - ordered >= kLeaveBootloaderLimit) return false;
        if (!link_.clock.sleepFor(kLeaveBootloaderPollWait)) return false;
    }
}

ManagerRead<std::uint8_t> BatchUpgrade::secondaryStatus() {
    const ManagerRead<std::uint8_t> status =
        cmdStatus(link_, manager_.managerAddress, kSecondaryTarget);
    if (status.okay() || !link_.clock.sleepFor(kStatusRetryWait)) return status;
    return cmdStatus(link_, manager_.managerAddress, kSecondaryTarget);
}

bool BatchUpgrade::managerListed() {
    const std::chrono::milliseconds asked = link_.clock.now();
    for (;;) {
        if (manager_.managerAddress != kNoManagerAddress && !manager_.deviceTarget.view().empty()) {
            return true;
        }
        if (stopped() || link_.clock.now() - asked >= kBatchManagerLimit) return false;
        // Nothing is ordered: the pass runs a discovery step, which paces it.
        sequence_.runStep(UpgradeCommand::None, sequence_.chosenEntry());
    }
}

ModuleUpgradeOutcome BatchUpgrade::chooseSecondary(const std::string& package,
                                                   ModuleUpgradeRecord& record) {
    if (secondaryEntry_ < 0) {
        if (packages_.readManifest(package, manager_.deviceTarget.view(), link_.console) !=
            ManifestResult::Read) {
            return ModuleUpgradeOutcome::NoManifest;
        }
        secondaryEntry_ = entryOf(packages_.manifest, kSecondaryTarget);
        if (secondaryEntry_ < 0) return ModuleUpgradeOutcome::NoSecondaryTarget;
        const ManifestEntry entry = packages_.manifest.entry(secondaryEntry_);
        FileByteSource source(packages_.packageDirectory() / entry.package);
        const MemberLocation image = findMember(source, entry.member);
        imageKnown_ = image.result == ExtractResult::Extracted;
        imageBytes_ = image.size;
        imageCrc_ = image.crc;
    }
    record.imageKnown = imageKnown_;
    record.imageBytes = imageBytes_;
    record.imageCrc = imageCrc_;
    return ModuleUpgradeOutcome::Upgraded;
}

bool BatchUpgrade::moduleAnswers(int address, ModuleIdentity& identity) {
    const std::chrono::milliseconds left = link_.clock.now();
    for (;;) {
        if (std::optional<ModuleIdentity> read = access_.read_identity(address)) {
            identity = std::move(*read);
            return true;
        }
        if (stopped() || link_.clock.now() - left >= kModuleBackLimit) return false;
        if (!link_.clock.sleepFor(kModuleBackPollWait)) return false;
    }
}

}  // namespace qm4200
