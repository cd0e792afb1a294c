// qm4200-cli driven against the bus simulator, as a user's script would: the
// console texts, the table, the setpoint fields, the CSV log and the exit codes.
// The cases are written once for every build of the program; a test file
// instantiates both suites with its platform's runner:
//   tests/e2e/cli_sim_test.cpp            the Linux program on the simulator's link
//   tests/windows_build/host/cli_wine_test.cpp  the Windows program under Wine, on a
//                                         COM port mapped to the simulator
//
// A runner is a type with:
//   Bus                    the simulator as the program reaches it, made from the
//                          simulator's options; ready() and sim()
//   port(bus)              the --port argument that names the bus
//   command(arguments)     the command line that runs the program with arguments
//   csvText(bytes)         the CSV log as the program meant it, from its file's bytes
//   checkSetup()           fails (with ASSERT) when the platform is not set up to run
//   stop()                 ends whatever the platform leaves running after the program
//   kCrLfOutput            true: every line of standard output ends in CR LF;
//                          false: in LF
//   kMissingPort           a port name that opens nothing, and kMissingPortText, the
//                          program's whole standard output for it: the error line
//                          and the system's words for its number
//   kSkipWithoutZip        true: a case that builds a package is skipped when
//                          /usr/bin/zip is missing; false: it fails
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/cli_output.h"
#include "support/processes.h"

namespace qm4200::testing {

// Runs the program; its standard output as the cases read it, every line
// ending in "\n", once its one line ending has been checked.
template <typename Runner>
CommandResult runProgram(const std::vector<std::string>& arguments,
                         const std::filesystem::path& directory) {
    CommandResult result = runCommand(Runner::command(arguments), directory);
    EXPECT_TRUE(linesEndOnlyIn(result.out, Runner::kCrLfOutput ? "\r\n" : "\n"))
        << "standard output mixes its line endings:\n"
        << result.out;
    result.out = lfLines(result.out);
    return result;
}

// The program on a bus that the simulator serves.
template <typename Runner>
class CliEndToEnd : public ::testing::Test {
  protected:
    using Bus = typename Runner::Bus;

    void SetUp() override { Runner::checkSetup(); }

    CommandResult cli(const Bus& bus, const std::vector<std::string>& arguments) const {
        EXPECT_TRUE(bus.ready());
        std::vector<std::string> withPort = {"--port", Runner::port(bus)};
        withPort.insert(withPort.end(), arguments.begin(), arguments.end());
        return runProgram<Runner>(withPort, workDir.path());
    }

    std::filesystem::path logFile() const { return workDir.path() / "qm4200-log.csv"; }
    std::string logText() const { return Runner::csvText(readWholeFile(logFile())); }

    bool zipMissing() const { return Runner::kSkipWithoutZip && access("/usr/bin/zip", X_OK) != 0; }

    // A stored ZIP `name` in the working directory with this manifest and these
    // members; false when zip fails.
    bool writePackage(const std::string& name, const std::string& manifest,
                      const std::vector<std::pair<std::string, std::string>>& members) const {
        const auto parts = workDir.path() / (name + ".parts");
        std::filesystem::create_directories(parts);
        std::vector<std::string> argv = {"/usr/bin/zip", "-q", "-0", "../" + name, "manifest.txt"};
        std::ofstream(parts / "manifest.txt") << manifest;
        for (const auto& [member, bytes] : members) {
            std::ofstream(parts / member, std::ios::binary) << bytes;
            argv.push_back(member);
        }
        return runCommand(argv, parts).exitCode == 0;
    }

    ScratchDirectory workDir;
};

TYPED_TEST_SUITE_P(CliEndToEnd);

TYPED_TEST_P(CliEndToEnd, SearchFillsTheTableAndTheSetpointFields) {
    typename TypeParam::Bus bus({"--modules", "3,6"});
    ASSERT_TRUE(bus.ready());

    const CommandResult result = this->cli(bus, {"search"});

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.rfind("Successful opening comport\n", 0), 0u);
    const Summary summary = summaryOf(result.out);
    EXPECT_EQ(summary.console, "Successful opening comport\n" + lfLines(progressLine({3, 6}, 99)));
    ASSERT_EQ(summary.rows.size(), 2u);
    const std::regex row1("1,3,[^,]+,-,-,-,-,-,-");
    const std::regex row2("2,6,[^,]+,-,-,-,-,-,-");
    EXPECT_TRUE(std::regex_match(summary.rows[0], row1)) << summary.rows[0];
    EXPECT_TRUE(std::regex_match(summary.rows[1], row2)) << summary.rows[1];
    EXPECT_NE(split(summary.rows[0], ',')[2], split(summary.rows[1], ',')[2]);
    EXPECT_TRUE(std::regex_match(summary.vset, std::regex(R"(\d+\.\d{3})"))) << summary.vset;
    EXPECT_TRUE(std::regex_match(summary.vcmd, std::regex(R"(\d+\.\d{3})"))) << summary.vcmd;
    // Every probe leaves its two trace lines on standard error.
    EXPECT_NE(result.err.find("send request: 63 03 00 13 00 01 "), std::string::npos);
}

