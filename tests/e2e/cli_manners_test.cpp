// The programs' manners on the command line, run as a user runs them: every
// program answers --version; a usage error is one line that says what was
// wrong; qm4200-cli -q keeps standard error to progress and failures, monitor
// --watch prints a line per poll in the table's columns, the table has its
// header row, and "package PATH" takes a package from anywhere; the window
// program answers --version, --help and a bad option, and says it has no
// display, without starting the window system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/cli_output.h"
#include "support/processes.h"

namespace qm4200::testing {
namespace {

constexpr const char* kTableHeader = "row,address,serial,VinA,VinB,VinC,Vout,Iout,MaxTemp";

// The lines of a text, without their "\n".
std::vector<std::string> linesOf(const std::string& text) {
    return split(text, '\n');
}

// A stored ZIP at path with a manifest for target p and one image; false
// when Info-ZIP is missing or fails.
bool writePackage(const std::filesystem::path& path, const std::string& image) {
    if (access("/usr/bin/zip", X_OK) != 0) return false;
    const ScratchDirectory parts;
    std::ofstream(parts.path() / "manifest.txt") << ">p,qm4200,img.bin,test image\n";
    std::ofstream(parts.path() / "img.bin", std::ios::binary) << image;
    std::filesystem::create_directories(path.parent_path());
    return runCommand({"/usr/bin/zip", "-q", "-0", path.string(), "manifest.txt", "img.bin"},
                      parts.path())
               .exitCode == 0;
}

TEST(Version, EveryProgramAnswersWithItsNameAndTheBuildsVersion) {
    ASSERT_TRUE(std::regex_match(QM4200_VERSION, std::regex(R"(\d+\.\d+\.\d+)")));
    const ScratchDirectory dir;
    for (const auto& [program, name] : std::vector<std::pair<const char*, std::string>>{
             {QM4200_CLI, "qm4200-cli"}, {QM4200_SIM, "qm4200-sim"}, {QM4200_WINDOW, "qm4200"}}) {
        // With the environment cleared: the window program needs no display for it.
        const CommandResult result =
            runCommand({"/usr/bin/env", "-i", program, "--version"}, dir.path());
        EXPECT_EQ(result.exitCode, 0) << name << ": " << result.err;
        EXPECT_EQ(result.out, name + " " + QM4200_VERSION + "\n");
        EXPECT_EQ(result.err, "") << name;
    }
}

TEST(UsageErrors, OneLineSaysWhatWasWrongAndWhereToReadMore) {
    const ScratchDirectory dir;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{QM4200_CLI}, "qm4200-cli: no step given; see qm4200-cli --help\n"},
        {{QM4200_CLI, "poll", "x"},
         "qm4200-cli: poll needs a number of passes, not 'x'; see qm4200-cli --help\n"},
        {{QM4200_CLI, "--bogus", "search"},
         "qm4200-cli: unknown option --bogus; see qm4200-cli --help\n"},
        {{QM4200_CLI, "search", "-q"},
         "qm4200-cli: option -q after the steps (options come first); see qm4200-cli --help\n"},
        {{QM4200_CLI, "--watch", "search"},
         "qm4200-cli: --watch needs a monitor step; see qm4200-cli --help\n"},
    };
    for (const auto& [argv, line] : cases) {
        const CommandResult result = runCommand(argv, dir.path());
        EXPECT_EQ(result.exitCode, 2) << ::testing::PrintToString(argv);
        EXPECT_EQ(result.err, line);
        EXPECT_EQ(result.out, "") << "nothing ran";
    }
}

