// The upgrade of every module against the scripted manager and modules on one
// fake bus, in virtual time. Every module's request opens the same target 's';
// the bus here behaves as a real one would: a module that takes its request
// opens 's' for itself, and the image installed when 's' leaves its bootloader
// belongs to the module whose request opened it, whose dc version then moves.
// What each module's record says, how many image blocks went out during its
// part, and whether 's' was closed when its request came.
#include "upgrade/batch_upgrade.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "packages/package_fixtures.h"
#include "packages/zip_writer.h"
#include "present/upgrade_report.h"
#include "rectifier/fake_modules.h"
#include "upgrade/fake_manager.h"

namespace qm4200 {
namespace {

using testing::Bytes;

constexpr int kRegUpgradeRequest = 1508;
constexpr int kRegDcMinor = 59;

class SilentUpgradeListener final : public UpgradeListener {
  public:
    void listingChanged(std::string_view) override {}
    void activity(const UpgradeActivity&) override {}
    void flagsRead(const StatusFlags&) override {}
    void resultReported(const StepResult&) override {}
    void stepRefused(const StepResult&) override {}
    void orderDropped() override {}
};

// Each module's record as the report says it ("6 failed to enter bootloader"),
// the image blocks sent during its part, and the run's counts.
class RecordingBatch final : public BatchListener {
  public:
    explicit RecordingBatch(const testing::FakeManager& manager) : manager_(manager) {}

    std::vector<std::string> results;
    std::vector<std::size_t> blocks;
    std::vector<int> counts;  // upgraded, failed, unchanged

    void batchRefused(BatchRefusal, std::string_view, PasswordProblem) override {
        results.push_back("refused");
    }
    void moduleStarted(int) override { blocksBefore_ = manager_.blocks.size(); }
    void moduleDone(const ModuleUpgradeRecord& record) override {
        results.push_back(std::to_string(record.address) + " " + moduleUpgradeText(record));
        blocks.push_back(manager_.blocks.size() - blocksBefore_);
    }
    void batchEnded(int upgraded, int failed, int unchanged) override {
        counts = {upgraded, failed, unchanged};
    }

  private:
    const testing::FakeManager& manager_;
    std::size_t blocksBefore_ = 0;
};

struct BatchCase {
    const char* name;
    std::vector<int> modules;
    int exitsLost;           // orders to leave the bootloader the manager loses
    std::set<int> refusing;  // modules that ignore their upgrade request
    std::set<int> keeping;   // modules whose versions an image leaves as they were
    std::vector<std::string> results;
    std::vector<std::size_t> blocks;
    // Each upgrade request that reached a module, with the state of 's' then.
    std::vector<std::string> requests;
    std::vector<int> counts;
};

void PrintTo(const BatchCase& c, std::ostream* out) {
    *out << c.name;
}

// The table's modules, the manager and the package "fw.zip" with a 40-byte
// image for 's' (two blocks).
class BatchUpgradeTest : public ::testing::TestWithParam<BatchCase> {
  protected:
    BatchUpgradeTest() {
        const BatchCase& c = GetParam();
        port.clock().setRunFlag(shared.running);
        master.setPause([](auto) {});
        port.setResponder([this](const Bytes& request) -> std::optional<Bytes> {
            if (request.empty()) return std::nullopt;
            // The manager sits at bus address 1, and hears the discovery calls.
            if (request[0] == kEveryDevice || request[0] == 1) return manager.answer(request);
            return modules.respond(request);
        });
        std::size_t row = 1;
        for (const int address : c.modules) {
            modules.addIdentity(address, "SN-" + std::to_string(address));
            shared.directory.moduleAddress[row++] = address;
        }
        modules.onRequest = [this, c](const testing::Request& request) {
            if (request.function != kWriteSingleRegister || request.reg != kRegUpgradeRequest)
                return;
            testing::FakeManager::Target& secondary = manager.targets['s'];
            requests.push_back(std::to_string(request.address) +
                               (secondary.inBoot ? " s open" : " s closed"));
            if (c.refusing.count(request.address) != 0) return;
            if (!secondary.inBoot) imageComplete = false;
            secondary.inBoot = true;
            owner = request.address;
        };
        manager.exitsLost = c.exitsLost;
        manager.onWrite = [this, c](char target, int value) {
            if (target != 's') return;
            if (value == kWriteImageComplete) imageComplete = true;
            if (value == kWriteLeaveBootloader && imageComplete) {
                imageComplete = false;
                if (c.keeping.count(owner) == 0) ++modules.registers[owner][kRegDcMinor];
            }
        };
        testing::writeFile(scratch / "fw.zip",
                           zipPackage({{"manifest.txt", ">s,DEV-B,img.bin,B8\n"},
                                       {"img.bin", testing::imageBytes(40)}}));
    }

