// The upgrade sequence's values, heard by a recording listener, with no window
// kit built into this program: a whole upgrade of target 'p' from the
// manager's discovery to its exit from the bootloader, and the refusals that
// reach the user at once.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/action_codes.h"
#include "packages/package_fixtures.h"
#include "packages/zip_writer.h"
#include "upgrade/fake_manager.h"
#include "upgrade/upgrade_sequence.h"

namespace qm4200 {
namespace {

using testing::Bytes;
using testing::FakeManager;

// What the listener hears, one alternative per call; a reported result is the
// StepResult itself.
struct Listed {
    std::string firstDevice;
    bool operator==(const Listed&) const = default;
};
struct Refused {
    StepResult result;
    bool operator==(const Refused&) const = default;
};
struct Dropped {
    bool operator==(const Dropped&) const = default;
};
struct Event {
    using Heard = std::variant<Listed, UpgradeActivity, StatusFlags, StepResult, Refused, Dropped>;
    // Implicit, so that a list of events reads as the values heard.
    template <typename T>
    Event(T value) : heard(std::move(value)) {}

    Heard heard;
    bool operator==(const Event&) const = default;
};
using Events = std::vector<Event>;

void printResult(const StepResult& result, std::ostream* out) {
    *out << "result " << static_cast<int>(result.value);
    if (result.passwordProblem != PasswordProblem::None) {
        *out << " (password problem " << static_cast<int>(result.passwordProblem) << ")";
    }
}

void PrintTo(const Event& event, std::ostream* out) {
    const Event::Heard& heard = event.heard;
    if (const auto* e = std::get_if<Listed>(&heard)) {
        *out << "listed '" << e->firstDevice << "'";
    } else if (const auto* e = std::get_if<UpgradeActivity>(&heard)) {
        *out << "activity " << static_cast<int>(e->stage) << " " << e->sent << "/" << e->total;
        if (e->stage == UpgradeStage::Erasing) {
            *out << " erase " << e->erase.command << " phase " << static_cast<int>(e->erase.phase)
                 << " at " << e->erase.elapsed.count() << "ms, wait " << e->erase.wait.count()
                 << "ms";
        }
    } else if (const auto* e = std::get_if<StatusFlags>(&heard)) {
        *out << "flags inBoot=" << e->inBoot << " manager=" << e->manager << " erased=" << e->erased
             << " badAddress=" << e->badAddress << " badCrc=" << e->badCrc;
    } else if (const auto* e = std::get_if<StepResult>(&heard)) {
        printResult(*e, out);
    } else if (const auto* e = std::get_if<Refused>(&heard)) {
        *out << "refused: ";
        printResult(e->result, out);
    } else {
        *out << "order dropped";
    }
}

class RecordingListener final : public UpgradeListener {
  public:
    Events events;
    std::vector<std::chrono::milliseconds> activityTimes;

    void listingChanged(std::string_view firstDevice) override {
        events.emplace_back(Listed{std::string(firstDevice)});
    }
    // An activity is heard without its time; the times are kept apart.
    void activity(const UpgradeActivity& activity) override {
        UpgradeActivity untimed = activity;
        untimed.at = {};
        events.emplace_back(untimed);
        activityTimes.push_back(activity.at);
    }
    void flagsRead(const StatusFlags& flags) override { events.emplace_back(flags); }
    void resultReported(const StepResult& result) override { events.emplace_back(result); }
    void stepRefused(const StepResult& result) override { events.emplace_back(Refused{result}); }
    void orderDropped() override { events.emplace_back(Dropped{}); }

    // The events since the last call.
    Events take() { return std::exchange(events, {}); }
};

constexpr StatusFlags kManagerOnly{.manager = true};
constexpr StatusFlags kInBoot{.inBoot = true, .manager = true};
constexpr StatusFlags kInBootErased{.inBoot = true, .manager = true, .erased = true};

UpgradeActivity sending(long sent, long total) {
    return {UpgradeStage::Sending, sent, total};
}

// An erase under way, `elapsed` after its first command, in its fixed wait.
UpgradeActivity erasing(std::chrono::milliseconds elapsed, std::chrono::milliseconds wait) {
    return {UpgradeStage::Erasing, 0, 0, {}, {ErasePhase::FixedWait, elapsed, wait, 1}};
}

// The sequence on a fresh bus: the manager still to be found, the package
// "fw.zip" with target 'p' and its image of 72 bytes in the scratch directory.
class UpgradeValues : public ::testing::Test {
  protected:
    UpgradeValues() {
        port.clock().setRunFlag(shared.running);
        port.setResponder([this](const Bytes& request) { return manager.answer(request); });
        const std::string bytes = testing::imageBytes(72);
        image.assign(bytes.begin(), bytes.end());
        testing::writeFile(
            scratch / "fw.zip",
            zipPackage({{"manifest.txt", ">p,DEV-A,img.bin,B7\n"}, {"img.bin", bytes}}));
    }

    // Passes until the manager is listed, then its package read and target 'p' chosen.
    void findManagerAndChooseP() {
        for (int pass = 0; pass < 10 && listener.events.empty(); ++pass) sequence.managerPass();
        ASSERT_EQ(listener.take(), (Events{Listed{"01:QM4200-MGR-1"}}));
        ASSERT_EQ(packages.readManifest("fw.zip", state.deviceTarget.view(), console),
                  ManifestResult::Read);
        shared.selectedTarget = 0;
    }
    // One pass with the command ordered; gives what the listener heard.
    Events order(UpgradeCommand command) {
        shared.directory.pendingUpgrade = command;
        sequence.managerPass();
        return listener.take();
    }

