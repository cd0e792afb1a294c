// What the upgrade sequence tells about its work, as values: the manager's
// listing, the activity under way, the status flags read, the steps' results
// and the orders it drops. Whoever shows them (the window's upgrade panel)
// listens; the sequence knows nothing of how they are shown.
//
// How the upgrade layer says it failed: a step gives a StepResult, its
// UpgradeResult saying what became of it (None: nothing of its own to say;
// isFailure tells a failure) and, where the user needs it, a value such as
// why the password is missing. A refusal or a dropped order is a call on the
// listener, never a text: every line the user reads is made in src/present.
// Orders come in as one UpgradeCommand, whose None orders nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "manager/manager_commands.h"

namespace qm4200 {

// The five status flags of a target, from its status byte.
struct StatusFlags {
    bool inBoot = false;      // 0x80: the target runs its bootloader
    bool manager = false;     // 0x40
    bool erased = false;      // 0x01: its memory is erased
    bool badAddress = false;  // 0x08
    bool badCrc = false;      // 0x02
    bool operator==(const StatusFlags&) const = default;
};

constexpr StatusFlags statusFlagsOf(int status) {
    return {(status & kStatusInBoot) != 0, (status & kStatusManager) != 0,
            (status & kStatusErased) != 0, (status & kStatusBadAddress) != 0,
            (status & kStatusBadCrc) != 0};
}

// The part of a step that has just begun, or the image sent so far.
enum class UpgradeStage : std::uint8_t {
    EnteringBootloader,  // the password and the write go out
    Erasing,             // an erase goes out, or the erase under way has gone on
    Programming,         // the image is about to be sent
    Sending,             // a block of the image has been answered
};

// Where an erase stands while it runs: Begun as an erase command goes out,
// then in the fixed wait after the command, then reading the status until the
// target reports its memory erased.
enum class ErasePhase : std::uint8_t { Begun, FixedWait, UntilErased };

struct EraseProgress {
    ErasePhase phase = ErasePhase::Begun;
    // Since the step's first erase command.
    std::chrono::milliseconds elapsed{0};
    // FixedWait: the wait's length; UntilErased: how long the erase may take in all.
    std::chrono::milliseconds wait{0};
    // Which erase command of the step: a programming run repeats it until erased.
    int command = 1;
    bool operator==(const EraseProgress&) const = default;
};

struct UpgradeActivity {
    UpgradeStage stage = UpgradeStage::EnteringBootloader;
    // For Sending: the image's bytes sent so far, and its size.
    long sent = 0;
    long total = 0;
    // When it was told, on the link's clock: what the rate and the time left
    // of an upload are reckoned from.
    std::chrono::milliseconds at{0};
    // For Erasing: how far the erase has come; Begun for the command itself.
    EraseProgress erase{};
    bool operator==(const UpgradeActivity&) const = default;
};

// What a step came to. Okay, Failed and TargetNotGiven are the write
// command's own results.
enum class UpgradeResult : std::uint8_t {
    None,  // the step had nothing to do, such as entering a bootloader already entered
    Okay,
    Failed,
    TargetNotGiven,
    ProgrammingDone,
    ExitPrimaryFirst,        // 's' leaves its bootloader only while 'p' runs its application
    NoStatus,                // the target's status could not be read
    NotInBoot,               // the target is not in its bootloader
    NoImage,                 // the image could not be taken out of its package or opened
    SequenceTrouble,         // a block was refused or answered with another block number
    EraseIncomplete,         // not erased within kEraseLimit
    ProgrammingStopped,      // stopped before the final write
    ImageDamaged,            // the image's CRC-32 differs from the package's
    ImageSizesDisagree,      // the image's sizes in the package differ
    ImageTruncated,          // the package ends inside the image
    SelectTarget,            // ordered without a valid target: nothing sent
    EnterBootloaderRefused,  // no valid upgrade password: nothing sent
    PortLost,                // the port was lost (an unplugged adapter) during the upload
};

// A step's result with what the user is told besides: for
// EnterBootloaderRefused, why the installation has no upgrade password.
struct StepResult {
    StepResult() = default;
    // Implicit: a result without a problem is its value alone.
    StepResult(UpgradeResult value, PasswordProblem passwordProblem = PasswordProblem::None)
        : value(value), passwordProblem(passwordProblem) {}

