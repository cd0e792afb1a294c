// qm4200-cli against the bus simulator on Linux: the end-to-end cases of
// support/cli_cases.h with the program on the simulator's link, and a Modbus
// master that nobody here wrote (mbpoll) reading the simulator's registers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/cli_cases.h"
#include "support/processes.h"

namespace qm4200::testing {

// The Linux program, reaching the simulator through its link.
struct LinuxCli {
    class Bus {
      public:
        explicit Bus(std::vector<std::string> options) : sim_(std::move(options)) {}
        bool ready() const { return sim_.ready(); }
        const Simulator& sim() const { return sim_; }

      private:
        Simulator sim_;
    };

    static std::string port(const Bus& bus) { return bus.sim().link(); }

    static std::vector<std::string> command(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {QM4200_CLI};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }

    // The log is written as it is meant: "\n" ends a line.
    static std::string csvText(const std::string& bytes) { return bytes; }

    static void checkSetup() {}
    static void stop() {}

    static constexpr const char* kMissingPort = "/no/such/port";
    static constexpr const char* kMissingPortText = "Error opening comport /no/such/port err=2\n";
    // A developer's machine may lack Info-ZIP; the cases that build a package
    // are then skipped rather than failed.
    static constexpr bool kSkipWithoutZip = true;
};

INSTANTIATE_TYPED_TEST_SUITE_P(CliAgainstSimulator, CliEndToEnd, LinuxCli);
INSTANTIATE_TYPED_TEST_SUITE_P(CliErrors, CliWithoutABus, LinuxCli);

namespace {

TEST(PeerMaster, MbpollReadsTheSimulatorsRegisters) {
    if (access("/usr/bin/mbpoll", X_OK) != 0) GTEST_SKIP() << "mbpoll is not installed";
    Simulator sim({"--modules", "3"});
    ASSERT_TRUE(sim.ready());
    ScratchDirectory dir;

    // Our own master reads the same registers; the peer must agree on their values.
    const CommandResult ours =
        runCommand({QM4200_CLI, "--port", sim.link(), "details", "3"}, dir.path());
    std::smatch group;
    ASSERT_TRUE(std::regex_search(ours.out, group, std::regex("\tgroup\t0x([0-9A-F]{2})")));

    for (const std::string reg : {"19", "523"}) {
        const CommandResult peer =
            runCommand({"/usr/bin/mbpoll", "-m", "rtu", "-b", "19200", "-P", "even", "-0", "-t",
                        "4", "-1", "-a", "3", "-r", reg, "-c", "1", sim.link()},
                       dir.path());
        ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err;
        std::smatch value;
        ASSERT_TRUE(
            std::regex_search(peer.out, value, std::regex("\\[" + reg + "\\]:\\s+(-?\\d+)")))
            << peer.out;
        const long registerValue = std::stol(value[1]);
        if (reg == "19") {
            EXPECT_EQ(registerValue & 0xFF, std::stol(group[1], nullptr, 16));
        } else {
            // The output voltage, in hundredths of a volt with the default scale: about 53.5 V.
            EXPECT_GT(registerValue, 4000);
            EXPECT_LT(registerValue, 6000);
        }
    }
}

// An adapter with local echo hands every request back ahead of the module's
// reply, and alone where no module answers. The search finds the same modules
// with the same readings as on a line without echo, and no module where only
// the echo came back.
TEST(LocalEcho, SearchAndPollingSeeTheSameModulesAndNoPhantoms) {
    CommandResult plain;
    CommandResult echoed;
    const auto run = [](std::vector<std::string> options, CommandResult& result) {
        Simulator sim(std::move(options));
        if (!sim.ready()) return;
        ScratchDirectory dir;
        result = runCommand({QM4200_CLI, "--port", sim.link(), "search", "poll", "2"}, dir.path());
    };
    std::thread withoutEcho(run, std::vector<std::string>{"--modules", "3,6"}, std::ref(plain));
    run({"--modules", "3,6", "--echo"}, echoed);
    withoutEcho.join();

    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    ASSERT_EQ(echoed.exitCode, 0) << echoed.err;
    const Summary expected = summaryOf(plain.out);
    const Summary seen = summaryOf(echoed.out);
    EXPECT_EQ(seen.console, "Successful opening comport\n" + progressLine({3, 6}, 99));
    ASSERT_EQ(seen.rows.size(), 2u) << echoed.out;
    ASSERT_EQ(expected.rows.size(), 2u) << plain.out;
    for (std::size_t row = 0; row < 2; ++row) {
        SCOPED_TRACE(seen.rows[row]);
        EXPECT_TRUE(std::regex_match(seen.rows[row], kPolledRow));
        const auto cells = split(seen.rows[row], ',');
        const auto reference = split(expected.rows[row], ',');
        ASSERT_EQ(cells.size(), 9u);
        ASSERT_EQ(reference.size(), 9u);
        // Row, address and serial exactly; the readings drift a little between runs.
        for (std::size_t column = 0; column < 3; ++column) {
            EXPECT_EQ(cells[column], reference[column]);
        }
        for (std::size_t column = 3; column < 9; ++column) {
            const double value = std::stod(cells[column]);
            const double base = std::stod(reference[column]);
            EXPECT_LE(std::fabs(value - base), 0.05 * std::fabs(base)) << "column " << column;
        }
    }
    EXPECT_EQ(seen.vset, expected.vset);
    EXPECT_EQ(seen.vcmd, expected.vcmd);
    // The echo shows in the trace, ahead of the reply it came with.
    EXPECT_NE(echoed.err.find(
                  "send request: 03 03 00 13 00 01 74 2D :: 03 03 00 13 00 01 74 2D 03 03 02 "),
              std::string::npos)
        << echoed.err.substr(0, 2000);
}

// The upgrade manager's frames come back the same way: a whole upgrade
// through an adapter with local echo finds the manager, passes the password
// and delivers the image byte for byte.
class LocalEchoUpgrade : public CliEndToEnd<LinuxCli> {};

TEST_F(LocalEchoUpgrade, DeliversTheImageByteForByte) {
    if (zipMissing()) GTEST_SKIP() << "zip is not installed";
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    const auto images = workDir.path() / "images";
    LinuxCli::Bus bus({"--modules", "3", "--image-dir", images.string(), "--echo"});
    ASSERT_TRUE(bus.ready());
    // 33 bytes: a full block of 32 and a block of 1.
    const std::string image = patternImage(33, 7);
    ASSERT_TRUE(writePackage("fw.zip", ">p,qm4200,img.bin,test image\n", {{"img.bin", image}}));

    const CommandResult result = cli(bus, {"wait-manager", "20", "package", "fw.zip", "target", "0",
                                           "enter-bootloader", "program", "exit-bootloader"});
    unsetenv("QM4200_UPGRADE_PASSWORD");

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readWholeFile(images / "p.bin"), image);
    EXPECT_EQ(countOf(result.err, "| Data"), 2u);
    EXPECT_EQ(countOf(result.err, "cmdData: status="), 2u) << result.err;
    EXPECT_NE(result.out.find("module=01:"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("status=okay\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("4B 57 4C 4D"), std::string::npos)
        << "the password shows in the trace";
}

// The fast link on a simulator that keeps a 19200 baud line's timing: a
// search, the upload of a package's 's' image as one order and a poll come to
// the same results as at the protocol's pace.
class FastLink : public CliEndToEnd<LinuxCli> {};

TEST_F(FastLink, UploadAndPollComeToTheSameResultsAsAtTheProtocolsPace) {
    if (zipMissing()) GTEST_SKIP() << "zip is not installed";
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    // 31 full blocks and one of 8 bytes.
    const std::string image = patternImage(1000, 13);
    ASSERT_TRUE(writePackage("fw.zip", ">s,qm4200,s.bin,secondary\n", {{"s.bin", image}}));
    const std::vector<std::string> steps = {
        "--single", "search", "upgrade-mode", "3", "wait-manager", "20",
        "package",  "fw.zip", "target",       "0", "upgrade",      "poll",
        "1"};
    struct Run {
        CommandResult result;
        std::string stored;
    };
    const auto run = [&](bool fast) {
        const auto images = workDir.path() / (fast ? "fast" : "protocol");
        LinuxCli::Bus bus({"--modules", "3", "--image-dir", images.string(), "--wire-baud", "19200",
                           "--proc-ms", "1"});
        std::vector<std::string> arguments = steps;
        if (fast) arguments.insert(arguments.begin(), "--fast-link");
        CommandResult result = cli(bus, arguments);
        return Run{std::move(result), readWholeFile(images / "s.bin")};
    };
    const Run protocol = run(false);
    const Run fast = run(true);
    unsetenv("QM4200_UPGRADE_PASSWORD");

    ASSERT_EQ(protocol.result.exitCode, 0) << protocol.result.err;
    ASSERT_EQ(fast.result.exitCode, 0) << fast.result.err;
    EXPECT_EQ(protocol.stored, image);
    EXPECT_EQ(fast.stored, image);
    EXPECT_EQ(countOf(fast.result.err, "| Data"), 32u);
    EXPECT_EQ(countOf(fast.result.err, "cmdData: status="), 32u);
    const Summary slow = summaryOf(protocol.result.out);
    const Summary quick = summaryOf(fast.result.out);
    EXPECT_EQ(quick.console, slow.console);
    ASSERT_EQ(quick.rows.size(), 1u) << fast.result.out;
    ASSERT_EQ(slow.rows.size(), 1u) << protocol.result.out;
    EXPECT_TRUE(std::regex_match(quick.rows[0], kPolledRow)) << quick.rows[0];
    // The readings drift; the row, address and serial do not.
    const auto identity = [](const std::string& row) {
        const auto cells = split(row, ',');
        return std::vector<std::string>(cells.begin(), cells.begin() + 3);
    };
    EXPECT_EQ(identity(quick.rows[0]), identity(slow.rows[0]));
    // The upgrade panel's lines, from "module=" on.
    const auto panel = [](const std::string& out) { return out.substr(out.find("\nmodule=")); };
    EXPECT_EQ(panel(fast.result.out), panel(protocol.result.out));
    EXPECT_NE(panel(fast.result.out).find("status=okay\n"), std::string::npos) << fast.result.out;
    for (const Run* each : {&protocol, &fast}) {
        EXPECT_EQ(countOf(each->result.err + each->result.out, "4B 57 4C 4D"), 0u)
            << "the password shows in the trace";
    }
}

// A stop signal in the middle of an upgrade of every module: the block under
// way ends, no block follows, the module is recorded as stopped, the summary
// is written and the run exits with 1 long before the image would be done.
class StopSignal : public CliEndToEnd<LinuxCli> {};

TEST_F(StopSignal, EndsAnUpgradeOfEveryModuleBetweenBlocks) {
    if (zipMissing()) GTEST_SKIP() << "zip is not installed";
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    const auto images = workDir.path() / "images";
    LinuxCli::Bus bus({"--modules", "3,6", "--image-dir", images.string()});
    ASSERT_TRUE(bus.ready());
    // 300 blocks: half a minute at the protocol's pace.
    ASSERT_TRUE(writePackage("fw.zip", ">s,qm4200,s.bin,secondary\n",
                             {{"s.bin", patternImage(300 * 32, 5)}}));
    const ScratchDirectory outputs;
    const auto outFile = outputs.path() / "out";
    const auto errFile = outputs.path() / "err";
    const pid_t pid = spawn(LinuxCli::command({"--port", bus.sim().link(), "search",
                                               "upgrade-all", "fw.zip", "poll", "1"}),
                            workDir.path(), outFile, errFile);
    unsetenv("QM4200_UPGRADE_PASSWORD");

    // Signalled once a few blocks have been acknowledged.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (countOf(readWholeFile(errFile), "cmdData: status=") < 3 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto signalled = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto took = std::chrono::steady_clock::now() - signalled;
    const std::string out = readWholeFile(outFile);
    const std::string err = readWholeFile(errFile);

    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself\n" << err.substr(0, 2000);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_LT(took, std::chrono::seconds(2));
    const std::size_t blocks = countOf(err, "| Data");
    EXPECT_GE(blocks, 3u);
    EXPECT_LT(blocks, 20u);
    // The last block's frame went out whole.
    const std::size_t lastBlock = err.rfind("| Data");
    EXPECT_NE(err.find('\n', lastBlock), std::string::npos) << err.substr(lastBlock);
    EXPECT_FALSE(std::filesystem::exists(images / "s.bin")) << "the image was completed";
    EXPECT_NE(out.find("upgrade-all: 0 upgraded, 1 failed\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("--- table\n"), std::string::npos) << "no summary";
    const std::string report = readWholeFile(workDir.path() / "qm4200-upgrade-report.csv");
    EXPECT_EQ(countOf(report, "\n"), 2u) << report;
    EXPECT_NE(report.find(",stopped,"), std::string::npos) << report;
    EXPECT_EQ(countOf(err, "4B 57 4C 4D"), 0u) << "the password shows in the trace";
}

}  // namespace
}  // namespace qm4200::testing