// The menu as the window shows it, the given port first; nothing is opened.
TYPED_TEST_P(CliEndToEnd, PortsPrintsThePortMenuAndOpensNothing) {
    typename TypeParam::Bus bus({"--modules", "3"});
    ASSERT_TRUE(bus.ready());

    const CommandResult result = this->cli(bus, {"ports"});

    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto lines = split(result.out, '\n');
    ASSERT_GE(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[0], "not connected");
    EXPECT_EQ(lines[1], TypeParam::port(bus));
    EXPECT_EQ(result.out.find("comport"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("--- table"), std::string::npos) << "a step ran";
}

TYPED_TEST_P(CliEndToEnd, SingleStopsAtTheFirstModule) {
    typename TypeParam::Bus bus({"--modules", "3,6"});
    ASSERT_TRUE(bus.ready());

    const CommandResult result = this->cli(bus, {"--single", "search"});

    const Summary summary = summaryOf(result.out);
    EXPECT_EQ(summary.console, "Successful opening comport\n" + lfLines(progressLine({3}, 3)));
    ASSERT_EQ(summary.rows.size(), 1u);
    EXPECT_EQ(summary.rows[0].rfind("1,3,", 0), 0u);
}

TYPED_TEST_P(CliEndToEnd, ElevenModulesStopAfterTheTenth) {
    typename TypeParam::Bus bus({"--modules", "1,2,3,4,5,6,7,8,9,10,11"});
    ASSERT_TRUE(bus.ready());

    const CommandResult result = this->cli(bus, {"search"});

    const Summary summary = summaryOf(result.out);
    EXPECT_EQ(summary.console, "Successful opening comport\n" +
                                   lfLines(progressLine({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10)));
    ASSERT_EQ(summary.rows.size(), 10u);
    EXPECT_EQ(summary.rows[9].rfind("10,10,", 0), 0u);
    EXPECT_EQ(result.err.find("send request: 0B "), std::string::npos) << "module 11 was probed";
}

TYPED_TEST_P(CliEndToEnd, PollingFillsReadingsAndASilentModuleShowsQuestionMarks) {
    // Module 6 answers the search (probe, identity, three scales), then falls silent.
    typename TypeParam::Bus bus({"--modules", "3,6", "--silent-after", "6:5"});
    ASSERT_TRUE(bus.ready());

    const CommandResult result = this->cli(bus, {"search", "poll", "2"});

    const Summary summary = summaryOf(result.out);
    ASSERT_EQ(summary.rows.size(), 2u) << result.out;
    EXPECT_TRUE(std::regex_match(summary.rows[0], kPolledRow)) << summary.rows[0];
    const auto row1 = split(summary.rows[0], ',');
    ASSERT_EQ(row1.size(), 9u);
    for (int column = 3; column <= 5; ++column) {
        EXPECT_TRUE(std::regex_match(row1[column], std::regex(R"(\d+\.\d{2})"))) << row1[column];
    }
    for (int column = 6; column <= 8; ++column) {
        EXPECT_TRUE(std::regex_match(row1[column], std::regex(R"(\d+\.\d{3})"))) << row1[column];
    }
    EXPECT_TRUE(std::regex_match(summary.rows[1], std::regex("2,6,[^,]+,\\?,\\?,\\?,\\?,\\?,\\?")))
        << summary.rows[1];
    // Said once, of the silent module only.
    EXPECT_EQ(countOf(summary.console, "module 6 stopped answering\n"), 1u) << summary.console;
    EXPECT_EQ(summary.console.find("module 3 "), std::string::npos) << summary.console;
}

TYPED_TEST_P(CliEndToEnd, SetpointIsBroadcastAndReadBack) {
    typename TypeParam::Bus bus({"--modules", "3,6"});
    ASSERT_TRUE(bus.ready());

    const CommandResult before = this->cli(bus, {"--single", "search"});
    const CommandResult result =
        this->cli(bus, {"--single", "search", "vset", "48", "vcmd", "abc"});

    const Summary summary = summaryOf(result.out);
    EXPECT_EQ(summary.vset, "48.000");
    // A text that is not a number writes nothing and shows the module's value again.
    EXPECT_EQ(summary.vcmd, summaryOf(before.out).vcmd);
    EXPECT_FALSE(summary.vcmd.empty());
    EXPECT_NE(result.err.find("mb_write_reg: 00 06 03 88 12 C0 "), std::string::npos);
    EXPECT_EQ(result.err.find("mb_write_reg: 00 06 03 89 "), std::string::npos);
    // Said, and the run fails: the text was not sent.
    EXPECT_NE(summary.console.find("Vset 48.000 written to 1 module\n"), std::string::npos)
        << summary.console;
    EXPECT_NE(summary.console.find("Vcmd not written: abc is not a number\n"), std::string::npos)
        << summary.console;
    EXPECT_EQ(result.exitCode, 1);
}

TYPED_TEST_P(CliEndToEnd, DetailsAndStatusReports) {
    typename TypeParam::Bus bus({"--modules", "3"});
    ASSERT_TRUE(bus.ready());

    // One module is all the reports need: a single search finds it and its scale factors.
    const CommandResult result =
        this->cli(bus, {"--single", "search", "details", "3", "status", "3", "standby-on", "3",
                        "status", "3", "details", "9"});

    const std::string& out = result.out;
    const std::regex details(
        "3 details:\n"
        "\tserial\t[^\t\r\n]+\n"
        "\tgroup\t0x[0-9A-F]{2}\n"
        "\tpart\t[^\t\r\n]+\n"
        "\tcc\t[^\t\r\n]+\n"
        "\tseries\t[^\t\r\n]+\n"
        "\tclei\t[^\t\r\n]+\n"
        "\tdc-swv\t\\d+\\.\\d+ \\d+/\\d+/\\d+ \\d+:\\d+\n"
        "\tpfc-swv\t\\d+\\.\\d+ \\d+/\\d+/\\d+ \\d+:\\d+\n"
        "\tvin\t[0-9.]+ / [0-9.]+ / [0-9.]+\n"
        "\tiin\t[0-9.]+ / [0-9.]+ / [0-9.]+\n"
        "\tpower\t\\d+\n"
        "\tvcathode\t[0-9.]+\n"
        "\tvanode\t[0-9.]+\n"
        "\tcurrent\t[0-9.]+\n"
        "\ttemp\t[0-9.]+\n"
        "\tvbus\\+\t[0-9.]+\n"
        "\tvbus-\t[0-9.]+\n");
    std::smatch match;
    EXPECT_TRUE(std::regex_search(out, match, details)) << out;
    EXPECT_NE(out.find("3 rectStatus: (0x1800) ON ready \n"), std::string::npos) << out;
    EXPECT_NE(out.find("3 rectStatus: (0x1200) stdby ready \n"), std::string::npos) << out;
    EXPECT_NE(out.find("9 details:\n\tno data available\n"), std::string::npos) << out;
    EXPECT_NE(out.find("enter standby sent to module 3\n"), std::string::npos) << out;
}

TYPED_TEST_P(CliEndToEnd, LogAppendsOneLinePerPolledModuleOnlyWhileTicked) {
    // Ten modules end the search at address 10.
    typename TypeParam::Bus bus({"--modules", "1,2,3,4,5,6,7,8,9,10"});
    ASSERT_TRUE(bus.ready());

    this->cli(bus, {"search", "poll", "3"});
    EXPECT_FALSE(std::filesystem::exists(this->logFile()));

    const auto before = std::chrono::system_clock::now();
    this->cli(bus, {"--log", "search", "poll", "3"});
    this->cli(bus, {"--log", "search", "poll", "1"});

    const auto lines = split(this->logText(), '\n');
    const std::vector<std::string> addresses = {"1", "2", "3", "1"};
    ASSERT_EQ(lines.size(), addresses.size());
    const std::regex line(
        R"((\d+),(\d+),\d+\.\d\d,\d+\.\d\d,\d+\.\d\d,\d+\.\d{3},\d+\.\d{3},\d+\.\d{3})");
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch());
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[k], match, line)) << lines[k];
        EXPECT_EQ(match[2], addresses[k]);
        EXPECT_NEAR(static_cast<double>(std::stoll(match[1])), static_cast<double>(now.count()),
                    30.0);
    }
}

