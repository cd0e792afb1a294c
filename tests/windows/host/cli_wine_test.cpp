// qm4200-cli.exe under Wine against the Linux bus simulator: the end-to-end
// cases of tests/e2e/cli_sim_test.cpp, through COM5, which Wine maps to the
// simulator's pseudo-terminal. run-windows-tests.sh gives the Wine prefix
// (WINEPREFIX) and the program (QM4200_WINDOWS_CLI).
//
// The program writes its standard output and standard error byte for byte, as
// on Linux; the CSV log is a Windows text file, where "\n" goes out as "\r\n",
// and is compared after undoing exactly that.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <utility>

#include "support/processes.h"

namespace qm4200::testing {
namespace {

constexpr const char* kComPort = "COM5";

std::string environmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

const std::string& wine() {
    static const std::string path = environmentOr("QM4200_WINE", "/usr/bin/wine");
    return path;
}

const std::string& wineserver() {
    static const std::string path = environmentOr("QM4200_WINESERVER", "/usr/bin/wineserver");
    return path;
}

const std::string& windowsCli() {
    static const std::string path = environmentOr("QM4200_WINDOWS_CLI", "");
    return path;
}

// The CSV log as the program meant it: Windows text mode turned every "\n" into "\r\n".
std::string fromTextMode(const std::string& text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') continue;
        plain += text[k];
    }
    return plain;
}

// Ends the Wine server of the prefix, and with it every Wine process.
void stopWine() {
    const std::filesystem::path here = std::filesystem::temp_directory_path();
    runCommand({wineserver(), "-k"}, here);
    runCommand({wineserver(), "-w"}, here);
}

// Maps the COM port name to device in the prefix's registry. Wine reads the
// map when its server starts, so the server is started anew; its output goes
// nowhere near the program's.
bool mapComPort(const std::string& name, const std::string& device) {
    const std::filesystem::path here = std::filesystem::temp_directory_path();
    stopWine();
    const CommandResult added = runCommand(
        {wine(), "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", name, "/d", device, "/f"},
        here);
    stopWine();
    runCommand({wineserver(), "-p"}, here);
    return added.exitCode == 0;
}

CommandResult runWindowsCli(std::vector<std::string> arguments,
                            const std::filesystem::path& workingDirectory) {
    std::vector<std::string> argv = {wine(), windowsCli()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv, workingDirectory);
}

// The simulator on its pseudo-terminal, reached by the Windows program as COM5.
// Wine is stopped before the simulator's side of the line goes away.
class WineBus {
  public:
    explicit WineBus(std::vector<std::string> options) : sim_(std::move(options)) {
        if (!sim_.ready()) return;
        // Wine wants the terminal itself, not the link to it.
        std::error_code error;
        const auto device = std::filesystem::canonical(sim_.link(), error);
        if (!error) mapped_ = mapComPort(kComPort, device.string());
    }
    ~WineBus() { stopWine(); }
    WineBus(const WineBus&) = delete;
    WineBus& operator=(const WineBus&) = delete;

    bool ready() const { return sim_.ready() && mapped_; }
    const Simulator& sim() const { return sim_; }

  private:
    Simulator sim_;
    bool mapped_ = false;
};

// The printed summary after the console text: the table rows and the fields.
struct Summary {
    std::string console;
    std::vector<std::string> rows;
    std::string vset;
    std::string vcmd;
};

Summary summaryOf(const std::string& out) {
    Summary summary;
    const auto table = out.find("--- table\n");
    const auto fields = out.find("--- fields\n");
    if (table == std::string::npos || fields == std::string::npos) return summary;
    summary.console = out.substr(0, table);
    std::istringstream rows(out.substr(table + 10, fields - table - 10));
    for (std::string row; std::getline(rows, row);) summary.rows.push_back(row);
    std::istringstream tail(out.substr(fields + 11));
    for (std::string line; std::getline(tail, line);) {
        if (line.rfind("Vset=", 0) == 0) summary.vset = line.substr(5);
        if (line.rfind("Vcmd=", 0) == 0) summary.vcmd = line.substr(5);
    }
    return summary;
}

std::string progressLine(const std::vector<int>& found, int last) {
    std::string line = "Search for modules... ";
    for (int address = 1; address <= last; ++address) {
        const bool isFound = std::find(found.begin(), found.end(), address) != found.end();
        line += isFound ? "*" + std::to_string(address) + "* " : std::to_string(address) + " ";
    }
    return line + "\r\n";
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::istringstream in(text);
    for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
    return fields;
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// An image whose bytes differ from block to block.
std::string patternImage(int size, int seed) {
    std::string image;
    for (int k = 0; k < size; ++k) image += static_cast<char>(k * 37 + seed);
    return image;
}

// A readings row: two decimals for the input voltages, three for the rest.
const std::regex kPolledRow(
    R"(\d+,\d+,[^,]+,\d+\.\d\d,\d+\.\d\d,\d+\.\d\d,\d+\.\d{3},\d+\.\d{3},\d+\.\d{3})");

class CliUnderWine : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(windowsCli().empty()) << "QM4200_WINDOWS_CLI names no program";
        ASSERT_NE(std::getenv("WINEPREFIX"), nullptr) << "no Wine prefix of the test's own";
    }

