// Manifests: the scan of one line, the lines accepted and refused with their
// console lines, the table's slots and end marker, the target menu, the early
// stops with their status texts, and lines of any length.
#include "packages/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "packages/package_fixtures.h"
#include "packages/zip_reader.h"
#include "packages/zip_writer.h"

namespace qm4200 {
namespace {

using testing::PackageScratch;
using testing::readFile;
using testing::writeFile;

using Members = std::vector<ZipMember>;
using Names = std::vector<std::string>;
using namespace std::string_literals;

// Expected result of one scan. A field the scan does not reach stays empty, or 0 for the target,
// so the values after the count also show where the scan stopped.
struct ScanCase {
    std::string line;
    int fields;
    char target;
    std::string device;
    std::string member;
    std::string label;
};

// The scan stops at the first field that matches nothing, as sscanf does, and the count says how
// many were filled. In ">p,DEV-A,,B7\n" the empty member ends it at 2, so B7 is not taken as the
// label. In ">pDEV-A,..." the letter is read before the missing comma is noticed, which gives 1
// rather than 0.
TEST(ScanManifestLine, ReadsTheFourFieldsAsTheScanFormatDoes) {
    const ScanCase cases[] = {
        {">p,DEV-A,images/main.bin,B7\n", 4, 'p', "DEV-A", "images/main.bin", "B7"},
        // Blanks after the first two commas belong to the texts; the label skips them.
        {">p, DEV-A, a.bin, B7\n", 4, 'p', " DEV-A", " a.bin", "B7"},
        {">p,DEV-A,a.bin,\t B7\r\n", 4, 'p', "DEV-A", "a.bin", "B7"},
        {">p,DEV-A,a.bin,B7 and more words\n", 4, 'p', "DEV-A", "a.bin", "B7"},
        {">p,DEV-A,a.bin,B7,x\n", 4, 'p', "DEV-A", "a.bin", "B7,x"},
        {">,,a,b,c", 4, ',', "a", "b", "c"},  // the letter is any character
        {">p,DEV-A,a.bin,\n", 3, 'p', "DEV-A", "a.bin", ""},
        {">p,DEV-A,a.bin,", 3, 'p', "DEV-A", "a.bin", ""},
        {">p,DEV-A,a.bin", 3, 'p', "DEV-A", "a.bin", ""},
        {">p,DEV-A,,B7\n", 2, 'p', "DEV-A", "", ""},
        {">p,,a.bin,B7\n", 1, 'p', "", "", ""},
        {">pDEV-A,a.bin,B7\n", 1, 'p', "", "", ""},
        {">\n", 1, '\n', "", "", ""},
        {">", 0, 0, "", "", ""},
        {"p,DEV-A,a.bin,B7\n", 0, 0, "", "", ""},
        {"", 0, 0, "", "", ""},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.line);
        const ManifestLine scanned = scanManifestLine(c.line);
        EXPECT_EQ(scanned.fields, c.fields);
        EXPECT_EQ(scanned.target, c.target);
        EXPECT_EQ(scanned.device, c.device);
        EXPECT_EQ(scanned.member, c.member);
        EXPECT_EQ(scanned.label, c.label);
    }
}

class ManifestTest : public ::testing::Test {
  protected:
    ManifestResult readPackage(const Members& members, std::string_view targets = "ps") {
        writeFile(packages / "fw.zip", zipPackage(members));
        return table.readManifest(packages.path(), "fw.zip", targets, console, output.path());
    }
    ManifestResult read(const std::string& manifest, std::string_view targets = "ps") {
        return readPackage({{"manifest.txt", manifest}}, targets);
    }
    ManifestEntry entry(char target, std::string device, std::string member, std::string label) {
        return {target, "fw.zip", std::move(device), std::move(member), std::move(label)};
    }