TYPED_TEST_P(CliEndToEnd, DamagedRepliesShowQuestionMarksAndTheWorkGoesOn) {
    // Every fourth reply of the bus arrives with a bad CRC.
    typename TypeParam::Bus bus({"--modules", "3,6,17", "--corrupt-every", "4"});
    ASSERT_TRUE(bus.ready());

    const CommandResult result = this->cli(bus, {"--log", "search", "poll", "11"});

    ASSERT_EQ(result.exitCode, 0);
    const Summary summary = summaryOf(result.out);
    // Ticking "Log" names the log file, with its whole path, before the search.
    const std::regex heading(
        "Successful opening comport\n"
        "logging readings to ([A-Za-z]:\\\\|/)[^\r\n]*qm4200-log\\.csv\n"
        "Search for modules\\.\\.\\. [\\s\\S]*");
    EXPECT_TRUE(std::regex_match(summary.console, heading)) << summary.console;
    EXPECT_NE(summary.console.find(" 99 \n"), std::string::npos);
    ASSERT_FALSE(summary.rows.empty());
    EXPECT_NE(result.err.find("(bad crc)"), std::string::npos);
    std::size_t questionMarks = 0;
    for (const auto& row : summary.rows) {
        const auto cells = split(row, ',');
        ASSERT_EQ(cells.size(), 9u) << row;
        questionMarks += static_cast<std::size_t>(std::count(cells.begin() + 3, cells.end(), "?"));
    }
    EXPECT_GT(questionMarks, 0u);
    // One log line per polled module, "?" included.
    const auto lines = split(this->logText(), '\n');
    EXPECT_EQ(lines.size(), summary.rows.size());
}

