// qm4200-cli.exe under Wine against the Linux bus simulator: the end-to-end
// cases of support/cli_cases.h, through COM5, which Wine maps to the
// simulator's pseudo-terminal. run-windows-tests.sh gives the Wine prefix
// (WINEPREFIX) and the program (QM4200_WINDOWS_CLI).
//
// The program writes standard error byte for byte, as on Linux, and standard
// output with every line ending in CR LF, which the cases check and undo; the
// CSV log is a Windows text file, where "\n" goes out as "\r\n", and is
// compared after undoing exactly that.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/cli_cases.h"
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

// The Windows program under Wine, reaching the simulator as COM5.
struct WineCli {
    using Bus = WineBus;

    static std::string port(const Bus&) { return kComPort; }

    static std::vector<std::string> command(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {wine(), windowsCli()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }

    static std::string csvText(const std::string& bytes) { return fromTextMode(bytes); }

    static void checkSetup() {
        ASSERT_FALSE(windowsCli().empty()) << "QM4200_WINDOWS_CLI names no program";
        ASSERT_NE(std::getenv("WINEPREFIX"), nullptr) << "no Wine prefix of the test's own";
    }

    // A case without a bus leaves Wine's server running; a bus stops it itself.
    static void stop() { stopWine(); }

    // The program names the port by its device path, and follows the line with
    // the system's words for the number: Wine's for ERROR_FILE_NOT_FOUND, where
    // Windows says "The system cannot find the file specified.".
    static constexpr const char* kMissingPort = "COM199";
    static constexpr const char* kMissingPortText =
        "Error opening comport \\\\.\\COM199 err=2\nFile not found.\n";
    // run-windows-tests.sh requires zip and counts a skipped case as failed:
    // a missing zip fails the case here at once.
    static constexpr bool kSkipWithoutZip = false;
    // Standard output's lines end in CR LF, the summary's too.
    static constexpr bool kCrLfOutput = true;
};

// This build has no HTTP server: asking for the page says so, and what does
// write it, before any bus traffic.
TEST(CliUnderWineMetrics, ServingThePageIsRefusedWithTheFileAsTheWay) {
    WineCli::checkSetup();
    const ScratchDirectory workDir;
    const CommandResult refused = runCommand(
        WineCli::command({"--serve-metrics", "127.0.0.1:9464", "monitor", "0"}), workDir.path());
    WineCli::stop();
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err,
              "qm4200-cli: --serve-metrics is not available in this build (it has no HTTP "
              "library); --metrics-file writes the same page\n");
    EXPECT_TRUE(refused.out.empty());
}

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(CliUnderWine, CliEndToEnd, WineCli);
INSTANTIATE_TYPED_TEST_SUITE_P(CliUnderWine, CliWithoutABus, WineCli);

}  // namespace qm4200::testing