    // The package directory and the directory manifest.txt is extracted to are kept apart, so a
    // test can tell from the second one whether an extraction left a file behind.
    PackageScratch packages;
    PackageScratch output;
    ManifestTable table;
    CapturingConsole console;
};

TEST_F(ManifestTest, AcceptedLinesFillTheTableAndRefusedOnesGoToTheConsole) {
    const std::string manifest =
        "QM4200 firmware 2.1, any text\n"
        ">p,DEV-A,images/main.bin,B7\n"
        ">x,DEV-A,other.bin,B7\n"
        ">p,,a.bin,B7\n"
        ">s,DEV-B,s.bin,\n"
        ">s,DEV-B,images/sec.bin,1.0\n"
        " >p,DEV-A,a.bin,B7\n"
        ">p, DEV-A, a.bin, B7\n";
    ASSERT_EQ(readPackage({{"manifest.txt", manifest}, {"a.bin", "A"}}), ManifestResult::Read);

    EXPECT_EQ(console.text(),
              "x is not a deviceTarget(ps)\n"
              "scanf of '>p,,a.bin,B7\n' failed\n"
              "scanf of '>s,DEV-B,s.bin,\n' failed\n");
    EXPECT_EQ(table.entry(0), entry('p', "DEV-A", "images/main.bin", "B7"));
    EXPECT_EQ(table.entry(1), entry('s', "DEV-B", "images/sec.bin", "1.0"));
    EXPECT_EQ(table.entry(2), entry('p', " DEV-A", " a.bin", "B7"));
    EXPECT_EQ(table.entry(3).target, 0);
    EXPECT_EQ(table.targetItems(),
              (Names{"p images/main.bin B7", "s images/sec.bin 1.0", "p  a.bin B7"}));
    EXPECT_EQ(readFile(output / "manifest.txt"), manifest);
    // The member name with its leading blank names no entry of the package.
    EXPECT_EQ(extractMember(packages / "fw.zip", table.entry(2).member, output / "xxx.bin"),
              ExtractResult::NotLocalHeader);
}

struct EarlyStop {
    const char* what;
    Members members;
    std::string targets;
    ManifestResult result;
};

TEST_F(ManifestTest, EarlyStopsEmptyTheMenuAndKeepTheTable) {
    const std::string good = ">p,DEV-A,a.bin,B7\n>s,DEV-B,b.bin,B8\n";
    const EarlyStop cases[] = {
        {"no target letters", {{"manifest.txt", good}}, "", ManifestResult::NoDeviceTargets},
        {"compressed entry in front",
         {ZipMember("notes.txt", std::string(500, 'n')).compressed(), {"manifest.txt", good}},
         "ps",
         ManifestResult::NotRetrieved},
        {"no manifest", {{"a.bin", "A"}}, "ps", ManifestResult::NotRetrieved},
        {"manifest with a wrong CRC-32",
         {ZipMember("manifest.txt", good).withCrc(0x12345678)},
         "ps",
         ManifestResult::NotRetrieved},
    };
    for (const EarlyStop& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(output / "manifest.txt");
        ASSERT_EQ(read(">p,OLD,old.bin,B1\n"), ManifestResult::Read);
        ASSERT_EQ(table.targetItems().size(), 1u);
        std::filesystem::remove(output / "manifest.txt");

        EXPECT_EQ(readPackage(c.members, c.targets), c.result);
        EXPECT_EQ(table.targetItems(), Names{});
        // The earlier manifest's entry is no longer handed out.
        EXPECT_EQ(table.entry(0), ManifestEntry{});
        EXPECT_FALSE(std::filesystem::exists(output / "manifest.txt"));
    }
    EXPECT_EQ(table.readManifest(packages.path(), "missing.zip", "ps", console, output.path()),
              ManifestResult::NotRetrieved);
    EXPECT_EQ(
        table.readManifest(packages.path(), std::string(100, 'a'), "ps", console, output.path()),
        ManifestResult::NotRetrieved);
    EXPECT_EQ(console.text(), "");
}

TEST_F(ManifestTest, ManifestWithoutAcceptedLinesEndsTheTableAtOnce) {
    ASSERT_EQ(read(">p,A,a.bin,1\n>s,B,b.bin,2\n"), ManifestResult::Read);
    EXPECT_EQ(read("no target lines\n>q,A,a.bin,1\n", "ps"), ManifestResult::Read);
    EXPECT_EQ(table.targetItems(), Names{});
    EXPECT_EQ(table.entry(0).target, 0);
    EXPECT_EQ(table.entry(1), ManifestEntry{});
    EXPECT_EQ(console.text(), "q is not a deviceTarget(ps)\n");
}

TEST_F(ManifestTest, NineEntriesAtMostThenTheEndMarker) {
    std::string manifest;
    for (int n = 1; n <= 12; ++n) {
        manifest += ">p,DEV,image" + std::to_string(n) + ".bin,L" + std::to_string(n) + "\n";
        if (n == 10) manifest += ">x,after the ninth,a.bin,L\n";
    }
    ASSERT_EQ(read(manifest), ManifestResult::Read);
    const Names items = table.targetItems();
    ASSERT_EQ(items.size(), 9u);
    EXPECT_EQ(items.front(), "p image1.bin L1");
    EXPECT_EQ(items.back(), "p image9.bin L9");
    EXPECT_EQ(table.entry(8), entry('p', "DEV", "image9.bin", "L9"));
    EXPECT_EQ(table.entry(9).target, 0);
    EXPECT_EQ(table.entry(10), ManifestEntry{});
    EXPECT_EQ(table.entry(-1), ManifestEntry{});
    // Reading stops with the ninth entry: the lines behind it are not looked at.
    EXPECT_EQ(console.text(), "");
}

// A choice made in an earlier, longer manifest must not reach that manifest's
// entries (and their package) once a shorter one has been read.
TEST_F(ManifestTest, SlotsPastTheEndMarkerAreNotHandedOut) {
    ASSERT_EQ(read(">p,A,a.bin,1\n>s,B,b.bin,2\n>p,C,c.bin,3\n"), ManifestResult::Read);
    ASSERT_EQ(read(">s,Z,z.bin,9\n"), ManifestResult::Read);
    EXPECT_EQ(table.targetItems(), Names{"s z.bin 9"});
    EXPECT_EQ(table.entry(0), entry('s', "Z", "z.bin", "9"));
    EXPECT_EQ(table.entry(1), ManifestEntry{});
    EXPECT_EQ(table.entry(2), ManifestEntry{});
}

TEST_F(ManifestTest, LongLinesAreReadInPiecesAndFieldsCutToTheirWidths) {
    const std::string device(150, 'd');
    const std::string member(99, 'm');
    const std::string label(30, 'l');
    const std::string first = ">p,D,m.bin,L" + std::string(187, 'x');     // a piece of 199
    const std::string manifest = ">p," + device + ",a.bin,B7\n" +         // device cut
                                 ">p,D," + member + "," + label + "\n" +  // label, menu text cut
                                 first + ">s,E,n.bin,L2\n" +              // two pieces, two lines
                                 ">" + std::string(398, 'y') + "\n";      // pieces not scanned
    ASSERT_EQ(read(manifest), ManifestResult::Read);

    EXPECT_EQ(table.entry(0), entry('p', device.substr(0, 99), "a.bin", "B7"));
    EXPECT_EQ(table.entry(1), entry('p', "D", member, label.substr(0, 19)));
    EXPECT_EQ(table.entry(2), entry('p', "D", "m.bin", "L" + std::string(18, 'x')));
    EXPECT_EQ(table.entry(3), entry('s', "E", "n.bin", "L2"));
    EXPECT_EQ(table.entry(4).target, 0);
    const Names items = table.targetItems();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1], ("p " + member + " " + label).substr(0, 99));
    EXPECT_EQ(console.text(), "scanf of '>" + std::string(198, 'y') + "' failed\n");
}

