// The reader of package members: the little-endian reader, the walk over local
// headers (packages from our own writer and from Info-ZIP's zip), and what a
// truncated or damaged package leaves behind.
#include "packages/zip_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "packages/package_fixtures.h"
#include "packages/zip_writer.h"

namespace qm4200 {
namespace {

using testing::filesIn;
using testing::haveInfoZip;
using testing::imageBytes;
using testing::PackageScratch;
using testing::readFile;
using testing::runIn;
using testing::writeFile;

using Members = std::vector<ZipMember>;

TEST(ReadLe, ReadsLeastSignificantByteFirstAndNeverPastTheBytes) {
    // On the heap with its exact size, so a read past it is caught by the sanitizer.
    const auto bytes = std::make_unique<std::uint8_t[]>(5);
    // The first four bytes are the signature of a local header, which reads as 0x04034B50. The
    // fifth has its top bit set, so a reader that widened it as a signed value would give a wrong
    // result.
    const std::uint8_t values[] = {0x50, 0x4B, 0x03, 0x04, 0xFF};
    std::copy(std::begin(values), std::end(values), bytes.get());
    const std::span<const std::uint8_t> span(bytes.get(), 5);
    struct Case {
        std::size_t position;
        int count;
        std::uint32_t value;
    };
    // Bytes past the end count as zero: position 3 with a count of 4 finds only 04 and FF and
    // gives 0xFF04. The largest possible position checks that adding the count to it cannot wrap
    // round to a valid index. Counts of zero or less give 0, and a count of 9 is treated as 4.
    const Case cases[] = {
        {0, 4, 0x04034B50}, {1, 2, 0x034B},
        {4, 1, 0xFF},       {2, 3, 0xFF0403},
        {3, 4, 0xFF04},  // the last two bytes; the rest is past the end
        {5, 1, 0},          {std::numeric_limits<std::size_t>::max(), 4, 0},
        {0, 0, 0},          {0, -3, 0},
        {0, 9, 0x04034B50},  // at most four bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readLe(span, c.position, c.count), c.value)
            << "position " << c.position << " count " << c.count;
    }
    // An empty span may hold a null pointer, so the length must be checked before any byte is
    // touched.
    EXPECT_EQ(readLe({}, 0, 4), 0u);
}

class ZipReaderTest : public ::testing::Test {
  protected:
    std::filesystem::path package() const { return dir / "package.zip"; }
    std::filesystem::path output() const { return dir / "out.bin"; }
    // Files named after the output besides the output itself: a temporary file left behind.
    std::vector<std::string> scratchFiles() const {
        std::vector<std::string> names = filesIn(dir.path());
        std::erase_if(names, [](const std::string& name) {
            return name == "out.bin" || name.find("out.bin") == std::string::npos;
        });
        return names;
    }

    ExtractResult extract(const ZipBytes& bytes, std::string_view member) {
        writeFile(package(), bytes);
        return extractMember(package(), member, output());
    }

