// An adapter unplugged under the tool: the simulator's side of the line goes
// away in the middle of polling or of an upload, and later a bus comes back
// under the same path. Readings turn unknown, an upload ends with a failure
// text, the tool stays idle meanwhile, the console says once that the port was
// lost, and the tool opens the port again by itself: in the window's program
// (the application with its worker thread) and in qm4200-cli.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include "app/application.h"
#include "bus/port_watch.h"
#include "bus/posix_serial_port.h"
#include "core/action_codes.h"
#include "kit/memory/memory_kit.h"
#include "present/port_notices.h"
#include "support/cli_output.h"
#include "support/processes.h"
#include "ui/port_menu.h"

namespace qm4200 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::countOf;
using testing::readWholeFile;
using testing::ScratchDirectory;
using testing::Simulator;

const std::regex kReading(R"(\d+\.\d+)");

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!predicate()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// CPU time used so far by the process pid (all its threads).
std::chrono::milliseconds cpuTimeOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis: state is field 3,
    // utime and stime are fields 14 and 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14) ticks += std::stoll(field);
    }
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

// How long the line stays away; the port is tried again every second meanwhile.
constexpr auto kUnpluggedFor = 3s;
// An idle tool uses a few milliseconds of CPU in that time; one spinning on the
// dead port would use most of it.
constexpr auto kIdleCpuLimit = 300ms;

TEST(UnpluggedAdapter, WindowReadingsTurnUnknownAndPollingResumesWhenThePortComesBack) {
    ScratchDirectory place;
    const auto link = place.path() / "adapter";
    auto sim = std::make_unique<Simulator>(link, std::vector<std::string>{"--modules", "3"});
    ASSERT_TRUE(sim->ready());

    kit::MemoryKit kit(kit::MemoryKit::Threading::HandOff);
    PosixSerialPort port({link.string()});
    CapturingConsole console;
    auto app = std::make_unique<Application>(kit, port, console, UpgradePassword{});
    app->buildWindow();
    choosePort(app->ui, ComPortEntry{0, link.string(), link.string()});
    ASSERT_TRUE(port.isOpen());
    kit.click(app->handles.singleCheck);
    kit.click(app->ui.buttons.search);
    ASSERT_TRUE(app->worker.start());

    const auto& cells = app->handles.moduleCells[1];
    const auto vout = cells[kFirstReadingColumn + 3];
    const std::string lost = portLostText(link.string());
    const std::string back = portBackText(link.string());
    std::string failure;
    std::string window;
    std::chrono::milliseconds unpluggedCpu{0};

    std::thread user([&] {
        const auto readingShown = [&] { return std::regex_match(kit.getText(vout), kReading); };
        if (!eventually(readingShown, 20s)) {
            failure = "no reading before the unplug";
        } else {
            sim->stop();
            if (!eventually([&] { return kit.getText(vout) == "?"; }, 5s)) {
                failure = "the readings stayed after the unplug: " + kit.getText(vout);
            }
            const auto cpuBefore = cpuTimeOf(getpid());
            std::this_thread::sleep_for(kUnpluggedFor);
            unpluggedCpu = cpuTimeOf(getpid()) - cpuBefore;
            sim = std::make_unique<Simulator>(link, std::vector<std::string>{"--modules", "3"});
            if (!eventually(readingShown, 10s)) failure += "; polling did not resume";
        }
        window = kit.getText(app->handles.consoleText);
        kit.closeMainWindow();
    });
    kit.run();
    user.join();
    EXPECT_TRUE(app->worker.stop(kShutdownWait));
    kit.shutdown();

    EXPECT_EQ(failure, "");
    EXPECT_EQ(countOf(window, lost), 1u) << window;
    EXPECT_EQ(countOf(window, back), 1u) << window;
    EXPECT_LT(window.find(lost), window.find(back));
    EXPECT_EQ(countOf(console.text(), lost), 1u);
    std::cout << "CPU while unplugged: " << unpluggedCpu.count() << " ms in "
              << std::chrono::milliseconds(kUnpluggedFor).count() << " ms\n";
    EXPECT_LT(unpluggedCpu, kIdleCpuLimit);
    EXPECT_TRUE(port.isOpen());
    EXPECT_FALSE(port.lost());
    app.reset();
}