    UpgradeResult value = UpgradeResult::None;
    PasswordProblem passwordProblem = PasswordProblem::None;
    bool operator==(const StepResult&) const = default;
};

// Anything but None, Okay and ProgrammingDone.
constexpr bool isFailure(UpgradeResult result) {
    return result != UpgradeResult::None && result != UpgradeResult::Okay &&
           result != UpgradeResult::ProgrammingDone;
}

// The step result of a write command.
constexpr UpgradeResult writeResult(ManagerResult result) {
    switch (result) {
        case ManagerResult::Okay:
            return UpgradeResult::Okay;
        case ManagerResult::TargetNotGiven:
            return UpgradeResult::TargetNotGiven;
        default:
            return UpgradeResult::Failed;
    }
}

// How one module's part of an upgrade of every module ended.
enum class ModuleUpgradeOutcome : std::uint8_t {
    Upgraded,              // programmed, out of its bootloader and answering again
    VersionUnchanged,      // as Upgraded, but its dc-swv and pfc-swv read as before
    NoIdentity,            // its identity could not be read before the upgrade
    NoManager,             // no upgrade manager listed in time
    NoManifest,            // the package's manifest could not be read for the manager
    NoSecondaryTarget,     // the manager lists no target 's', or the manifest none for it
    SecondaryStillInBoot,  // 's' was in its bootloader before the request and did not
                           // leave it when told to: the module was not asked
    StepFailed,            // a step of the upgrade failed: see the step's result
    BootloaderNotLeft,     // 's' was still in its bootloader after the exit, ordered twice
    NotBack,               // it did not answer again in time after its bootloader
    Stopped,               // the program was ended during its part
};

// One module's line of the upgrade report.
struct ModuleUpgradeRecord {
    std::int64_t startedAt = 0;  // seconds since 1970-01-01 00:00 UTC
    int address = 0;
    std::string serial;
    std::string package;
    char target = 0;
    // The image as the package holds it; unknown until the manifest is read.
    bool imageKnown = false;
    std::uint32_t imageBytes = 0;
    std::uint32_t imageCrc = 0;
    ModuleUpgradeOutcome outcome = ModuleUpgradeOutcome::Stopped;
    StepResult step;  // for StepFailed: the failed step's result
    std::string dcSwvBefore, pfcSwvBefore, dcSwvAfter, pfcSwvAfter;
    double seconds = 0;
    bool upgraded() const { return outcome == ModuleUpgradeOutcome::Upgraded; }
    bool versionUnchanged() const { return outcome == ModuleUpgradeOutcome::VersionUnchanged; }
};

// Why an upgrade of every module touched none.
enum class BatchRefusal : std::uint8_t {
    NoModules,         // the modules table is empty
    NoPackage,         // the package's manifest cannot be read
    NoSecondaryEntry,  // the package's manifest has no entry for target 's'
    NoPassword,        // no valid upgrade password: no request would be taken
};

// What an upgrade of every module tells, from the worker's thread.
class BatchListener {
  public:
    virtual ~BatchListener() = default;
    // problem: for NoPassword, why the installation has none.
    virtual void batchRefused(BatchRefusal refusal, std::string_view package,
                              PasswordProblem problem) = 0;
    virtual void moduleStarted(int address) = 0;
    virtual void moduleDone(const ModuleUpgradeRecord& record) = 0;
    // unchanged: the modules programmed whose versions read as before, counted
    // apart from the upgraded and the failed ones.
    virtual void batchEnded(int upgraded, int failed, int unchanged) = 0;
};

// Every call comes from the worker's thread, between manager commands, never
// while the port's exchange lock is held.
class UpgradeListener {
  public:
    virtual ~UpgradeListener() = default;
    // The manager's listing changed: its first listed device ("01:QM4200-MGR-1"),
    // empty when the first slot lists none.
    virtual void listingChanged(std::string_view firstDevice) = 0;
    virtual void activity(const UpgradeActivity& activity) = 0;
    // The chosen target's status as last read.
    virtual void flagsRead(const StatusFlags& flags) = 0;
    // The latest step result, at the end of a pass that served an order: the
    // result of an earlier step when this one produced none.
    virtual void resultReported(const StepResult& result) = 0;
    // A step refused before anything went on the bus, which the user must be
    // told of at once: "enter bootloader" without the upgrade password.
    virtual void stepRefused(const StepResult& result) = 0;
    // An order made while a step ran was dropped at the step's end.
    virtual void orderDropped() = 0;
};

}  // namespace qm4200