    CommandResult cli(const WineBus& bus, std::vector<std::string> arguments) {
        EXPECT_TRUE(bus.ready());
        arguments.insert(arguments.begin(), {"--port", kComPort});
        return runWindowsCli(arguments, workDir.path());
    }

    // A stored ZIP `name` in the working directory with this manifest and these
    // members; false when zip fails.
    bool writePackage(const std::string& name, const std::string& manifest,
                      const std::vector<std::pair<std::string, std::string>>& members) {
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

TEST_F(CliUnderWine, SearchFillsTheTableAndTheSetpointFields) {
    WineBus bus({"--modules", "3,6"});
    ASSERT_TRUE(bus.ready());

    const CommandResult result = cli(bus, {"search"});

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.rfind("Successful opening comport\n", 0), 0u);
    const Summary summary = summaryOf(result.out);
    EXPECT_EQ(summary.console, "Successful opening comport\n" + progressLine({3, 6}, 99));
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

TEST_F(CliUnderWine, SingleStopsAtTheFirstModule) {
    WineBus bus({"--modules", "3,6"});
    ASSERT_TRUE(bus.ready());

    const CommandResult result = cli(bus, {"--single", "search"});

    const Summary summary = summaryOf(result.out);
    EXPECT_EQ(summary.console, "Successful opening comport\n" + progressLine({3}, 3));
    ASSERT_EQ(summary.rows.size(), 1u);
    EXPECT_EQ(summary.rows[0].rfind("1,3,", 0), 0u);
}

TEST_F(CliUnderWine, ElevenModulesStopAfterTheTenth) {
    WineBus bus({"--modules", "1,2,3,4,5,6,7,8,9,10,11"});
    ASSERT_TRUE(bus.ready());

    const CommandResult result = cli(bus, {"search"});

    const Summary summary = summaryOf(result.out);
    EXPECT_EQ(summary.console,
              "Successful opening comport\n" + progressLine({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10));
    ASSERT_EQ(summary.rows.size(), 10u);
    EXPECT_EQ(summary.rows[9].rfind("10,10,", 0), 0u);
    EXPECT_EQ(result.err.find("send request: 0B "), std::string::npos) << "module 11 was probed";
}

TEST_F(CliUnderWine, PollingFillsReadingsAndASilentModuleShowsQuestionMarks) {
    // Module 6 answers the search (probe, identity, three scales), then falls silent.
    WineBus bus({"--modules", "3,6", "--silent-after", "6:5"});
    ASSERT_TRUE(bus.ready());

    const CommandResult result = cli(bus, {"search", "poll", "2"});

    const Summary summary = summaryOf(result.out);
    ASSERT_EQ(summary.rows.size(), 2u) << result.out;
    EXPECT_TRUE(std::regex_match(summary.rows[0], kPolledRow)) << summary.rows[0];
    EXPECT_TRUE(std::regex_match(summary.rows[1], std::regex("2,6,[^,]+,\\?,\\?,\\?,\\?,\\?,\\?")))
        << summary.rows[1];
}

TEST_F(CliUnderWine, SetpointIsBroadcastAndReadBack) {
    WineBus bus({"--modules", "3,6"});
    ASSERT_TRUE(bus.ready());

    const CommandResult before = cli(bus, {"--single", "search"});
    const CommandResult result = cli(bus, {"--single", "search", "vset", "48", "vcmd", "abc"});

    const Summary summary = summaryOf(result.out);
    EXPECT_EQ(summary.vset, "48.000");
    // A text that is not a number writes nothing and shows the module's value again.
    EXPECT_EQ(summary.vcmd, summaryOf(before.out).vcmd);
    EXPECT_FALSE(summary.vcmd.empty());
    EXPECT_NE(result.err.find("mb_write_reg: 00 06 03 88 12 C0 "), std::string::npos);
    EXPECT_EQ(result.err.find("mb_write_reg: 00 06 03 89 "), std::string::npos);
}

TEST_F(CliUnderWine, DetailsAndStatusReports) {
    WineBus bus({"--modules", "3"});
    ASSERT_TRUE(bus.ready());

    const CommandResult result = cli(bus, {"--single", "search", "details", "3", "status", "3",
                                           "standby-on", "3", "status", "3", "details", "9"});

    const std::string& out = result.out;
    const std::regex details(
        "3 details:\r\n"
        "\tserial\t[^\t\r\n]+\r\n"
        "\tgroup\t0x[0-9A-F]{2}\r\n"
        "\tpart\t[^\t\r\n]+\r\n"
        "\tcc\t[^\t\r\n]+\r\n"
        "\tseries\t[^\t\r\n]+\r\n"
        "\tclei\t[^\t\r\n]+\r\n"
        "\tdc-swv\t\\d+\\.\\d+ \\d+/\\d+/\\d+ \\d+:\\d+\r\n"
        "\tpfc-swv\t\\d+\\.\\d+ \\d+/\\d+/\\d+ \\d+:\\d+\r\n"
        "\tvin\t[0-9.]+ / [0-9.]+ / [0-9.]+\r\n"
        "\tiin\t[0-9.]+ / [0-9.]+ / [0-9.]+\r\n"
        "\tpower\t\\d+\r\n"
        "\tvcathode\t[0-9.]+\r\n"
        "\tvanode\t[0-9.]+\r\n"
        "\tcurrent\t[0-9.]+\r\n"
        "\ttemp\t[0-9.]+\r\n"
        "\tvbus\\+\t[0-9.]+\r\n"
        "\tvbus-\t[0-9.]+\r\n");
    std::smatch match;
    EXPECT_TRUE(std::regex_search(out, match, details)) << out;
    EXPECT_NE(out.find("3 rectStatus: (0x1800) ON ready \r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("3 rectStatus: (0x1200) stdby ready \r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("9 details:\r\n\tno data available\r\n"), std::string::npos) << out;
}

TEST_F(CliUnderWine, LogAppendsOneLinePerPolledModuleOnlyWhileTicked) {
    // Ten modules end the search at address 10.
    WineBus bus({"--modules", "1,2,3,4,5,6,7,8,9,10"});
    ASSERT_TRUE(bus.ready());
    const auto log = workDir.path() / "qm4200-log.csv";

    cli(bus, {"search", "poll", "3"});
    EXPECT_FALSE(std::filesystem::exists(log));

    const auto before = std::chrono::system_clock::now();
    cli(bus, {"--log", "search", "poll", "3"});
    cli(bus, {"--log", "search", "poll", "1"});

    const auto lines = split(fromTextMode(readWholeFile(log)), '\n');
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

TEST_F(CliUnderWine, DamagedRepliesShowQuestionMarksAndTheWorkGoesOn) {
    // Every fourth reply of the bus arrives with a bad CRC.
    WineBus bus({"--modules", "3,6,17", "--corrupt-every", "4"});
    ASSERT_TRUE(bus.ready());

    const CommandResult result = cli(bus, {"--log", "search", "poll", "11"});

    ASSERT_EQ(result.exitCode, 0);
    const Summary summary = summaryOf(result.out);
    EXPECT_EQ(summary.console.find("Search for modules... "), 27u);
    EXPECT_NE(summary.console.find(" 99 \r\n"), std::string::npos);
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
    const auto lines = split(fromTextMode(readWholeFile(workDir.path() / "qm4200-log.csv")), '\n');
    EXPECT_EQ(lines.size(), summary.rows.size());
}

TEST_F(CliUnderWine, UpgradeModeNeedsThePasswordSetting) {
    WineBus bus({"--modules", "3"});
    ASSERT_TRUE(bus.ready());
    unsetenv("QM4200_UPGRADE_PASSWORD");

    const CommandResult refused = cli(bus, {"upgrade-mode", "3"});
    EXPECT_EQ(refused.err.find("05 E2"), std::string::npos)
        << "no upgrade write without a password";
    EXPECT_NE(refused.err.find("QM4200_UPGRADE_PASSWORD"), std::string::npos);

    // The setting reaches the program through Wine's environment.
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    const CommandResult sent = cli(bus, {"upgrade-mode", "3"});
    unsetenv("QM4200_UPGRADE_PASSWORD");
    EXPECT_NE(
        sent.err.find("send request: 03 06 05 E2 ** ** ** ** :: 03 06 05 E2 ** ** ** **  (okay)"),
        std::string::npos)
        << sent.err;
    EXPECT_NE(sent.err.find("send request: 03 06 05 E4 73 01 "), std::string::npos);
    EXPECT_EQ(sent.err.find("4B 57"), std::string::npos) << "the password shows in the trace";
}

TEST_F(CliUnderWine, UpgradeOfThePrimaryTargetDeliversTheImageByteForByte) {
    // The simulated manager takes the password from its environment at start.
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    const auto images = workDir.path() / "images";
    WineBus bus({"--modules", "3", "--image-dir", images.string()});
    ASSERT_TRUE(bus.ready());

    // 33 bytes: two blocks, of 32 and of 1. Among them CR, LF and Ctrl-Z,
    // which a text-mode file would change.
    std::string image = patternImage(33, 5);
    image[3] = '\n';
    image[17] = '\r';
    image[30] = '\x1A';
    ASSERT_TRUE(writePackage("fw.zip", ">p,qm4200,img.bin,test image\n", {{"img.bin", image}}));

    const CommandResult result = cli(bus, {"wait-manager", "20", "package", "fw.zip", "target", "0",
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

TEST_F(CliUnderWine, SecondaryTargetLeavesItsBootloaderAfterThePrimaryAndPollingResumes) {
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    const auto images = workDir.path() / "images";
    WineBus bus({"--modules", "3", "--image-dir", images.string()});
    ASSERT_TRUE(bus.ready());
    // 40 bytes for 's': blocks of 32 and 8. The image of 'p' is never sent.
    const std::string image = patternImage(40, 11);
    ASSERT_TRUE(writePackage("fw.zip", ">s,qm4200,s.bin,secondary\n>p,qm4200,p.bin,primary\n",
                             {{"s.bin", image}, {"p.bin", patternImage(33, 3)}}));
    const auto simulatorLog = [&bus] { return readWholeFile(bus.sim().scratch() / "sim.err"); };

    // The module's upgrade-mode request puts 's' in its bootloader and the tool
    // in manager mode. Once 's' is programmed, 'p' enters its own bootloader,
    // which keeps 's' in its bootloader.
    const CommandResult first =
        cli(bus, {"upgrade-mode", "3", "wait-manager", "20", "package", "fw.zip", "target", "0",
                  "program", "target", "1", "enter-bootloader", "target", "0", "exit-bootloader"});

    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(readWholeFile(images / "s.bin"), image);
    EXPECT_EQ(countOf(first.err, "| Data"), 2u);
    EXPECT_EQ(countOf(first.err, " R A4 73 "), 2u) << "the blocks went to another target";
    EXPECT_NE(first.out.find("status=please exit primary bootloader first\n"), std::string::npos)
        << first.out;
    EXPECT_NE(simulatorLog().find("target p: bootloader entered"), std::string::npos);
    EXPECT_EQ(simulatorLog().find("target s: bootloader left"), std::string::npos);

    // Found by a search, back in manager mode through the module: 'p' leaves
    // its bootloader, then 's' does, and the worker polls the module again.
    const CommandResult second = cli(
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

TEST_F(CliUnderWine, ABlockWithoutAGoodReplyEndsTheRunWithSequenceTrouble) {
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    const auto images = workDir.path() / "images";
    // The manager withholds every second reply, and every 32nd reply it sends
    // goes out with a bad CRC: one of the 64 blocks gets no good reply in
    // three tries (see the Linux case for the count).
    WineBus bus({"--modules", "3", "--image-dir", images.string(), "--drop-every", "2",
                 "--corrupt-every", "32"});
    ASSERT_TRUE(bus.ready());
    ASSERT_TRUE(writePackage("fw.zip", ">p,qm4200,img.bin,test image\n",
                             {{"img.bin", patternImage(64 * 32, 7)}}));

    const CommandResult result = cli(bus, {"wait-manager", "20", "package", "fw.zip", "target", "0",
                                           "enter-bootloader", "erase", "program"});
    unsetenv("QM4200_UPGRADE_PASSWORD");

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("status=sequence trouble\n"), std::string::npos) << result.out;
    const std::size_t blocks = countOf(result.err, "| Data");
    EXPECT_GT(blocks, 1u);
    EXPECT_LT(blocks, 64u);
    EXPECT_EQ(countOf(result.err, "cmdData: status="), blocks - 1) << result.err;
    EXPECT_FALSE(std::filesystem::exists(images / "p.bin"));
    EXPECT_EQ(readWholeFile(bus.sim().scratch() / "sim.err").find("image complete"),
              std::string::npos);
}

TEST_F(CliUnderWine, UsageErrorAndAPortThatDoesNotExist) {
    const CommandResult usage = runWindowsCli({"poll", "x"}, workDir.path());
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_EQ(std::count(usage.err.begin(), usage.err.end(), '\n'), 1);
    EXPECT_TRUE(usage.out.empty());

    const CommandResult missing = runWindowsCli({"--port", "COM199", "search"}, workDir.path());
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "Error opening comport \\\\.\\COM199 err=2\n");
    EXPECT_TRUE(missing.err.empty()) << "no step runs";
    stopWine();
}

}  // namespace
}  // namespace qm4200::testing