    testing::FakeManager manager;
    testing::FakeModules modules;
    std::vector<std::string> requests;
    bool imageComplete = false;
    int owner = 0;

    SharedState shared;
    testing::FakeSerialPort port;
    CapturingConsole console;
    UpgradePassword password = parseUpgradePassword("Zq9#");
    ModbusMaster master{port, console};
    RectifierAccess access{master, password};
    ManagerLink link{port, console, port.clock()};
    ManagerState state;
    testing::PackageScratch scratch;
    Packages packages{scratch.path(), scratch.path()};
    SilentUpgradeListener panel;
    UpgradeSequence sequence{link, state, packages, shared, panel, password, scratch.path()};
    RecordingBatch recorder{manager};
    BatchUpgrade batch{access, sequence, link, state, packages, shared, password, recorder};
};

TEST_P(BatchUpgradeTest, EachModuleIsProgrammedOnlyThroughItsOwnBootloader) {
    const BatchCase& c = GetParam();
    const int failed = batch.upgradeAll("fw.zip");

    EXPECT_EQ(recorder.results, c.results);
    EXPECT_EQ(recorder.blocks, c.blocks);
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(recorder.counts, c.counts);
    EXPECT_EQ(failed, c.counts.at(1));
}

INSTANTIATE_TEST_SUITE_P(
    Bus, BatchUpgradeTest,
    ::testing::Values(
        // The exit of 3 is lost once: ordered again, 's' leaves, and 6 finds it closed.
        BatchCase{"OneLostExitIsOrderedAgain",
                  {3, 6},
                  1,
                  {},
                  {},
                  {"3 upgraded", "6 upgraded"},
                  {2, 2},
                  {"3 s closed", "6 s closed"},
                  {2, 0, 0}},
        // Both exits for 3 are lost: 3 is not counted as upgraded, and 's' is let
        // out before 6 is asked.
        BatchCase{"AnExitLostTwiceFailsItsModuleAndIsClosedBeforeTheNext",
                  {3, 6},
                  2,
                  {},
                  {},
                  {"3 target s did not leave its bootloader", "6 upgraded"},
                  {2, 2},
                  {"3 s closed", "6 s closed"},
                  {1, 1, 0}},
        // 6 refuses its request while 's' is still open from 3: 6 fails and not
        // one block goes out for it; 17 is upgraded as usual.
        BatchCase{"ARefusalAfterALostExitIsNeverProgrammed",
                  {3, 6, 17},
                  2,
                  {6},
                  {},
                  {"3 target s did not leave its bootloader", "6 failed to enter bootloader",
                   "17 upgraded"},
                  {2, 0, 2},
                  {"3 s closed", "6 s closed", "17 s closed"},
                  {1, 2, 0}},
        // 's' stays in its bootloader whatever it is told: 6 is not even asked.
        BatchCase{"AStuckBootloaderIsNotOfferedToTheNextModule",
                  {3, 6},
                  3,
                  {},
                  {},
                  {"3 target s did not leave its bootloader",
                   "6 not asked: target s still in its bootloader"},
                  {2, 0},
                  {"3 s closed"},
                  {0, 2, 0}},
        // 6 runs the image but reads its versions as before: counted apart.
        BatchCase{"AModuleWhoseVersionsStayIsToldApart",
                  {3, 6},
                  0,
                  {},
                  {6},
                  {"3 upgraded", "6 upgraded, version unchanged"},
                  {2, 2},
                  {"3 s closed", "6 s closed"},
                  {1, 0, 1}}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm4200