TEST_F(ManifestTest, CrLfReadsAsALineEndAndAZeroByteEndsTheLine) {
    const std::string manifest = ">p,DEV-A,a.bin,B7\r\n>p,,x,y\r\n>p,DEV\0-A,b.bin,B8\n>\r\n"s;
    ASSERT_EQ(read(manifest), ManifestResult::Read);
    EXPECT_EQ(table.targetItems(), Names{"p a.bin B7"});
    EXPECT_EQ(console.text(),
              "scanf of '>p,,x,y\n' failed\n"
              "scanf of '>p,DEV' failed\n"
              "scanf of '>\n' failed\n");
}

TEST_F(ManifestTest, RefusalsShowControlCharactersEscaped) {
    const std::string manifest =
        ">p,\x1B[2J,a.bin,\n"
        ">\x1B,DEV,b.bin,B1\n"
        ">p,,\x07x\ty,z\r\n"
        ">q\r";
    ASSERT_EQ(read(manifest, "p\x01"), ManifestResult::Read);
    // A refused piece keeps its own line end; every other control character is escaped.
    EXPECT_EQ(console.text(),
              "scanf of '>p,\\x1B[2J,a.bin,\n' failed\n"
              "\\x1B is not a deviceTarget(p\\x01)\n"
              "scanf of '>p,,\\x07x\\ty,z\n' failed\n"
              "scanf of '>q\\r' failed\n");
}

