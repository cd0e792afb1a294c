// The list of packages: which files of a directory are listed, in which order,
// how many and with which names; and the packages object on the working directory.
#include "packages/package_list.h"

#include <gtest/gtest.h>

#include "packages/package_fixtures.h"
#include "packages/packages.h"
#include "packages/zip_writer.h"

namespace qm4200 {
namespace {

using testing::PackageScratch;
using testing::readFile;
using testing::writeFile;

using Names = std::vector<std::string>;

// The suffix is judged by itself: a bare .zip passes, but the dot must be there and nothing may
// follow the last letter, not even a space.
TEST(PackageName, EndsInZipInAnyLetterCase) {
    const std::pair<const char*, bool> cases[] = {
        {"fw.zip", true},   {"FW.ZIP", true},  {"fw.Zip", true},   {".zip", true},
        {"zip", false},     {"fw_zip", false}, {"fw.zipx", false}, {"fw.zip.bak", false},
        {"fw.zip ", false}, {"", false},       {"fw.7z", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(isPackageName(name), expected) << name;
}

class PackageListTest : public ::testing::Test {
  protected:
    // Two bytes are no readable package. The tests still expect such files to be listed, so
    // listing must go by name and kind of file, not by content.
    void touch(const std::string& name) { writeFile(dir / name, std::string("PK")); }

    PackageScratch dir;
    PackageList list;
};

// Thirteen files qualify here, twelve fw names and UPPER.ZIP, so the ten slots force a cut. In
// byte order U (0x55) comes before f (0x66), which puts UPPER.ZIP first and drops fw-10, fw-11 and
// fw-12.
TEST_F(PackageListTest, FirstTenNamesInByteOrder) {
    // Made in an order of their own, so the directory's order is not the names'.
    for (const int n : {7, 12, 1, 10, 3, 5, 9, 2, 11, 4, 8, 6}) {
        // The padding zero makes byte order agree with the numbers; without it fw-10 would sort
        // before fw-2.
        touch((n < 10 ? "fw-0" : "fw-") + std::to_string(n) + ".zip");
    }
    touch("UPPER.ZIP");
    touch("notes.txt");
    touch("fw.zip.bak");
    // The folder and the link to a file that does not exist have fitting names and sort ahead of
    // every fw name, so listing either would shift the expected items.
    std::filesystem::create_directory(dir / "a-folder.zip");
    std::filesystem::create_symlink(dir / "gone.zip", dir / "a-broken-link.zip");

    // The result says whether packages were found and is not their number: thirteen candidates
    // still give 1.
    EXPECT_EQ(list.listPackages(dir.path()), 1);
    const Names expected = {"UPPER.ZIP", "fw-01.zip", "fw-02.zip", "fw-03.zip", "fw-04.zip",
                            "fw-05.zip", "fw-06.zip", "fw-07.zip", "fw-08.zip", "fw-09.zip"};
    EXPECT_EQ(list.packageItems(), expected);
    for (int i = 0; i < kPackageSlots; ++i) EXPECT_EQ(list.packageName(i), expected[i]);
    // An index outside the slots, on either side, gives an empty name.
    EXPECT_EQ(list.packageName(kPackageSlots), "");
    EXPECT_EQ(list.packageName(-1), "");
}

TEST_F(PackageListTest, NamesOverNinetyNineCharactersAreLeftOut) {
    const std::string longest = std::string(95, 'b') + ".zip";
    // At 96 + 4 = 100 characters this name is one over the limit.
    const std::string tooLong = std::string(96, 'a') + ".zip";  // sorts first
    ASSERT_EQ(longest.size(), 99u);
    touch(longest);
    touch(tooLong);
    // With the longest allowed name these make eleven candidates, so c-9 falls off and c-8 is
    // last. If the 100-character name used up a slot before being dropped, the last item would be
    // c-7.
    for (int n = 0; n < 10; ++n) touch("c-" + std::to_string(n) + ".zip");

    EXPECT_EQ(list.listPackages(dir.path()), 1);
    const Names items = list.packageItems();
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(items.front(), longest);
    EXPECT_EQ(items.back(), "c-8.zip");
}

// Each listing gives what the directory holds now: a package copied in since
// is offered, one removed no longer is, and none leaves the list empty.
TEST_F(PackageListTest, EachListingOffersWhatTheDirectoryHoldsNow) {
    EXPECT_EQ(list.listPackages(dir.path()), 0);
    EXPECT_EQ(list.packageItems(), Names{});
    EXPECT_EQ(list.packageName(0), "");

    touch("fw.zip");
    ASSERT_EQ(list.listPackages(dir.path()), 1);
    touch("added.zip");
    ASSERT_EQ(list.listPackages(dir.path()), 1);
    EXPECT_EQ(list.packageItems(), (Names{"added.zip", "fw.zip"}));
    std::filesystem::remove(dir / "fw.zip");
    ASSERT_EQ(list.listPackages(dir.path()), 1);
    EXPECT_EQ(list.packageItems(), Names{"added.zip"});
    EXPECT_EQ(list.packageName(1), "");

    PackageScratch empty;
    writeFile(empty / "readme.txt", std::string("no packages here"));
    EXPECT_EQ(list.listPackages(empty.path()), 0);
    EXPECT_EQ(list.packageItems(), Names{});
    touch("again.zip");
    ASSERT_EQ(list.listPackages(dir.path()), 1);
    EXPECT_EQ(list.listPackages(empty / "missing"), 0);
    EXPECT_EQ(list.packageItems(), Names{});
}

// The working directory as the object sees it by default; restored at the end.
class InWorkingDirectory {
  public:
    // The old directory is saved in the initializer, before the body changes it. The working
    // directory belongs to the whole process, so it has to be put back for later tests.
    explicit InWorkingDirectory(const std::filesystem::path& path)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~InWorkingDirectory() { std::filesystem::current_path(previous_); }

  private:
    std::filesystem::path previous_;
};

TEST_F(PackageListTest, PackagesObjectWorksInTheWorkingDirectory) {
    writeFile(dir / "fw.zip",
              zipPackage({{"manifest.txt", ">p,DEV-A,image.bin,B7\n"}, {"image.bin", "IMAGE"}}));
    InWorkingDirectory inside(dir.path());
    Packages packages;
    CapturingConsole console;

    EXPECT_EQ(packages.listPackages(), 1);
    EXPECT_EQ(packages.list.packageItems(), Names{"fw.zip"});
    EXPECT_EQ(packages.readManifest(packages.list.packageName(0), "ps", console),
              ManifestResult::Read);
    EXPECT_EQ(readFile(dir / "manifest.txt"), ">p,DEV-A,image.bin,B7\n");
    const ManifestEntry entry = packages.manifest.entry(0);
    EXPECT_EQ(packages.extractMember(entry.package, entry.member, "xxx.bin"),
              ExtractResult::Extracted);
    EXPECT_EQ(readFile(dir / "xxx.bin"), "IMAGE");
    EXPECT_EQ(console.text(), "");
}

TEST(Packages, ReadsFromOneDirectoryAndWritesIntoAnother) {
    PackageScratch packageDir;
    PackageScratch outputDir;
    writeFile(packageDir / "fw.zip",
              zipPackage({{"manifest.txt", ">s,DEV-B,s.bin,1.0\n"}, {"s.bin", "S-IMAGE"}}));
    Packages packages(packageDir.path(), outputDir.path());
    CapturingConsole console;

    ASSERT_EQ(packages.listPackages(), 1);
    EXPECT_EQ(packages.readManifest("fw.zip", "ps", console), ManifestResult::Read);
    EXPECT_EQ(packages.extractMember("fw.zip", "s.bin", "xxx.bin"), ExtractResult::Extracted);
    EXPECT_EQ(testing::filesIn(outputDir.path()), (Names{"manifest.txt", "xxx.bin"}));
    EXPECT_EQ(testing::filesIn(packageDir.path()), Names{"fw.zip"});
    EXPECT_EQ(readFile(outputDir / "xxx.bin"), "S-IMAGE");
}

}  // namespace
}  // namespace qm4200