class CliUnplugged : public ::testing::Test {
  protected:
    // qm4200-cli on the link in the background.
    pid_t startCli(const std::vector<std::string>& steps) {
        std::vector<std::string> argv = {QM4200_CLI, "--port", link.string()};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return testing::spawn(argv, workDir.path(), out(), err());
    }
    int waitFor(pid_t cli) {
        int status = 0;
        waitpid(cli, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::filesystem::path out() const { return workDir.path() / "cli.out"; }
    std::filesystem::path err() const { return workDir.path() / "cli.err"; }

    ScratchDirectory workDir;
    std::filesystem::path link = workDir.path() / "adapter";
};

TEST_F(CliUnplugged, PollingLogsUnknownReadingsWhileUnpluggedAndResumesOnItsOwn) {
    auto sim = std::make_unique<Simulator>(link, std::vector<std::string>{"--modules", "3"});
    ASSERT_TRUE(sim->ready());
    const auto log = workDir.path() / "qm4200-log.csv";
    // Module 3 is polled once in every 11 passes of 300 ms.
    const pid_t cli = startCli({"--single", "--log", "search", "poll", "70"});

    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(log); }, 20s));
    sim->stop();
    // The tool's CPU is measured once it has seen the port go. Its standard
    // output ends the console's lines in LF.
    const std::string lost = testing::lfLines(portLostText(link.string()));
    ASSERT_TRUE(eventually([&] { return countOf(readWholeFile(out()), lost) > 0; }, 10s))
        << readWholeFile(out());
    const auto cpuBefore = cpuTimeOf(cli);
    std::this_thread::sleep_for(kUnpluggedFor);
    const auto unpluggedCpu = cpuTimeOf(cli) - cpuBefore;
    sim = std::make_unique<Simulator>(link, std::vector<std::string>{"--modules", "3"});
    ASSERT_TRUE(sim->ready());

    EXPECT_EQ(waitFor(cli), 0) << readWholeFile(err());
    std::cout << "CPU while unplugged: " << unpluggedCpu.count() << " ms in "
              << std::chrono::milliseconds(kUnpluggedFor).count() << " ms\n";
    EXPECT_LT(unpluggedCpu, kIdleCpuLimit);
    const std::string output = readWholeFile(out());
    const std::string back = testing::lfLines(portBackText(link.string()));
    EXPECT_EQ(countOf(output, lost), 1u) << output;
    EXPECT_EQ(countOf(output, back), 1u) << output;
    EXPECT_EQ(countOf(output, "Successful opening comport\n"), 2u) << output;

    // Readings, then unknown ones while unplugged, then readings again.
    const std::regex known(R"(\d+,3,(\d+\.\d+,){5}\d+\.\d+)");
    const std::regex unknown(R"(\d+,3,\?,\?,\?,\?,\?,\?)");
    std::istringstream lines(readWholeFile(log));
    std::string phases;
    for (std::string line; std::getline(lines, line);) {
        const char phase = std::regex_match(line, known)     ? 'k'
                           : std::regex_match(line, unknown) ? 'u'
                                                             : 'x';
        if (phases.empty() || phases.back() != phase) phases += phase;
    }
    EXPECT_EQ(phases, "kuk") << readWholeFile(log);
}

// The failed upload ends the script: the steps after it ("exit-bootloader"
// would start the target on half an image) are not run, and the exit code says so.
TEST_F(CliUnplugged, AnUploadCutShortEndsWithAFailureTextAndEndsTheRun) {
    if (access("/usr/bin/zip", X_OK) != 0) GTEST_SKIP() << "zip is not installed";
    setenv("QM4200_UPGRADE_PASSWORD", "KWLM", 1);
    const auto images = workDir.path() / "images";
    const std::vector<std::string> simOptions = {"--modules", "3", "--image-dir", images.string()};
    auto sim = std::make_unique<Simulator>(link, simOptions);
    ASSERT_TRUE(sim->ready());
    // 64 KiB: 2048 blocks, far more than go out before the unplug.
    const auto parts = workDir.path() / "parts";
    std::filesystem::create_directories(parts);
    std::ofstream(parts / "manifest.txt") << ">p,qm4200,img.bin,test image\n";
    std::ofstream(parts / "img.bin", std::ios::binary) << std::string(64 * 1024, '\x5A');
    ASSERT_EQ(testing::runCommand(
                  {"/usr/bin/zip", "-q", "-0", "../fw.zip", "manifest.txt", "img.bin"}, parts)
                  .exitCode,
              0);

    const pid_t cli = startCli({"wait-manager", "20", "package", "fw.zip", "target", "0",
                                "enter-bootloader", "erase", "program", "exit-bootloader"});
    ASSERT_TRUE(eventually([&] { return countOf(readWholeFile(err()), "| Data") >= 20; }, 40s))
        << readWholeFile(out());
    // Unplugged and plugged in again at once: the run has lost its line all the same.
    sim->stop();
    sim = std::make_unique<Simulator>(link, simOptions);
    ASSERT_TRUE(sim->ready());

    const int exitCode = waitFor(cli);
    unsetenv("QM4200_UPGRADE_PASSWORD");
    EXPECT_EQ(exitCode, 1) << readWholeFile(err());
    const std::string output = readWholeFile(out());
    EXPECT_EQ(output.find("programming done"), std::string::npos) << output;
    EXPECT_NE(output.find("status=port lost\n"), std::string::npos) << output;
    EXPECT_NE(readWholeFile(err()).find("qm4200-cli: program: port lost"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(images / "p.bin"));
    // The new simulator never saw the exit of the bootloader.
    EXPECT_EQ(readWholeFile(sim->scratch() / "sim.err").find("bootloader left"), std::string::npos);
}

}  // namespace
}  // namespace qm4200