TEST_F(ManifestTest, PackageMadeByInfoZip) {
    if (!testing::haveInfoZip()) GTEST_SKIP() << testing::kInfoZip << " is missing";
    writeFile(packages / "src" / "manifest.txt", std::string(">p,r3,img.bin,1.4\n"));
    writeFile(packages / "src" / "img.bin", testing::imageBytes(2000));
    ASSERT_EQ(testing::runIn(packages / "src", "/usr/bin/zip -q -0 ../fw.zip manifest.txt img.bin"),
              0);
    ASSERT_EQ(table.readManifest(packages.path(), "fw.zip", "p", console, output.path()),
              ManifestResult::Read);
    EXPECT_EQ(table.entry(0), entry('p', "r3", "img.bin", "1.4"));
    EXPECT_EQ(table.targetItems(), Names{"p img.bin 1.4"});
}

// Manifests of random lines: whatever they hold, every field stays within its
// width, the table within its slots and the menu within nine entries.
TEST_F(ManifestTest, RandomLinesNeverOverflowAField) {
    std::mt19937 random(20240611);
    const std::string alphabet = ">>>,,,,  \t\r\n\n\0psxPS.-_/abc019"s;
    for (int round = 0; round < 300; ++round) {
        std::string manifest;
        const int lines = static_cast<int>(random() % 30);
        for (int line = 0; line < lines; ++line) {
            std::string text = random() % 2 ? ">p," : ">";
            const std::size_t length = random() % (random() % 4 == 0 ? 700 : 60);
            for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
            manifest += text + "\n";
        }
        ASSERT_EQ(read(manifest), ManifestResult::Read);
        const Names items = table.targetItems();
        ASSERT_LE(items.size(), 9u);
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_LE(items[i].size(), 99u);
            const ManifestEntry e = table.entry(static_cast<int>(i));
            EXPECT_TRUE(e.target == 'p' || e.target == 's');
            EXPECT_EQ(items[i].substr(0, 2), std::string(1, e.target) + " ");
        }
        for (int slot = 0; slot < kManifestSlots; ++slot) {
            const ManifestEntry e = table.entry(slot);
            EXPECT_LE(e.device.size(), 99u);
            EXPECT_LE(e.member.size(), 99u);
            EXPECT_LE(e.label.size(), 19u);
            EXPECT_EQ(e.label.find_first_of(" \t\r\n"), std::string::npos);
        }
        EXPECT_EQ(table.entry(static_cast<int>(items.size())).target, 0);
    }
}

// The window thread opens the target menu while the worker reads a manifest.
TEST_F(ManifestTest, MenuReadWhileAManifestIsRead) {
    const std::string one = ">p,A,a.bin,1\n>s,B,b.bin,2\n";
    const std::string other = ">s,C,c.bin,3\n";
    writeFile(packages / "one.zip", zipPackage({{"manifest.txt", one}}));
    writeFile(packages / "other.zip", zipPackage({{"manifest.txt", other}}));
    const Names known = {"p a.bin 1", "s b.bin 2", "s c.bin 3"};

    std::atomic<bool> done{false};
    std::atomic<int> strange{0};
    std::thread window([&] {
        while (!done.load()) {
            for (const std::string& item : table.targetItems()) {
                if (std::find(known.begin(), known.end(), item) == known.end()) ++strange;
            }
            const char target = table.entry(0).target;
            if (target != 0 && target != 'p' && target != 's') ++strange;
        }
    });
    for (int n = 0; n < 100; ++n) {
        const char* package = n % 2 ? "one.zip" : "other.zip";
        EXPECT_EQ(table.readManifest(packages.path(), package, "ps", console, output.path()),
                  ManifestResult::Read);
    }
    done = true;
    window.join();
    EXPECT_EQ(strange.load(), 0);
}

}  // namespace
}  // namespace qm4200