    FakeManager manager;
    SharedState shared;
    testing::FakeSerialPort port;
    CapturingConsole console;
    ManagerLink link{port, console, port.clock()};
    ManagerState state;
    testing::PackageScratch scratch;
    Packages packages{scratch.path(), scratch.path()};
    RecordingListener listener;
    UpgradePassword password = parseUpgradePassword("Zq9#");
    UpgradeSequence sequence{link, state, packages, shared, listener, password, scratch.path()};
    Bytes image;
};

TEST_F(UpgradeValues, AWholeUpgradeOfThePrimaryTarget) {
    findManagerAndChooseP();

    EXPECT_EQ(order(UpgradeCommand::EnterBootloader),
              (Events{UpgradeActivity{UpgradeStage::EnteringBootloader},
                      StepResult{UpgradeResult::Okay}, kInBoot}));
    // The erase tells its time each second of its 2.5 s wait: the write's
    // exchange took 8 ms of it.
    using namespace std::chrono_literals;
    EXPECT_EQ(order(UpgradeCommand::Erase),
              (Events{UpgradeActivity{UpgradeStage::Erasing}, erasing(1008ms, kEraseSettleWait),
                      erasing(2008ms, kEraseSettleWait), StepResult{UpgradeResult::Okay},
                      kInBootErased}));
    // The flags as the run starts, after each block's reply and after the
    // final write; the result comes last, with no reading of the flags after it.
    listener.activityTimes.clear();
    const std::chrono::milliseconds programmed = port.clock().now();
    EXPECT_EQ(order(UpgradeCommand::Program),
              (Events{kInBootErased, UpgradeActivity{UpgradeStage::Programming}, sending(32, 72),
                      kInBoot, sending(64, 72), kInBoot, sending(72, 72), kInBoot, kInBoot,
                      StepResult{UpgradeResult::ProgrammingDone}}));
    // Each activity is timed on the link's clock as it is told: the start
    // before the first block goes out, each block once its reply is in.
    const std::vector<std::chrono::milliseconds> times = listener.activityTimes;
    ASSERT_EQ(times.size(), 4u);
    EXPECT_GE(times[0], programmed);
    for (std::size_t k = 1; k < times.size(); ++k) {
        EXPECT_GE(times[k] - times[k - 1], kManagerReplyWait) << "block " << k;
    }
    EXPECT_LT(times.back(), port.clock().now()) << "the final write's waits come after";
    EXPECT_EQ(manager.targets['p'].received, image);
    EXPECT_EQ(sequence.lastStep().command, UpgradeCommand::Program);
    EXPECT_FALSE(sequence.lastStep().failed);
    EXPECT_EQ(order(UpgradeCommand::ExitBootloader),
              (Events{StepResult{UpgradeResult::Okay}, kManagerOnly}));

    EXPECT_EQ(sequence.lastResult(), StepResult{UpgradeResult::Okay});
    EXPECT_FALSE(manager.targets['p'].inBoot);
}

TEST_F(UpgradeValues, ARefusalAndADroppedOrderAreToldAsTheyHappen) {
    findManagerAndChooseP();
    password = parseUpgradePassword(nullptr);

    const StepResult refused{UpgradeResult::EnterBootloaderRefused, PasswordProblem::NotSet};
    EXPECT_EQ(order(UpgradeCommand::EnterBootloader),
              (Events{Refused{refused}, refused, kManagerOnly}));
    EXPECT_TRUE(sequence.lastStep().failed);

    // "exit bootloader" ordered again while the first one runs.
    manager.targets['p'].inBoot = true;
    manager.onStatus = [this] { shared.directory.pendingUpgrade = UpgradeCommand::ExitBootloader; };
    EXPECT_EQ(order(UpgradeCommand::ExitBootloader),
              (Events{StepResult{UpgradeResult::Okay}, kManagerOnly, Dropped{}}));
}

// The window's pass takes its order from the channel; the upgrade of every
// module and the command-line tool give theirs to runStep directly. Both
// roads serve the same step with the same events and leave the channel empty.
TEST_F(UpgradeValues, AnOrderFromTheChannelAndOneGivenDirectlyAreServedAlike) {
    findManagerAndChooseP();
    const auto viaChannel = [this] { return order(UpgradeCommand::ExitBootloader); };
    const auto direct = [this] {
        sequence.runStep(UpgradeCommand::ExitBootloader, sequence.chosenEntry());
        return listener.take();
    };
    for (const auto& serve :
         {std::function<Events()>(viaChannel), std::function<Events()>(direct)}) {
        manager.targets['p'].inBoot = true;
        EXPECT_EQ(serve(), (Events{StepResult{UpgradeResult::Okay}, kManagerOnly}));
        EXPECT_FALSE(manager.targets['p'].inBoot);
        EXPECT_EQ(sequence.lastStep().command, UpgradeCommand::ExitBootloader);
        EXPECT_EQ(shared.directory.pendingUpgrade.load(), UpgradeCommand::None);
    }
    // Nothing ordered: the flags are read again, no result is reported.
    sequence.runStep(UpgradeCommand::None, sequence.chosenEntry());
    EXPECT_EQ(listener.take(), (Events{kManagerOnly}));
}

}  // namespace
}  // namespace qm4200
