// The demo's sample package: readable by the tool's own package reader, and
// never placed over packages the user has.
#include "app/sample_package.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bus/process_console.h"
#include "packages/packages.h"

namespace qm4200 {
namespace {

// A folder of the test's own, removed afterwards.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm4200-sample-XXXXXX");
        // mkdtemp writes the unique name over the six X's in place, so the pattern has to be a
        // writable string.
        path_ = mkdtemp(pattern.data());
    }
    // Runs on an early return from a failed ASSERT too, and takes the extracted files with it.
    ~ScratchDirectory() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators keep whitespace bytes; a file that did not open reads as empty.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SamplePackage, HoldsAManifestAndAnImageForEachTarget) {
    ScratchDirectory dir;
    ASSERT_TRUE(placeSamplePackage(dir.path()));

    Packages packages(dir.path(), dir.path());
    EXPECT_EQ(packages.listPackages(), 1);
    EXPECT_EQ(packages.list.packageName(0), kSamplePackageName);
    CapturingConsole console;
    EXPECT_EQ(packages.readManifest(kSamplePackageName, "ps", console), ManifestResult::Read)
        << console.text();
    ASSERT_EQ(packages.manifest.targetItems().size(), 2u);
    for (const int index : {0, 1}) {
        const ManifestEntry entry = packages.manifest.entry(index);
        EXPECT_EQ(entry.target, index == 0 ? 'p' : 's');
        // Both targets extract to the same image.bin, so the second pass also needs the first
        // image to be replaced.
        EXPECT_EQ(packages.extractMember(kSamplePackageName, entry.member, "image.bin"),
                  ExtractResult::Extracted)
            << entry.member;
        const std::string image = readWholeFile(dir.path() / "image.bin");
        // rfind from position 0 matches only at the start: for 'p' the image must begin "QM4200
        // demo image for target p", whatever follows.
        EXPECT_EQ(image.rfind(std::string("QM4200 demo image for target ") + entry.target, 0), 0u);
    }
}

TEST(SamplePackage, LeavesADirectoryWithAPackageAlone) {
    ScratchDirectory dir;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // call below.
    std::ofstream(dir.path() / "mine.zip") << "not really a package";
    // True here although no sample is placed: the result alone does not tell that one was written.
    EXPECT_TRUE(placeSamplePackage(dir.path()));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / kSamplePackageName));
}

}  // namespace
}  // namespace qm4200