// A module's serial is its own bytes: a comma must stay in its column, and an
// escape sequence must reach neither the terminal nor a script reading the rows.
TYPED_TEST_P(CliEndToEnd, OutsideBytesInASerialStayInTheirColumnAndShowEscaped) {
    typename TypeParam::Bus bus({"--modules", "3", "--serial", "3:AB,C\x1B[2J\"x\r\n"});
    ASSERT_TRUE(bus.ready());

    const CommandResult result = this->cli(bus, {"search", "details", "3"});

    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string shown = R"(AB,C\x1B[2J"x\r\n)";
    const Summary summary = summaryOf(result.out);
    ASSERT_EQ(summary.rows.size(), 1u) << result.out;
    EXPECT_EQ(summary.rows[0], R"(1,3,"AB,C\x1B[2J""x\r\n",-,-,-,-,-,-)");
    EXPECT_NE(summary.console.find(shown), std::string::npos) << summary.console;
    EXPECT_EQ(result.out.find('\x1B'), std::string::npos);
    EXPECT_EQ(result.err.find('\x1B'), std::string::npos);
}

TYPED_TEST_P(CliEndToEnd, UpgradeModeNeedsThePasswordSetting) {
    typename TypeParam::Bus bus({"--modules", "3"});
    ASSERT_TRUE(bus.ready());
    unsetenv("QM4200_UPGRADE_PASSWORD");

    // The refusal ends the run: the status read after it is not made.
    const CommandResult refused = this->cli(bus, {"upgrade-mode", "3", "status", "3"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err.find("05 E2"), std::string::npos)
        << "no upgrade write without a password";
    EXPECT_NE(refused.err.find("QM4200_UPGRADE_PASSWORD"), std::string::npos);
    EXPECT_EQ(refused.err.find("03 03 01 2D"), std::string::npos) << refused.err;

    // The setting reaches the program through its environment (under Wine, Wine's).
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    const CommandResult sent = this->cli(bus, {"upgrade-mode", "3"});
    unsetenv("QM4200_UPGRADE_PASSWORD");
    EXPECT_NE(
        sent.err.find("send request: 03 06 05 E2 ** ** ** ** :: 03 06 05 E2 ** ** ** **  (okay)"),
        std::string::npos)
        << sent.err;
    EXPECT_NE(sent.err.find("send request: 03 06 05 E4 73 01 "), std::string::npos);
    EXPECT_EQ(sent.err.find("4B 57"), std::string::npos) << "the password shows in the trace";
}

// A module command or report that gets no good answer is a failed step: the
// run ends with 1 and the line that says what was not done, the step after it
// is not run, and the summary is still written. The same step to a module
// that answers is carried out.
TYPED_TEST_P(CliEndToEnd, AModuleStepWithoutAnAnswerEndsTheRunWithOne) {
    typename TypeParam::Bus bus({"--modules", "3"});
    ASSERT_TRUE(bus.ready());
    struct Case {
        std::vector<std::string> step;
        int exitCode;
        std::string line;     // the line on standard error; empty: none
        std::string console;  // a line the console shows for it
    };
    const Case cases[] = {
        {{"lamp-test", "42"},
         1,
         "lamp test to module 42: no response",
         "lamp test to module 42: no response\n"},
        {{"restart", "42"},
         1,
         "restart to module 42: no response",
         "restart to module 42: no response\n"},
        {{"standby-on", "42"},
         1,
         "enter standby to module 42: no response",
         "enter standby to module 42: no response\n"},
        {{"standby-off", "42"},
         1,
         "exit standby to module 42: no response",
         "exit standby to module 42: no response\n"},
        {{"details", "42"},
         1,
         "details of module 42: no answer",
         "42 details:\n\tno data available\n"},
        {{"status", "42"}, 1, "status of module 42: no answer", "42 rectStatus: (0xFFFFFFFF) \n"},
        {{"upgrade-mode", "42"},
         1,
         "upgrade to module 42: no response",
         "upgrade to module 42: no response\n"},
        {{"lamp-test", "3"}, 0, "", "lamp test sent to module 3\n"},
    };
    // The upgrade request goes out only with the password.
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step[0] + " " + c.step[1]);
        std::vector<std::string> arguments = c.step;
        arguments.insert(arguments.end(), {"status", "3"});

        const CommandResult result = this->cli(bus, arguments);

        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        const Summary summary = summaryOf(result.out);
        EXPECT_NE(summary.console.find(c.console), std::string::npos) << summary.console;
        EXPECT_NE(result.out.find("--- table\n"), std::string::npos) << "no summary";
        // The step after it, the status read of module 3, runs only after a step carried out.
        const bool statusRead = result.err.find("send request: 03 03 01 2D") != std::string::npos;
        EXPECT_EQ(statusRead, c.exitCode == 0) << result.err;
        if (c.line.empty()) {
            EXPECT_EQ(result.err.find("qm4200-cli: "), std::string::npos) << result.err;
        } else {
            EXPECT_NE(result.err.find("qm4200-cli: " + c.line + "\n"), std::string::npos)
                << result.err;
        }
    }
    unsetenv("QM4200_UPGRADE_PASSWORD");
}