    PackageScratch dir;
};

// The generator's seed is fixed, so the image is the same in every run.
const std::string kImage = imageBytes(300);
const std::string kManifest = ">p,DEV-A,image.bin,B7\n";
const std::string kNotes(3000, 'n');  // deflates to a few bytes

struct WalkCase {
    const char* what;
    Members members;
    std::string member;
    ExtractResult result;
    std::string content;  // what the output holds when the result is 0
};

TEST_F(ZipReaderTest, WalkFindsStoredMembersAndEndsWithTheResultOfWhatItMeets) {
    const std::string name70(70, 'n');
    const std::string name71(71, 'n');
    const WalkCase cases[] = {
        {"second of two stored entries",
         {{"manifest.txt", kManifest}, {"image.bin", kImage}},
         "image.bin",
         ExtractResult::Extracted,
         kImage},
        {"first entry",
         {{"manifest.txt", kManifest}, {"image.bin", kImage}},
         "manifest.txt",
         ExtractResult::Extracted,
         kManifest},
        {"UTF-8 name flag on stored entries",
         {ZipMember("notes-\xC3\xA4.txt", "x").withFlags(0x0800),
          ZipMember("image.bin", kImage).withFlags(0x0800)},
         "image.bin",
         ExtractResult::Extracted,
         kImage},
        {"member in a folder, same path",
         {{"images/", ""}, {"images/main.bin", kImage}},
         "images/main.bin",
         ExtractResult::Extracted,
         kImage},
        {"member in a folder, other separator",
         {{"images/main.bin", kImage}},
         "images\\main.bin",
         ExtractResult::NotLocalHeader,
         ""},
        {"member in a folder, name alone",
         {{"images/main.bin", kImage}},
         "main.bin",
         ExtractResult::NotLocalHeader,
         ""},
        {"letter case differs",
         {{"Manifest.txt", kManifest}},
         "manifest.txt",
         ExtractResult::NotLocalHeader,
         ""},
        {"compressed entry in front",
         {ZipMember("notes.txt", kNotes).compressed(), {"manifest.txt", kManifest}},
         "manifest.txt",
         ExtractResult::EntryNotStored,
         ""},
        {"compressed entry behind",
         {{"manifest.txt", kManifest}, ZipMember("notes.txt", kNotes).compressed()},
         "manifest.txt",
         ExtractResult::Extracted,
         kManifest},
        {"compressed member",
         {ZipMember("notes.txt", kNotes).compressed()},
         "notes.txt",
         ExtractResult::EntryNotStored,
         ""},
        {"zero-length member", {{"empty.bin", ""}}, "empty.bin", ExtractResult::Extracted, ""},
        {"extra field in front of the data",
         {ZipMember("image.bin", kImage)
              .withExtra(std::string("UT\x05\x00\x03"
                                     "abcd",
                                     9))},
         "image.bin",
         ExtractResult::Extracted,
         kImage},
        {"name of 70 bytes", {{name70, kImage}}, name70, ExtractResult::Extracted, kImage},
        {"name of 71 bytes never matches",
         {{name71, kImage}},
         name71,
         ExtractResult::NotLocalHeader,
         ""},
        {"name that goes on after a zero byte",
         {{std::string("a.bin\0x", 7), kImage}},
         "a.bin",
         ExtractResult::NotLocalHeader,
         ""},
        {"the first of two equal names",
         {{"a.bin", "first"}, {"a.bin", "second"}},
         "a.bin",
         ExtractResult::Extracted,
         "first"},
        {"wrong CRC-32",
         {ZipMember("image.bin", kImage).withCrc(crcOf(kImage) ^ 1)},
         "image.bin",
         ExtractResult::MemberDamaged,
         ""},
        {"stored sizes disagree",
         {ZipMember("image.bin", kImage).withUncompressedSize(299)},
         "image.bin",
         ExtractResult::MemberSizesDisagree,
         ""},
        {"member leaves its sizes to a data descriptor",
         {ZipMember("image.bin", kImage).sizesInDescriptor()},
         "image.bin",
         ExtractResult::SizesInDescriptor,
         ""},
        {"entry in front leaves its sizes to a data descriptor",
         {ZipMember("notes.txt", "notes").sizesInDescriptor(), {"image.bin", kImage}},
         "image.bin",
         ExtractResult::SizesInDescriptor,
         ""},
        {"member not there",
         {{"manifest.txt", kManifest}},
         "image.bin",
         ExtractResult::NotLocalHeader,
         ""},
        {"package without entries", {}, "image.bin", ExtractResult::NotLocalHeader, ""},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(output());
        EXPECT_EQ(extract(zipPackage(c.members), c.member), c.result);
        if (c.result == ExtractResult::Extracted) {
            EXPECT_EQ(readFile(output()), c.content);
        } else {
            EXPECT_FALSE(std::filesystem::exists(output()));
        }
        EXPECT_EQ(scratchFiles(), std::vector<std::string>{});
    }
}

TEST_F(ZipReaderTest, PackageOrOutputThatCannotBeOpened) {
    EXPECT_EQ(extractMember(dir / "missing.zip", "image.bin", output()),
              ExtractResult::PackageNotOpened);
    std::filesystem::create_directory(dir / "folder.zip");
    EXPECT_EQ(extractMember(dir / "folder.zip", "image.bin", output()),
              ExtractResult::PackageNotOpened);

    writeFile(package(), std::string());
    EXPECT_EQ(extractMember(package(), "image.bin", output()), ExtractResult::PackageEnded);

    writeFile(package(), zipPackage({{"image.bin", kImage}}));
    EXPECT_EQ(extractMember(package(), "image.bin", dir / "no-such-folder" / "out.bin"),
              ExtractResult::OutputNotCreated);
    std::filesystem::create_directory(dir / "taken");
    std::filesystem::create_directory(dir / "taken" / "inside");
    EXPECT_EQ(extractMember(package(), "image.bin", dir / "taken"),
              ExtractResult::OutputNotCreated);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken" / "inside"));
    EXPECT_EQ(filesIn(dir.path()),
              (std::vector<std::string>{"folder.zip", "package.zip", "taken"}));
}

TEST_F(ZipReaderTest, ExtractionReplacesAnEarlierOutputWhole) {
    writeFile(output(), imageBytes(5000, 7));
    EXPECT_EQ(extract(zipPackage({{"image.bin", kImage}}), "image.bin"), ExtractResult::Extracted);
    EXPECT_EQ(readFile(output()), kImage);
}

// A package cut off at every length: before the member's data is complete
// nothing is extracted and an earlier output stays as it was.
TEST_F(ZipReaderTest, TruncatedPackageNeverYieldsAnImage) {
    const std::string image = imageBytes(1000, 3);
    const ZipBytes whole = zipPackage({{"image.bin", image}});
    const std::size_t nameEnd = 30 + 9;
    const std::size_t dataEnd = nameEnd + image.size();
    const std::string previous = "the image of an earlier package";
    for (std::size_t cut = 0; cut <= dataEnd + 4; ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        writeFile(output(), previous);
        const ExtractResult expected = cut < nameEnd   ? ExtractResult::PackageEnded
                                       : cut < dataEnd ? ExtractResult::MemberTruncated
                                                       : ExtractResult::Extracted;
        const ZipBytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        ASSERT_EQ(extract(bytes, "image.bin"), expected);
        EXPECT_EQ(readFile(output()), expected == ExtractResult::Extracted ? image : previous);
        EXPECT_EQ(scratchFiles(), std::vector<std::string>{});
    }
}

TEST_F(ZipReaderTest, TruncatedEntryInFrontOfTheMember) {
    const ZipBytes whole = zipPackage({{"a.bin", imageBytes(100)}, {"image.bin", kImage}});
    // Inside the first entry's data, inside the second header, inside its name.
    for (const std::size_t cut : {std::size_t{60}, std::size_t{140}, std::size_t{170}}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const ZipBytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(extract(bytes, "image.bin"), ExtractResult::PackageEnded);
        EXPECT_FALSE(std::filesystem::exists(output()));
    }
}

// A package that claims more bytes than it then gives (it shrank while read).
class ShrinkingSource final : public ByteSource {
  public:
    ShrinkingSource(const ZipBytes& bytes, std::uint64_t gives) : bytes_(bytes), gives_(gives) {}
    // Reports the full size on purpose, so the shortage shows only when the bytes are read.
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        // This has to come before the subtraction below, which is unsigned and would wrap to a
        // huge number for an offset past the limit.
        if (offset >= gives_) return 0;
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), gives_ - offset));
        // The buffer is shortened first, so the read stops at the limit even though the bytes
        // behind it exist. With a limit of 6039, a read of 100 bytes at 6000 gives 39.
        return MemoryByteSource(bytes_).readAt(offset, buffer.first(count));
    }

  private:
    // Only a reference is kept, so the caller's bytes must outlive the source.
    const ZipBytes& bytes_;
    std::uint64_t gives_;
};

