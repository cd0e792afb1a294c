// The textfile for node_exporter's collector: written then renamed, so a
// reader that opens it at any moment reads one whole page (on Windows too,
// where the rename must replace the page before it, and waits a moment for a
// reader that holds it); a file that cannot be written is said on the console
// with the reason.
#include "present/metrics_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "present/metrics_export.h"

namespace qm4200 {
namespace {

// The file's bytes, or nothing when it cannot be opened.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class MetricsFile : public ::testing::Test {
  protected:
    // A folder of this test's own, named by the clock (this also builds for Windows).
    MetricsFile() {
        const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        folder =
            std::filesystem::temp_directory_path() / ("qm4200-textfile-" + std::to_string(ticks));
        std::filesystem::create_directory(folder);
    }
    ~MetricsFile() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

TEST_F(MetricsFile, AReaderInALoopNeverSeesPartOfAPage) {
    const std::filesystem::path path = folder / "qm4200.prom";
    // Pages large enough that a write in place would be seen half done.
    const std::string pageA = std::string(256 * 1024, 'a') + "\n";
    const std::string pageB = std::string(300 * 1024, 'b') + "\n";
    ASSERT_TRUE(writeMetricsFile(path, pageA).okay());

    std::atomic<bool> writing{true};
    int written = 0;
    std::vector<MetricsFileWrite> failures;
    std::thread writer([&] {
        for (int k = 0; k < 300; ++k) {
            const MetricsFileWrite result = writeMetricsFile(path, k % 2 == 0 ? pageB : pageA);
            if (result.okay()) {
                ++written;
            } else {
                failures.push_back(result);
            }
        }
        writing = false;
    });
    int reads = 0;
    int unopened = 0;
    int torn = 0;
    while (writing) {
        const std::optional<std::string> seen = readFile(path);
        ++reads;
        if (!seen) {
            ++unopened;
        } else if (*seen != pageA && *seen != pageB) {
            ++torn;
        }
    }
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_GT(reads, 10);
    // A write that failed said why: only a replace that a reader's open
    // handle refused through every try can fail here.
    const auto unexplained =
        std::count_if(failures.begin(), failures.end(), [](const MetricsFileWrite& f) {
            return f.file.status != FileStatus::NotReplaced ||
                   metricsFileReason(f).find("still refused after") == std::string::npos;
        });
    EXPECT_EQ(unexplained, 0) << "of " << failures.size() << " failures, the first: "
                              << (failures.empty() ? MetricsFileWrite{} : failures.front());
#ifdef _WIN32
    // Windows may refuse an open while the page is being replaced, and a
    // replace while a reader has the page open: a reader then skips a read,
    // and the writer tries again for a while before it gives up on a poll.
    EXPECT_LT(unopened, reads);
    EXPECT_GT(written, 0);
#else
    EXPECT_EQ(unopened, 0);
    EXPECT_EQ(written, 300) << "the first failure: "
                            << (failures.empty() ? MetricsFileWrite{} : failures.front());
#endif
    // With the reader gone, the next poll's page goes in.
    const std::string pageC = "c 1\n";
    EXPECT_EQ(writeMetricsFile(path, pageC), MetricsFileWrite{});
    EXPECT_EQ(readFile(path), pageC);
    // Only the page is left: the temporary file was renamed, not copied.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
}

// A folder that is not there is named as the reason, the nearest one as much
// as one further down; a folder that is there but takes no file keeps the
// system's reason.
TEST_F(MetricsFile, AFolderThatIsNotThereIsSaidSoAndLeavesNothing) {
    std::ofstream(folder / "plain") << "x";
    const struct {
        const char* name;
        std::filesystem::path path;
        std::string reason;  // the whole reason, or where it starts
        bool whole;
    } cases[] = {
        {"missing folder", folder / "missing" / "qm4200.prom",
         "its folder " + (folder / "missing").string() + " does not exist", true},
        {"missing folder two down", folder / "a" / "b" / "qm4200.prom",
         "its folder " + (folder / "a" / "b").string() + " does not exist", true},
        {"a file where the folder should be", folder / "plain" / "qm4200.prom",
         "no file can be made in its folder (", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MetricsFileWrite result = writeMetricsFile(c.path, "x 1\n");
        EXPECT_EQ(result.file.status, FileStatus::NotCreated) << result;
        if (c.whole) {
            EXPECT_EQ(metricsFileReason(result), c.reason);
        } else {
            EXPECT_EQ(metricsFileReason(result).rfind(c.reason, 0), 0u) << result;
        }
    }
    // Nothing was made, not even a temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);

    // The console's line, as --metrics-file with a typo in its folder gives it.
    ModuleDirectory directory;
    BusHealth health;
    std::vector<std::string> said;
    ModuleTable table;
    table.setHealth(health);
    MetricsExport metrics(
        table, directory, [] { return std::string("/dev/ttyUSB0"); },
        [&](std::string_view line) { said.emplace_back(line); });
    const std::filesystem::path typo = folder / "mising" / "qm4200.prom";
    metrics.turnOn(typo);
    metrics.readingsPolled(PolledReadings{});
    EXPECT_EQ(said, std::vector<std::string>{"metrics file " + typo.string() +
                                             " cannot be written: its folder " +
                                             (folder / "mising").string() + " does not exist\r\n"});
}

// The console's line names the file and why it cannot be written, once while
// the writes keep failing, and again when a later failure follows a success.
TEST_F(MetricsFile, AFileThatCannotBeWrittenIsSaidWithItsReasonOncePerSpell) {
    const std::filesystem::path path = folder / "qm4200.prom";
    std::filesystem::create_directory(path);
    ModuleDirectory directory;
    BusHealth health;
    std::vector<std::string> said;
    ModuleTable table;
    table.setHealth(health);
    MetricsExport metrics(
        table, directory, [] { return std::string("/dev/ttyUSB0"); },
        [&](std::string_view line) { said.emplace_back(line); });
    metrics.turnOn(path);
    const std::string line = "metrics file " + path.string() +
                             " cannot be written: it is a folder, not a regular file\r\n";

    struct Step {
        const char* what;
        bool folderInTheWay;
        std::vector<std::string> saidSoFar;
    };
    const Step steps[] = {
        {"the first poll", true, {line}},
        {"a second poll, still failing", true, {line}},
        {"the folder gone: the page is written", false, {line}},
        {"a folder again", true, {line, line}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        std::filesystem::remove_all(path);
        if (step.folderInTheWay) std::filesystem::create_directory(path);
        metrics.readingsPolled(PolledReadings{});
        EXPECT_EQ(said, step.saidSoFar);
        EXPECT_EQ(std::filesystem::is_directory(path), step.folderInTheWay);
        if (!step.folderInTheWay) {
            EXPECT_EQ(readFile(path), metrics.latestPage());
        }
    }
}

}  // namespace
}  // namespace qm4200
