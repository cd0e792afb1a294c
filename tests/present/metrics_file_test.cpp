// The textfile for node_exporter's collector: written then renamed, so a
// reader that opens it at any moment reads one whole page (on Windows too,
// where the rename must replace the page before it).
#include "present/metrics_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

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
    ASSERT_TRUE(writeMetricsFile(path, pageA));

    std::atomic<bool> writing{true};
    int written = 0;
    std::thread writer([&] {
        for (int k = 0; k < 300; ++k) written += writeMetricsFile(path, k % 2 == 0 ? pageB : pageA);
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
#ifdef _WIN32
    // Windows may refuse an open while the page is being replaced, and a
    // replace while a reader has the page open: a reader then skips a read, a
    // poll's page is written at the next poll; neither sees part of a page.
    EXPECT_LT(unopened, reads);
    EXPECT_GT(written, 0);
#else
    EXPECT_EQ(unopened, 0);
    EXPECT_EQ(written, 300);
#endif
    // Only the page is left: the temporary file was renamed, not copied.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(MetricsFile, AFolderThatIsNotThereFailsAndLeavesNothing) {
    EXPECT_FALSE(writeMetricsFile(folder / "missing" / "qm4200.prom", "x 1\n"));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
}  // namespace qm4200