TEST_F(ZipReaderTest, ShortReadDuringTheCopyLeavesNoOutput) {
    const std::string image = imageBytes(10000, 5);
    const ZipBytes bytes = zipPackage({{"image.bin", image}});
    ShrinkingSource source(bytes, 30 + 9 + 6000);
    EXPECT_EQ(extractMember(source, "image.bin", output()), ExtractResult::MemberTruncated);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{});
}

// Packages from a ZIP writer nobody here wrote.
class InfoZipPackageTest : public ZipReaderTest {
  protected:
    void SetUp() override {
        if (!haveInfoZip()) GTEST_SKIP() << testing::kInfoZip << " is missing";
        writeFile(dir / "manifest.txt", kManifest);
        writeFile(dir / "images" / "main.bin", image);
        writeFile(dir / "notes.txt", kNotes);
    }
    int zip(const std::string& arguments) {
        return runIn(dir.path(), "/usr/bin/zip -q " + arguments);
    }
    ExtractResult extractFrom(const std::string& package, std::string_view member) {
        return extractMember(dir / package, member, output());
    }

    // As a member it is ready before SetUp writes it to disk. It is longer than the offsets 2500
    // and 4000 used in the damage test.
    const std::string image = imageBytes(5000, 11);
};

TEST_F(InfoZipPackageTest, StoredPackageWithExtraFieldsAndAFolder) {
    // Without -X the entries carry extra fields (times, owners), and -r adds the
    // folder's own entry in front of its file.
    ASSERT_EQ(zip("-0 -r stored.zip manifest.txt images"), 0);
    EXPECT_EQ(extractFrom("stored.zip", "images/main.bin"), ExtractResult::Extracted);
    EXPECT_EQ(readFile(output()), image);
    EXPECT_EQ(extractFrom("stored.zip", "manifest.txt"), ExtractResult::Extracted);
    EXPECT_EQ(readFile(output()), kManifest);
    EXPECT_EQ(extractFrom("stored.zip", "Images/main.bin"), ExtractResult::NotLocalHeader);
    EXPECT_EQ(extractFrom("stored.zip", "main.bin"), ExtractResult::NotLocalHeader);
}