TYPED_TEST_P(CliEndToEnd, UpgradeOfThePrimaryTargetDeliversTheImageByteForByte) {
    if (this->zipMissing()) GTEST_SKIP() << "zip is not installed";
    // The simulated manager takes the password from its environment at start.
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    const auto images = this->workDir.path() / "images";
    typename TypeParam::Bus bus({"--modules", "3", "--image-dir", images.string()});
    ASSERT_TRUE(bus.ready());

    // 33 bytes: two blocks, of 32 and of 1. Among them CR, LF and Ctrl-Z,
    // which a file read in Windows text mode would change.
    std::string image = patternImage(33, 5);
    image[3] = '\n';
    image[17] = '\r';
    image[30] = '\x1A';
    ASSERT_TRUE(
        this->writePackage("fw.zip", ">p,qm4200,img.bin,test image\n", {{"img.bin", image}}));

    const CommandResult result =
        this->cli(bus, {"wait-manager", "20", "package", "fw.zip", "target", "0",
                        "enter-bootloader", "program", "exit-bootloader"});
    unsetenv("QM4200_UPGRADE_PASSWORD");

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readWholeFile(images / "p.bin"), image);
    EXPECT_EQ(countOf(result.err, "| Data"), 2u);
    EXPECT_NE(result.out.find("module=01:"), std::string::npos) << result.out;
    // The exit of the bootloader was the last step.
    EXPECT_NE(result.out.find("status=okay\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("4B 57 4C 4D"), std::string::npos)
        << "the password shows in the trace";
}

// Standard error, not a terminal here, carries the upload's progress a line
// at a time among the trace lines, and its end line with the bytes, seconds
// and kbit/s.
TYPED_TEST_P(CliEndToEnd, AnUploadPrintsItsProgressAndEndsWithItsRate) {
    if (this->zipMissing()) GTEST_SKIP() << "zip is not installed";
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    typename TypeParam::Bus bus({"--modules", "3"});
    ASSERT_TRUE(bus.ready());
    // 200 bytes: six blocks of 32 and one of 8.
    ASSERT_TRUE(this->writePackage("fw.zip", ">p,qm4200,img.bin,test image\n",
                                   {{"img.bin", patternImage(200, 3)}}));

    const CommandResult result = this->cli(bus, {"wait-manager", "20", "package", "fw.zip",
                                                 "target", "0", "enter-bootloader", "program"});
    unsetenv("QM4200_UPGRADE_PASSWORD");
    ASSERT_EQ(result.exitCode, 0) << result.err;

    // The first block's line and the last, each a line of its own.
    EXPECT_TRUE(std::regex_search(
        result.err,
        std::regex("\nprogramming\\.\\.\\. 32 bytes of 200  16%  [0-9.]+ k?B/s, 0:0\\d left\n")))
        << result.err;
    EXPECT_TRUE(std::regex_search(
        result.err,
        std::regex("\nprogramming\\.\\.\\. 200 bytes of 200  100%  [0-9.]+ k?B/s, 0:00 left\n")))
        << result.err;
    std::smatch end;
    ASSERT_TRUE(std::regex_search(
        result.err, end,
        std::regex("\nuploaded 200 bytes in (\\d+\\.\\d) s, (\\d+\\.\\d) kbit/s\n")))
        << result.err;
    EXPECT_EQ(countOf(result.err, "uploaded "), 1u);
    EXPECT_EQ(countOf(result.err, "\rprogramming"), 0u) << "rewritten in place on a file";
    // Seven blocks, each waiting for its reply, take at least 0.35 s; the rate
    // is the bytes over that time.
    const double seconds = std::stod(end[1]);
    const double kilobits = std::stod(end[2]);
    EXPECT_GE(seconds, 0.3);
    EXPECT_NEAR(kilobits, 200 * 8 / seconds / 1000, 0.1 + 200 * 8 / seconds / 1000 * 0.2);
    EXPECT_NE(result.out.find("status=programming done\n"), std::string::npos) << result.out;
}

// "upgrade" for 's' as one order: programmed, then out of its bootloader, and
// the module polled again.
TYPED_TEST_P(CliEndToEnd, UpgradeRunsEveryStepOfTheSecondaryAsOneOrder) {
    if (this->zipMissing()) GTEST_SKIP() << "zip is not installed";
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    const auto images = this->workDir.path() / "images";
    typename TypeParam::Bus bus({"--modules", "3", "--image-dir", images.string()});
    ASSERT_TRUE(bus.ready());
    const std::string image = patternImage(40, 7);
    ASSERT_TRUE(this->writePackage("fw.zip", ">s,qm4200,s.bin,secondary\n", {{"s.bin", image}}));

    const CommandResult result =
        this->cli(bus, {"--single", "search", "upgrade-mode", "3", "wait-manager", "20", "package",
                        "fw.zip", "target", "0", "upgrade", "poll", "1"});
    unsetenv("QM4200_UPGRADE_PASSWORD");

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readWholeFile(images / "s.bin"), image);
    EXPECT_NE(result.out.find("status=okay\n"), std::string::npos) << result.out;
    const std::string log = readWholeFile(bus.sim().scratch() / "sim.err");
    EXPECT_NE(log.find("target s: bootloader left"), std::string::npos) << log;
    const Summary summary = summaryOf(result.out);
    ASSERT_EQ(summary.rows.size(), 1u) << result.out;
    EXPECT_TRUE(std::regex_match(summary.rows[0], kPolledRow)) << summary.rows[0];
}