TEST(Help, IsGroupedOverSeveralLinesOnStandardOutput) {
    const ScratchDirectory dir;
    const CommandResult result = runCommand({QM4200_CLI, "--help"}, dir.path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> lines = linesOf(result.out);
    EXPECT_GT(lines.size(), 30u);
    std::vector<std::string> headings;
    for (const std::string& line : lines) {
        if (!line.empty() && line.back() == ':' && line.find(' ') == std::string::npos) {
            headings.push_back(line);
        }
    }
    EXPECT_EQ(headings,
              (std::vector<std::string>{"Port:", "Steps:", "Upgrade:", "Metrics:", "Output:"}));
}

// The window program reads its command line before Qt starts: none of these
// opens a window or needs a display, and none aborts.
TEST(WindowProgram, AnswersBeforeAnyWindowAndSaysWhenThereIsNoDisplay) {
    const ScratchDirectory dir;
    struct Case {
        std::vector<std::string> environment;
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;  // a part of it when err is expected whole, and the reverse
        std::string err;
    };
    const std::vector<Case> cases = {
        {{}, {"--bogus"}, 2, "", "qm4200: unknown option --bogus; see qm4200 --help\n"},
        {{},
         {"--demo", "stray"},
         2,
         "",
         "qm4200: unexpected argument 'stray'; see qm4200 --help\n"},
        {{},
         {},
         2,
         "",
         "qm4200: no display found (DISPLAY is not set); qm4200-cli works without one\n"},
        {{},
         {"--demo", "--trace"},
         2,
         "",
         "qm4200: no display found (DISPLAY is not set); qm4200-cli works without one\n"},
        {{"QT_QPA_PLATFORM=xcb"},
         {},
         2,
         "",
         "qm4200: no display found (DISPLAY is not set); qm4200-cli works without one\n"},
        {{"QT_QPA_PLATFORM=wayland"},
         {},
         2,
         "",
         "qm4200: no display found (WAYLAND_DISPLAY is not set); qm4200-cli works without one\n"},
        {{},
         {"-platform", "xcb"},
         2,
         "",
         "qm4200: no display found (DISPLAY is not set); qm4200-cli works without one\n"},
        {{}, {"--help"}, 0, "  --demo ", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {"/usr/bin/env", "-i"};
        argv.insert(argv.end(), c.environment.begin(), c.environment.end());
        argv.push_back(QM4200_WINDOW);
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(::testing::PrintToString(argv));
        const CommandResult result = runCommand(argv, dir.path());
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        if (c.err.empty()) {
            EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_EQ(result.err, c.err);
            EXPECT_EQ(result.out, "");
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no demo bus, no sample package";
}

// The upgrade password set for the programs this process starts, the
// simulator among them (which reads it as it starts), while it lives.
struct UpgradePasswordSet {
    UpgradePasswordSet() { setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1); }
    ~UpgradePasswordSet() { unsetenv("QM4200_UPGRADE_PASSWORD"); }
};

// The simulator with modules 3 and 6, and a scratch working directory.
class OnTheSimulator : public ::testing::Test {
  protected:
    CommandResult cli(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv = {QM4200_CLI, "--port", sim.link()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runCommand(argv, workDir.path());
    }

    // Made before the simulator: the password it takes, and where its manager
    // writes each image it receives.
    UpgradePasswordSet password;
    ScratchDirectory images;
    Simulator sim{{"--modules", "3,6", "--image-dir", images.path().string()}};
    ScratchDirectory workDir;
};

// -q drops the trace from standard error; the results (on standard output)
// and the line of a failed step stay.
TEST_F(OnTheSimulator, QuietLeavesResultsAndFailuresAndDropsTheTrace) {
    ASSERT_TRUE(sim.ready());
    const std::vector<std::string> steps = {"--single", "search", "status", "3", "lamp-test", "42"};
    const CommandResult traced = cli(steps);
    std::vector<std::string> quietSteps = {"-q"};
    quietSteps.insert(quietSteps.end(), steps.begin(), steps.end());
    const CommandResult quiet = cli(quietSteps);

    const std::string failure = "qm4200-cli: lamp test to module 42: no response\n";
    EXPECT_EQ(traced.exitCode, 1);
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_NE(traced.err.find("send request: 03 03 00 13 00 01 "), std::string::npos)
        << "the trace is the default";
    EXPECT_NE(traced.err.find(failure), std::string::npos);
    EXPECT_EQ(quiet.err, failure);

    const Summary seen = summaryOf(quiet.out);
    EXPECT_EQ(seen.console.rfind("Successful opening comport\n" + lfLines(progressLine({3}, 3)), 0),
              0u)
        << quiet.out;
    EXPECT_NE(seen.console.find("lamp test to module 42: no response"), std::string::npos);
    ASSERT_EQ(seen.rows.size(), 1u) << quiet.out;
    EXPECT_EQ(seen.rows[0].rfind("1,3,QM4200-SIM-000003,", 0), 0u);
    // The same results either way, the status report's lines among them.
    EXPECT_EQ(linesOf(summaryOf(traced.out).console).size(), linesOf(seen.console).size());
}

// An upload under -q: its progress and its end line are all standard error holds.
TEST_F(OnTheSimulator, QuietKeepsAnUploadsProgress) {
    if (access("/usr/bin/zip", X_OK) != 0) GTEST_SKIP() << "zip is not installed";
    ASSERT_TRUE(sim.ready());
    ASSERT_TRUE(writePackage(workDir.path() / "fw.zip", patternImage(200, 5)));
    const CommandResult result = cli({"-q", "wait-manager", "20", "package", "fw.zip", "target",
                                      "0", "enter-bootloader", "program"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = linesOf(result.err);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.starts_with("programming... ") || line.starts_with("uploaded 200 bytes"))
            << line;
    }
    EXPECT_EQ(countOf(result.err, "uploaded 200 bytes in "), 1u) << result.err;
}

// monitor --watch: the table's header once, then a line per poll as the
// table's row shows after it; the last line of each row is the summary's row.
TEST_F(OnTheSimulator, WatchPrintsALinePerPollInTheTablesColumns) {
    ASSERT_TRUE(sim.ready());
    const CommandResult result = cli({"-q", "--watch", "--pass-wait", "0", "monitor", "1"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Summary summary = summaryOf(result.out);
    EXPECT_EQ(summary.header, kTableHeader);
    ASSERT_EQ(summary.rows.size(), 2u) << result.out;

    const std::vector<std::string> console = linesOf(summary.console);
    const auto header = std::find(console.begin(), console.end(), kTableHeader);
    ASSERT_NE(header, console.end()) << summary.console;
    EXPECT_EQ(std::count(console.begin(), console.end(), kTableHeader), 1);
    const std::vector<std::string> watched(header + 1, console.end());
    ASSERT_GE(watched.size(), 4u) << "two polls of each module in a second at least";
    std::string lastOf[3];
    for (std::size_t k = 0; k < watched.size(); ++k) {
        SCOPED_TRACE(watched[k]);
        EXPECT_TRUE(std::regex_match(watched[k], kPolledRow));
        // Rows polled in turn: 1, 2, 1, 2...
        const std::string row = k % 2 == 0 ? "1,3,QM4200-SIM-000003," : "2,6,";
        EXPECT_EQ(watched[k].rfind(row, 0), 0u);
        lastOf[k % 2 + 1] = watched[k];
    }
    EXPECT_EQ(lastOf[1], summary.rows[0]);
    EXPECT_EQ(lastOf[2], summary.rows[1]);
}

TEST_F(OnTheSimulator, TheTableHasItsHeaderRowAsHealthHas) {
    ASSERT_TRUE(sim.ready());
    const CommandResult result = cli({"search", "health"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("--- health\naddress,transactions,"), std::string::npos);
    EXPECT_NE(result.out.find(std::string("--- table\n") + kTableHeader + "\n1,3,"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(summaryOf(result.out).rows.size(), 2u);
}

// "package PATH" with a package outside the working directory, by its
// absolute path and by a relative one: the image programmed is that
// package's, byte for byte; what is taken out lands in the working directory.
TEST_F(OnTheSimulator, PackageTakesAPathAnywhere) {
    if (access("/usr/bin/zip", X_OK) != 0) GTEST_SKIP() << "zip is not installed";
    ASSERT_TRUE(sim.ready());
    const ScratchDirectory elsewhere;
    const std::string image = patternImage(100, 9);
    const std::filesystem::path absolute = elsewhere.path() / "releases" / "qm4200 fw.zip";
    ASSERT_TRUE(writePackage(absolute, image));
    ASSERT_TRUE(writePackage(workDir.path() / "sub" / "fw.zip", patternImage(64, 1)));

    const CommandResult relative = cli({"wait-manager", "20", "package", "sub/fw.zip"});
    EXPECT_EQ(relative.exitCode, 0) << relative.err;

    const CommandResult result = cli({"-q", "wait-manager", "20", "package", absolute.string(),
                                      "target", "0", "enter-bootloader", "program"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("status=programming done\n"), std::string::npos) << result.out;
    EXPECT_EQ(readWholeFile(images.path() / "p.bin"), image);
    EXPECT_TRUE(std::filesystem::exists(workDir.path() / "manifest.txt"));
    EXPECT_FALSE(std::filesystem::exists(absolute.parent_path() / "manifest.txt"));
}

// What is not a readable file is refused with a line, the steps after it not
// run, exit code 1.
TEST(PackagePath, RefusesWhatIsNotAReadableFile) {
    const ScratchDirectory dir;
    std::filesystem::create_directories(dir.path() / "folder.zip");
    const std::string missing = (dir.path() / "none" / "fw.zip").string();
    const std::string folder = (dir.path() / "folder.zip").string();
    std::vector<std::pair<std::string, std::string>> cases = {
        {missing, "no such file"},
        {folder, "a folder, not a package file"},
        {"fw.zip", "no such file"},
    };
    const std::string fifo = (dir.path() / "pipe.zip").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.emplace_back(fifo, "not a regular file");
    // Only a user other than root can be kept from reading a file.
    if (geteuid() != 0) {
        const std::string locked = (dir.path() / "locked.zip").string();
        std::ofstream(locked) << "PK";
        chmod(locked.c_str(), 0);
        cases.emplace_back(locked, "cannot be read (Permission denied)");
    }
    for (const auto& [path, reason] : cases) {
        const CommandResult result =
            runCommand({QM4200_CLI, "package", path, "target", "0"}, dir.path());
        EXPECT_EQ(result.exitCode, 1) << path;
        EXPECT_EQ(result.err, "qm4200-cli: package " + path + ": " + reason + "\n");
        EXPECT_NE(result.out.find("--- table\n"), std::string::npos) << "the summary still shows";
    }
}

}  // namespace
}  // namespace qm4200::testing