TEST_F(InfoZipPackageTest, CompressedEntryEndsTheWalkOnlyInFront) {
    // zip adds to an existing package behind the entries already there.
    ASSERT_EQ(zip("-9 front.zip notes.txt"), 0);
    ASSERT_EQ(zip("-0 front.zip manifest.txt"), 0);
    ASSERT_EQ(zip("-0 back.zip manifest.txt"), 0);
    ASSERT_EQ(zip("-9 back.zip notes.txt"), 0);
    EXPECT_EQ(extractFrom("front.zip", "manifest.txt"), ExtractResult::EntryNotStored);
    EXPECT_EQ(extractFrom("back.zip", "manifest.txt"), ExtractResult::Extracted);
    EXPECT_EQ(readFile(output()), kManifest);
    EXPECT_EQ(extractFrom("back.zip", "notes.txt"), ExtractResult::EntryNotStored);
}

TEST_F(InfoZipPackageTest, StreamedPackageLeavesItsCrcToADescriptor) {
    // Written to a pipe, zip cannot go back to fill in the CRC-32.
    ASSERT_EQ(runIn(dir.path(), "/usr/bin/zip -q -0 - manifest.txt | cat > streamed.zip"), 0);
    EXPECT_EQ(extractFrom("streamed.zip", "manifest.txt"), ExtractResult::SizesInDescriptor);
    EXPECT_FALSE(std::filesystem::exists(output()));
}

TEST_F(InfoZipPackageTest, CutOrDamagedImageIsRefused) {
    ASSERT_EQ(zip("-0 -r stored.zip manifest.txt images"), 0);
    const std::string whole = readFile(dir / "stored.zip");
    const std::size_t dataStart = whole.find(image.substr(0, 32));
    ASSERT_NE(dataStart, std::string::npos);

    writeFile(dir / "cut.zip", whole.substr(0, dataStart + 2500));
    EXPECT_EQ(extractFrom("cut.zip", "images/main.bin"), ExtractResult::MemberTruncated);
    std::string damaged = whole;
    damaged[dataStart + 4000] = static_cast<char>(damaged[dataStart + 4000] ^ 0x20);
    writeFile(dir / "damaged.zip", damaged);
    EXPECT_EQ(extractFrom("damaged.zip", "images/main.bin"), ExtractResult::MemberDamaged);
    EXPECT_FALSE(std::filesystem::exists(output()));
    EXPECT_EQ(scratchFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qm4200
