// The textfile for node_exporter's collector: written then renamed, so a
// reader that opens it at any moment reads one whole page.
#include "present/metrics_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace qm4200 {
namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class MetricsFile : public ::testing::Test {
  protected:
    MetricsFile() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qm4200-textfile-XXXXXX").string();
        folder = mkdtemp(pattern.data());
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
    std::thread writer([&] {
        for (int k = 0; k < 300; ++k) writeMetricsFile(path, k % 2 == 0 ? pageB : pageA);
        writing = false;
    });
    int reads = 0;
    int torn = 0;
    while (writing) {
        const std::string seen = readFile(path);
        ++reads;
        if (seen != pageA && seen != pageB) ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_GT(reads, 10);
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