// Every module in one go: each one's line in the report, a module that
// ignores its upgrade request recorded as failed, and the run going on past it.
TYPED_TEST_P(CliEndToEnd, UpgradeAllRecordsEachModuleAndGoesOnPastOneThatRefuses) {
    if (this->zipMissing()) GTEST_SKIP() << "zip is not installed";
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    const auto images = this->workDir.path() / "images";
    typename TypeParam::Bus bus(
        {"--modules", "3,6,17", "--refuse-upgrade", "6", "--image-dir", images.string()});
    ASSERT_TRUE(bus.ready());
    const std::string image = patternImage(40, 9);
    ASSERT_TRUE(this->writePackage("fw.zip", ">s,qm4200,s.bin,secondary\n>p,qm4200,p.bin,primary\n",
                                   {{"s.bin", image}, {"p.bin", patternImage(33, 3)}}));
    ASSERT_TRUE(this->writePackage("nos.zip", ">p,qm4200,p.bin,primary\n",
                                   {{"p.bin", patternImage(33, 3)}}));

    const CommandResult empty = this->cli(bus, {"upgrade-all", "fw.zip"});
    const CommandResult noSecondary =
        this->cli(bus, {"--single", "search", "upgrade-all", "nos.zip"});
    const CommandResult all = this->cli(bus, {"search", "upgrade-all", "fw.zip"});
    unsetenv("QM4200_UPGRADE_PASSWORD");

    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_NE(empty.out.find("upgrade-all: no module in the table"), std::string::npos)
        << empty.out;
    EXPECT_EQ(noSecondary.exitCode, 1);
    EXPECT_NE(noSecondary.out.find("upgrade-all: nos.zip has no image for target s"),
              std::string::npos)
        << noSecondary.out;
    EXPECT_EQ(countOf(noSecondary.err, "05 E4"), 0u) << "a module was asked to upgrade";

    EXPECT_EQ(all.exitCode, 1) << all.err;
    EXPECT_NE(all.out.find("upgrade-all: 2 upgraded, 1 failed\n"), std::string::npos) << all.out;
    EXPECT_EQ(readWholeFile(images / "s.bin"), image);
    EXPECT_EQ(readWholeFile(images / "p.bin"), "") << "only 's' is programmed";
    const std::string report =
        TypeParam::csvText(readWholeFile(this->workDir.path() / "qm4200-upgrade-report.csv"));
    const std::regex line(
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ,(\\d+),QM4200-SIM-0000\\d+R?,fw\\.zip,s,40,"
        "[0-9A-F]{8},([a-z ]+),[^,]+,[^,]+,([^,]*),([^,]*),\\d+\\.\\d");
    std::vector<std::string> results;
    std::istringstream lines(report);
    std::string text;
    std::getline(lines, text);
    EXPECT_EQ(text.rfind("time,address,serial,package,target,", 0), 0u) << report;
    while (std::getline(lines, text)) {
        std::smatch found;
        ASSERT_TRUE(std::regex_match(text, found, line)) << text;
        results.push_back(found[1].str() + " " + found[2].str());
        EXPECT_EQ(found[3].str().empty(), found[2].str() != "upgraded") << text;
    }
    EXPECT_EQ(results, (std::vector<std::string>{"3 upgraded", "6 failed to enter bootloader",
                                                 "17 upgraded"}));
}

