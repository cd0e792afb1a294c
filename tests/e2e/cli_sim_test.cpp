// qm4200-cli against the bus simulator on Linux: the end-to-end cases of
// support/cli_cases.h with the program on the simulator's link, and a Modbus
// master that nobody here wrote (mbpoll) reading the simulator's registers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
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
    static constexpr const char* kMissingPortText =
        "Error opening comport /no/such/port err=2\nNo such file or directory\n";
    // A developer's machine may lack Info-ZIP; the cases that build a package
    // are then skipped rather than failed.
    static constexpr bool kSkipWithoutZip = true;
    // Standard output's lines end in LF, the console's lines too.
    static constexpr bool kCrLfOutput = false;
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
    EXPECT_EQ(seen.console, "Successful opening comport\n" + lfLines(progressLine({3, 6}, 99)));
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

// A write's local echo is byte for byte a module's answer to it. Once the
// search's reads have shown the line to echo, a command to a module that is
// not there gets no response, and one to a module that is there is sent.
TEST(LocalEcho, ACommandToAnAbsentModuleGetsNoResponse) {
    Simulator sim({"--modules", "3,6", "--echo"});
    ASSERT_TRUE(sim.ready());
    ScratchDirectory dir;

    const CommandResult result = runCommand(
        {QM4200_CLI, "--port", sim.link(), "search", "lamp-test", "3", "lamp-test", "42"},
        dir.path());

    EXPECT_NE(result.out.find("lamp test sent to module 3\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("lamp test to module 42: no response\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("lamp test sent to module 42"), std::string::npos) << result.out;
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
    const pid_t pid = spawn(LinuxCli::command({"--port", bus.sim().link(), "search", "upgrade-all",
                                               "fw.zip", "poll", "1"}),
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
    EXPECT_NE(out.find("upgrade-all: 0 upgraded, 1 failed\n"), std::string::npos) << out;
    EXPECT_NE(out.find("--- table\n"), std::string::npos) << "no summary";
    const std::string report = readWholeFile(workDir.path() / "qm4200-upgrade-report.csv");
    EXPECT_EQ(countOf(report, "\n"), 2u) << report;
    EXPECT_NE(report.find(",stopped,"), std::string::npos) << report;
    EXPECT_EQ(countOf(err, "4B 57 4C 4D"), 0u) << "the password shows in the trace";
}

// A stop in mid-upload says where the upload stopped: standard error ends the
// progress with "upload stopped at N bytes of M after S s", N the bytes of the
// last progress line, and the status line shows the stop rather than the last
// block's count.
class StopInMidUpload : public CliEndToEnd<LinuxCli> {};

TEST_F(StopInMidUpload, EndsWithTheUploadsStopLineAndTheStatusLineSaysSo) {
    if (zipMissing()) GTEST_SKIP() << "zip is not installed";
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    LinuxCli::Bus bus({"--modules", "3"});
    ASSERT_TRUE(bus.ready());
    // 300 blocks: half a minute at the protocol's pace.
    ASSERT_TRUE(writePackage("fw.zip", ">s,qm4200,s.bin,secondary\n",
                             {{"s.bin", patternImage(300 * 32, 7)}}));
    const ScratchDirectory outputs;
    const auto outFile = outputs.path() / "out";
    const auto errFile = outputs.path() / "err";
    const pid_t pid =
        spawn(LinuxCli::command({"--port", bus.sim().link(), "search", "upgrade-all", "fw.zip"}),
              workDir.path(), outFile, errFile);
    unsetenv("QM4200_UPGRADE_PASSWORD");

    // Signalled once the upload's progress shows on standard error.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (readWholeFile(errFile).find("\nprogramming... ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string out = readWholeFile(outFile);
    const std::string err = readWholeFile(errFile);

    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself\n" << err.substr(0, 2000);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::smatch stop;
    ASSERT_TRUE(std::regex_search(
        err, stop, std::regex(R"(\nupload stopped at (\d+) bytes of 9600 after \d+\.\d s\n)")))
        << err.substr(err.size() > 3000 ? err.size() - 3000 : 0);
    // The block in flight when the signal came may show in the trace between.
    const std::size_t lastProgress = err.rfind("\nprogramming... ", stop.position(0));
    ASSERT_NE(lastProgress, std::string::npos) << err;
    EXPECT_EQ(err.substr(lastProgress, err.find("  ", lastProgress) - lastProgress),
              "\nprogramming... " + stop[1].str() + " bytes of 9600")
        << "the stop line and the last progress line disagree";
    const long sent = std::stol(stop[1]);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, 9600);
    EXPECT_EQ(sent % 32, 0);
    EXPECT_EQ(countOf(err, "upload stopped at "), 1u);
    EXPECT_EQ(countOf(err, "uploaded "), 0u);
    EXPECT_NE(out.find("status=programming stopped\n"), std::string::npos) << out;
    const std::string report = readWholeFile(workDir.path() / "qm4200-upgrade-report.csv");
    EXPECT_NE(report.find(",stopped,"), std::string::npos) << report;
}

// Standard output has one line ending, LF, the console's lines included;
// standard error keeps the trace's lines as they are made, in CR LF.
class LineEndings : public CliEndToEnd<LinuxCli> {};

TEST_F(LineEndings, StandardOutputEndsEveryLineInLfAndTheTraceKeepsItsCrLf) {
    LinuxCli::Bus bus({"--modules", "3"});
    ASSERT_TRUE(bus.ready());

    const CommandResult result =
        runCommand(LinuxCli::command({"--port", bus.sim().link(), "--single", "search", "details",
                                      "3", "status", "3", "lamp-test", "3"}),
                   workDir.path());

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(countOf(result.out, "\r"), 0u) << result.out;
    EXPECT_NE(result.out.find("\n3 details:\n\tserial\t"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("lamp test sent to module 3\n--- table\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find(" (okay)\r\n"), std::string::npos) << "the trace's own CR LF";
}

// Every module in one go on a bus that loses the exit of the first module's
// bootloader, and whose second module ignores its request: the exit is ordered
// again, and the refusing module is never programmed (the bootloader it would
// have found open is closed first). The first module's image leaves its
// versions as they were, which is told apart.
class UpgradeAllOnAFaultyBus : public CliEndToEnd<LinuxCli> {
  protected:
    // What the report says of each module: "3 upgraded", with its dc-swv
    // before and after.
    struct Line {
        std::string result;
        std::string dcBefore;
        std::string dcAfter;
        bool operator==(const Line&) const = default;
        friend void PrintTo(const Line& line, std::ostream* out) {
            *out << "{" << line.result << ", " << line.dcBefore << ", " << line.dcAfter << "}";
        }
    };
    std::vector<Line> reportLines() const {
        const std::regex line(
            "[^,]+,(\\d+),[^,]+,fw\\.zip,s,40,[0-9A-F]{8},(\"[^\"]*\"|[^,]*),([^,]*),[^,]*,"
            "([^,]*),[^,]*,\\d+\\.\\d");
        std::vector<Line> lines;
        std::istringstream text(readWholeFile(workDir.path() / "qm4200-upgrade-report.csv"));
        std::string next;
        std::getline(text, next);  // the header
        while (std::getline(text, next)) {
            std::smatch found;
            EXPECT_TRUE(std::regex_match(next, found, line)) << next;
            std::string result = found[2].str();
            if (result.starts_with('"')) result = result.substr(1, result.size() - 2);
            lines.push_back({found[1].str() + " " + result, found[3].str(), found[4].str()});
        }
        return lines;
    }
};

TEST_F(UpgradeAllOnAFaultyBus, ALostExitIsOrderedAgainAndARefusalIsNeverProgrammed) {
    if (zipMissing()) GTEST_SKIP() << "zip is not installed";
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    const auto images = workDir.path() / "images";
    LinuxCli::Bus bus({"--modules", "3,6", "--refuse-upgrade", "6", "--lose-exits", "1",
                       "--keep-version", "3", "--image-dir", images.string()});
    ASSERT_TRUE(bus.ready());
    ASSERT_TRUE(
        writePackage("fw.zip", ">s,qm4200,s.bin,secondary\n", {{"s.bin", patternImage(40, 9)}}));
    const CommandResult all = cli(bus, {"search", "upgrade-all", "fw.zip"});
    unsetenv("QM4200_UPGRADE_PASSWORD");

    EXPECT_EQ(all.exitCode, 1) << all.err.substr(0, 2000);
    EXPECT_NE(all.out.find("upgrade-all: 0 upgraded, 1 failed, 1 version unchanged\n"),
              std::string::npos)
        << all.out;
    const std::string was = "2.14 3/11/2024 14:5";
    EXPECT_EQ(reportLines(), (std::vector<Line>{{"3 upgraded, version unchanged", was, was},
                                                {"6 failed to enter bootloader", was, ""}}));
    const std::string log = readWholeFile(bus.sim().scratch() / "sim.err");
    EXPECT_EQ(countOf(log, "target s: order to leave the bootloader lost"), 1u) << log;
    EXPECT_EQ(countOf(log, "target s: image complete, 40 bytes"), 1u) << log;
    EXPECT_EQ(readWholeFile(images / "s.bin"), patternImage(40, 9));
}

// A report that cannot take its lines: the modules are upgraded and each is
// told on the console, but the run ends with 1 and says what is missing.
TEST_F(UpgradeAllOnAFaultyBus, AReportNotWrittenEndsTheRunWithOne) {
    if (zipMissing()) GTEST_SKIP() << "zip is not installed";
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    LinuxCli::Bus bus({"--modules", "3"});
    ASSERT_TRUE(bus.ready());
    ASSERT_TRUE(
        writePackage("fw.zip", ">s,qm4200,s.bin,secondary\n", {{"s.bin", patternImage(40, 9)}}));
    std::filesystem::create_directory(workDir.path() / "qm4200-upgrade-report.csv");
    const CommandResult all = cli(bus, {"search", "upgrade-all", "fw.zip"});
    unsetenv("QM4200_UPGRADE_PASSWORD");

    EXPECT_EQ(all.exitCode, 1) << all.err.substr(0, 2000);
    EXPECT_NE(all.out.find("upgrade-all: module 3: upgraded\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("qm4200-upgrade-report.csv: cannot write ("), std::string::npos)
        << all.out;
    EXPECT_NE(all.out.find("upgrade-all: 1 upgraded, 0 failed\n"), std::string::npos) << all.out;
    EXPECT_NE(all.err.find("qm4200-cli: upgrade-all: upgrade report not written: 1 module line "
                           "lost (qm4200-upgrade-report.csv)\n"),
              std::string::npos)
        << all.err.substr(all.err.size() > 2000 ? all.err.size() - 2000 : 0);
    EXPECT_NE(all.out.find("--- table\n"), std::string::npos) << "no summary";
}

// A stop signal while a monitor step polls, sent once its first poll has read
// a module's inputs: "monitor SECONDS" was cut short, as any other step would
// be, and ends the run with 1; "monitor 0" runs until that signal and ends
// with 0. Either way the step after it does not run and the summary is written.
TEST_F(StopSignal, EndsAMonitorStepAndOnlyMonitorZeroWithZero) {
    struct Case {
        std::string seconds;
        int exitCode;
    };
    for (const Case& c : {Case{"600", 1}, Case{"0", 0}}) {
        SCOPED_TRACE("monitor " + c.seconds);
        // Ten modules end the search at address 10.
        LinuxCli::Bus bus({"--modules", "1,2,3,4,5,6,7,8,9,10"});
        ASSERT_TRUE(bus.ready());
        const ScratchDirectory outputs;
        const auto outFile = outputs.path() / "out";
        const auto errFile = outputs.path() / "err";
        const pid_t pid = spawn(
            LinuxCli::command({"--port", bus.sim().link(), "monitor", c.seconds, "vset", "50.000"}),
            workDir.path(), outFile, errFile);

        // The search before the polls, then the first poll; a minute is ample.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (readWholeFile(errFile).find("mb_read_reg: 01 03 01 F4 ") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        const std::string out = readWholeFile(outFile);
        const std::string err = readWholeFile(errFile);

        ASSERT_NE(err.find("mb_read_reg: 01 03 01 F4 "), std::string::npos)
            << "no poll before the signal";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself\n" << err.substr(0, 2000);
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode)
            << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
        EXPECT_EQ(err.find("mb_write_reg: 00 06 03 88 "), std::string::npos) << "the vset step ran";
        EXPECT_EQ(countOf(err, "qm4200-cli: stopped\n"), c.exitCode == 1 ? 1u : 0u);
        EXPECT_NE(out.find("--- table\nrow,address,serial,VinA,VinB,VinC,Vout,Iout,MaxTemp\n1,1,"),
                  std::string::npos)
            << "no summary";
    }
}

// Readings the log could not keep end the run with 1 and a line that says how
// many were lost, where and why, once every step has run; a log that takes
// them ends it with 0.
class LogLoss : public CliEndToEnd<LinuxCli> {};

TEST_F(LogLoss, EndsTheRunWithOneAndTheLinesLost) {
    struct Case {
        const char* name;
        // Puts what the log meets in its place; false when the machine cannot.
        std::function<bool(const std::filesystem::path& log)> makeLog;
        std::string reason;  // empty: the lines are written
    };
    const Case cases[] = {
        {"a folder of the log's name",
         [](const std::filesystem::path& log) { return std::filesystem::create_directory(log); },
         "Is a directory"},
        {"a full disk",
         [](const std::filesystem::path& log) {
             if (!std::filesystem::exists("/dev/full")) return false;
             std::filesystem::create_symlink("/dev/full", log);
             return true;
         },
         "No space left on device"},
        {"a log that takes the lines", [](const std::filesystem::path&) { return true; }, ""},
    };
    // Ten modules end the search at address 10.
    LinuxCli::Bus bus({"--modules", "1,2,3,4,5,6,7,8,9,10"});
    ASSERT_TRUE(bus.ready());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(logFile());
        if (!c.makeLog(logFile())) continue;

        // Two polls, of modules 1 and 2; the status step after them runs all the same.
        const CommandResult result = cli(bus, {"--log", "search", "poll", "2", "status", "3"});

        const bool lost = !c.reason.empty();
        EXPECT_EQ(result.exitCode, lost ? 1 : 0) << result.err;
        const std::string line =
            "qm4200-cli: readings not logged: 2 lines lost to qm4200-log.csv (" + c.reason + ")\n";
        EXPECT_EQ(countOf(result.err, "qm4200-cli: "), lost ? 1u : 0u) << result.err;
        if (lost) {
            EXPECT_NE(result.err.find(line), std::string::npos) << result.err;
        }
        const Summary summary = summaryOf(result.out);
        EXPECT_EQ(countOf(summary.console, "qm4200-log.csv: cannot write (" + c.reason +
                                               "); readings are not logged\n"),
                  lost ? 1u : 0u)
            << summary.console;
        EXPECT_NE(summary.console.find("3 rectStatus: "), std::string::npos) << summary.console;
        if (!lost) {
            EXPECT_EQ(countOf(logText(), "\n"), 2u) << logText();
        }
    }
}

// A setpoint step goes out only as a number the whole text is, to a table
// that holds modules: otherwise it is refused with the line that says why,
// nothing is broadcast, the run ends with 1 and the steps after it do not run.
// The summary's field shows what it holds, as ever.
class SetpointSteps : public CliEndToEnd<LinuxCli> {};

TEST_F(SetpointSteps, ARefusedSetpointSendsNothingAndEndsTheRunWithOne) {
    struct Case {
        std::vector<std::string> steps;
        std::string line;     // the console's; on standard output it ends in LF
        std::string refused;  // the run's last word on standard error
    };
    const Case cases[] = {
        {{"vset", "50"},
         "Vset not written: no module in the table (search first)\r\n",
         "qm4200-cli: vset was refused\n"},
        {{"--single", "search", "vset", "abc"},
         "Vset not written: abc is not a number\r\n",
         "qm4200-cli: vset was refused\n"},
        {{"--single", "search", "vset", "53,7"},
         "Vset not written: 53,7 is not a number\r\n",
         "qm4200-cli: vset was refused\n"},
        {{"--single", "search", "vset", "953.5"},
         "Vset not written: 953.5 is out of range 0..655.35\r\n",
         "qm4200-cli: vset was refused\n"},
        // The step after the refused one is not run.
        {{"--single", "search", "vcmd", "5e1", "vset", "48"},
         "Vcmd not written: 5e1 is not a number\r\n",
         "qm4200-cli: vcmd was refused\n"},
    };
    LinuxCli::Bus bus({"--modules", "3,6,17"});
    ASSERT_TRUE(bus.ready());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);

        const CommandResult result = cli(bus, c.steps);

        EXPECT_EQ(result.exitCode, 1) << result.err;
        const Summary summary = summaryOf(result.out);
        EXPECT_EQ(countOf(summary.console, lfLines(c.line)), 1u) << summary.console;
        EXPECT_EQ(countOf(summary.console, " written to "), 0u) << summary.console;
        EXPECT_NE(result.err.find(c.line), std::string::npos) << "the trace has it too";
        EXPECT_NE(result.err.find(c.refused), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("mb_write_reg: 00 06 "), std::string::npos)
            << "a setpoint was broadcast";
    }
    // Without a search the field keeps the text given.
    EXPECT_EQ(summaryOf(cli(bus, {"vset", "50"}).out).vset, "50");
}

// A setpoint that went out is told with the number of the table's modules it
// went to, and the field shows it as the first module read it back.
TEST_F(SetpointSteps, ASetpointWrittenSaysToHowManyModules) {
    LinuxCli::Bus bus({"--modules", "3,6,17"});
    ASSERT_TRUE(bus.ready());

    const CommandResult all = cli(bus, {"search", "vset", "48", "vcmd", " 48.5 "});
    const CommandResult single = cli(bus, {"--single", "search", "vcmd", "49"});

    EXPECT_EQ(all.exitCode, 0) << all.err;
    const Summary summary = summaryOf(all.out);
    EXPECT_EQ(countOf(summary.console, "Vset 48.000 written to 3 modules\n"), 1u)
        << summary.console;
    EXPECT_EQ(countOf(summary.console, "Vcmd 48.500 written to 3 modules\n"), 1u)
        << summary.console;
    EXPECT_EQ(countOf(summary.console, " not taken by "), 0u) << summary.console;
    EXPECT_EQ(summary.vset, "48.000");
    EXPECT_EQ(summary.vcmd, "48.500");
    EXPECT_NE(all.err.find("mb_write_reg: 00 06 03 88 12 C0 "), std::string::npos);
    EXPECT_NE(all.err.find("mb_write_reg: 00 06 03 89 12 F2 "), std::string::npos);

    EXPECT_EQ(single.exitCode, 0) << single.err;
    EXPECT_EQ(countOf(summaryOf(single.out).console, "Vcmd 49.000 written to 1 module\n"), 1u)
        << single.out;
}

}  // namespace
}  // namespace qm4200::testing