TYPED_TEST_P(CliEndToEnd, SecondaryTargetLeavesItsBootloaderAfterThePrimaryAndPollingResumes) {
    if (this->zipMissing()) GTEST_SKIP() << "zip is not installed";
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    const auto images = this->workDir.path() / "images";
    typename TypeParam::Bus bus({"--modules", "3", "--image-dir", images.string()});
    ASSERT_TRUE(bus.ready());
    // 40 bytes for 's': blocks of 32 and 8. The image of 'p' is never sent.
    const std::string image = patternImage(40, 11);
    ASSERT_TRUE(this->writePackage("fw.zip", ">s,qm4200,s.bin,secondary\n>p,qm4200,p.bin,primary\n",
                                   {{"s.bin", image}, {"p.bin", patternImage(33, 3)}}));
    const auto simulatorLog = [&bus] { return readWholeFile(bus.sim().scratch() / "sim.err"); };

    // The module's upgrade-mode request puts 's' in its bootloader and the tool
    // in manager mode. Once 's' is programmed, 'p' enters its own bootloader,
    // which keeps 's' in its bootloader.
    // The refused exit of 's' is the last step, and a failed one.
    const CommandResult first = this->cli(
        bus, {"upgrade-mode", "3", "wait-manager", "20", "package", "fw.zip", "target", "0",
              "program", "target", "1", "enter-bootloader", "target", "0", "exit-bootloader"});

    ASSERT_EQ(first.exitCode, 1) << first.err;
    EXPECT_EQ(readWholeFile(images / "s.bin"), image);
    EXPECT_EQ(countOf(first.err, "| Data"), 2u);
    EXPECT_EQ(countOf(first.err, " R A4 73 "), 2u) << "the blocks went to another target";
    EXPECT_NE(first.out.find("status=please exit primary bootloader first\n"), std::string::npos)
        << first.out;
    EXPECT_NE(simulatorLog().find("target p: bootloader entered"), std::string::npos);
    EXPECT_EQ(simulatorLog().find("target s: bootloader left"), std::string::npos);

    // Found by a search, back in manager mode through the module: 'p' leaves
    // its bootloader, then 's' does, and the worker polls the module again.
    const CommandResult second = this->cli(
        bus, {"--single", "search", "upgrade-mode", "3", "wait-manager", "20", "package", "fw.zip",
              "target", "1", "exit-bootloader", "target", "0", "exit-bootloader", "poll", "1"});
    unsetenv("QM4200_UPGRADE_PASSWORD");

    ASSERT_EQ(second.exitCode, 0) << second.err;
    const Summary summary = summaryOf(second.out);
    ASSERT_EQ(summary.rows.size(), 1u) << second.out;
    EXPECT_TRUE(std::regex_match(summary.rows[0], kPolledRow)) << summary.rows[0];
    EXPECT_EQ(summary.rows[0].rfind("1,3,", 0), 0u);
    EXPECT_NE(second.out.find("status=okay\n"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("flags=in-boot:0,manager:1,"), std::string::npos) << second.out;
    const std::string log = simulatorLog();
    const auto primaryLeft = log.find("target p: bootloader left");
    ASSERT_NE(primaryLeft, std::string::npos) << log;
    EXPECT_NE(log.find("target s: bootloader left", primaryLeft), std::string::npos) << log;
}

TYPED_TEST_P(CliEndToEnd, ABlockWithoutAGoodReplyEndsTheRunWithSequenceTrouble) {
    if (this->zipMissing()) GTEST_SKIP() << "zip is not installed";
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    const auto images = this->workDir.path() / "images";
    // The manager withholds every second reply, and every 32nd reply it sends
    // goes out with a bad CRC. A request whose first reply is withheld gets its
    // answer at the second try; when that answer is the damaged one, the third
    // try's reply is withheld again: no good reply in three tries. Both counts
    // run on replies, not on time, so the same request fails in every run; with
    // about ten requests before the first block, it is one of the 64 blocks.
    typename TypeParam::Bus bus({"--modules", "3", "--image-dir", images.string(), "--drop-every",
                                 "2", "--corrupt-every", "32"});
    ASSERT_TRUE(bus.ready());
    ASSERT_TRUE(this->writePackage("fw.zip", ">p,qm4200,img.bin,test image\n",
                                   {{"img.bin", patternImage(64 * 32, 7)}}));

    // The erase step first: the programming run then skips its own, longer
    // erase. The failed run ends the script: the exit after it is not sent, so
    // the target stays in its bootloader instead of starting a half image.
    const CommandResult result =
        this->cli(bus, {"wait-manager", "20", "package", "fw.zip", "target", "0",
                        "enter-bootloader", "erase", "program", "exit-bootloader"});
    unsetenv("QM4200_UPGRADE_PASSWORD");

    ASSERT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("qm4200-cli: program: sequence trouble"), std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("status=sequence trouble\n"), std::string::npos) << result.out;
    // Every block but the last was acknowledged; the run ended at the first
    // block without a good reply.
    const std::size_t blocks = countOf(result.err, "| Data");
    EXPECT_GT(blocks, 1u);
    EXPECT_LT(blocks, 64u);
    EXPECT_EQ(countOf(result.err, "cmdData: status="), blocks - 1) << result.err;
    // Nor was the image completed.
    EXPECT_FALSE(std::filesystem::exists(images / "p.bin"));
    EXPECT_EQ(readWholeFile(bus.sim().scratch() / "sim.err").find("image complete"),
              std::string::npos);
    EXPECT_EQ(readWholeFile(bus.sim().scratch() / "sim.err").find("bootloader left"),
              std::string::npos);
}

TYPED_TEST_P(CliEndToEnd, ADamagedImageErasesNothingAndEndsTheRun) {
    if (this->zipMissing()) GTEST_SKIP() << "zip is not installed";
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    const auto images = this->workDir.path() / "images";
    typename TypeParam::Bus bus({"--modules", "3", "--image-dir", images.string()});
    ASSERT_TRUE(bus.ready());
    const std::string image = patternImage(64, 9);
    ASSERT_TRUE(
        this->writePackage("fw.zip", ">p,qm4200,img.bin,test image\n", {{"img.bin", image}}));
    // One bit of the stored image flipped in the package: its CRC-32 no longer matches.
    const auto package = this->workDir.path() / "fw.zip";
    std::string bytes = readWholeFile(package);
    const auto at = bytes.find(image);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 20] = static_cast<char>(bytes[at + 20] ^ 0x04);
    std::ofstream(package, std::ios::binary | std::ios::trunc) << bytes;

    const CommandResult result =
        this->cli(bus, {"wait-manager", "20", "package", "fw.zip", "target", "0",
                        "enter-bootloader", "program", "exit-bootloader"});
    unsetenv("QM4200_UPGRADE_PASSWORD");

    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.out.find("status=image damaged: CRC mismatch\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("qm4200-cli: program: image damaged: CRC mismatch"),
              std::string::npos)
        << result.err;
    const std::string log = readWholeFile(bus.sim().scratch() / "sim.err");
    EXPECT_NE(log.find("target p: bootloader entered"), std::string::npos) << log;
    EXPECT_EQ(log.find("erasing"), std::string::npos) << log;
    EXPECT_EQ(log.find("bootloader left"), std::string::npos) << log;
    EXPECT_EQ(countOf(result.err, "| Data"), 0u);
}

TYPED_TEST_P(CliEndToEnd, AStaleTargetOfAnotherPackageIsNotProgrammed) {
    if (this->zipMissing()) GTEST_SKIP() << "zip is not installed";
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    const auto images = this->workDir.path() / "images";
    typename TypeParam::Bus bus({"--modules", "3", "--image-dir", images.string()});
    ASSERT_TRUE(bus.ready());
    ASSERT_TRUE(this->writePackage(
        "fw.zip", ">p,qm4200,a.bin,first\n>p,qm4200,b.bin,second\n>p,qm4200,c.bin,third\n",
        {{"a.bin", patternImage(40, 1)},
         {"b.bin", patternImage(40, 2)},
         {"c.bin", patternImage(40, 3)}}));
    ASSERT_TRUE(this->writePackage("one.zip", ">p,qm4200,one.bin,only\n",
                                   {{"one.bin", patternImage(40, 4)}}));

    const CommandResult result =
        this->cli(bus, {"wait-manager", "20", "package", "fw.zip", "target", "2", "package",
                        "one.zip", "enter-bootloader", "program"});
    unsetenv("QM4200_UPGRADE_PASSWORD");

    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.out.find("status=select a file and target\n"), std::string::npos)
        << result.out;
    EXPECT_FALSE(std::filesystem::exists(images / "p.bin"));
    EXPECT_EQ(readWholeFile(bus.sim().scratch() / "sim.err").find("bootloader entered"),
              std::string::npos);
}

REGISTER_TYPED_TEST_SUITE_P(
    CliEndToEnd, SearchFillsTheTableAndTheSetpointFields, PortsPrintsThePortMenuAndOpensNothing,
    SingleStopsAtTheFirstModule, ElevenModulesStopAfterTheTenth,
    PollingFillsReadingsAndASilentModuleShowsQuestionMarks, SetpointIsBroadcastAndReadBack,
    DetailsAndStatusReports, LogAppendsOneLinePerPolledModuleOnlyWhileTicked,
    DamagedRepliesShowQuestionMarksAndTheWorkGoesOn,
    OutsideBytesInASerialStayInTheirColumnAndShowEscaped, UpgradeModeNeedsThePasswordSetting,
    AModuleStepWithoutAnAnswerEndsTheRunWithOne,
    UpgradeOfThePrimaryTargetDeliversTheImageByteForByte,
    AnUploadPrintsItsProgressAndEndsWithItsRate,
    SecondaryTargetLeavesItsBootloaderAfterThePrimaryAndPollingResumes,
    UpgradeRunsEveryStepOfTheSecondaryAsOneOrder,
    UpgradeAllRecordsEachModuleAndGoesOnPastOneThatRefuses,
    ABlockWithoutAGoodReplyEndsTheRunWithSequenceTrouble, ADamagedImageErasesNothingAndEndsTheRun,
    AStaleTargetOfAnotherPackageIsNotProgrammed);

// The program before any bus: its command line and a port that is not there.
template <typename Runner>
class CliWithoutABus : public ::testing::Test {
  protected:
    void SetUp() override { Runner::checkSetup(); }
    void TearDown() override { Runner::stop(); }

    CommandResult cli(const std::vector<std::string>& arguments) const {
        return runProgram<Runner>(arguments, workDir.path());
    }

    ScratchDirectory workDir;
};

TYPED_TEST_SUITE_P(CliWithoutABus);

TYPED_TEST_P(CliWithoutABus, UsageAndUnopenablePort) {
    const CommandResult usage = this->cli({"poll", "x"});
    EXPECT_EQ(usage.exitCode, 2);
    // One line, in the text mode of the platform's standard error.
    std::string usageLine = usage.err;
    std::erase(usageLine, '\r');
    EXPECT_EQ(usageLine,
              "qm4200-cli: poll needs a number of passes, not 'x'; see qm4200-cli --help\n");
    EXPECT_TRUE(usage.out.empty());

    const CommandResult version = this->cli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("qm4200-cli \\d+\\.\\d+\\.\\d+\n")))
        << version.out;

    const CommandResult missing = this->cli({"--port", TypeParam::kMissingPort, "search"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, TypeParam::kMissingPortText);
    EXPECT_TRUE(missing.err.empty()) << "no step runs";
}

REGISTER_TYPED_TEST_SUITE_P(CliWithoutABus, UsageAndUnopenablePort);

}  // namespace qm4200::testing
