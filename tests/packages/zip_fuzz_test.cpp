// Random and mutated package bytes: the header judge and the walk read only the
// bytes they were given, and every extraction ends in a result code that leaves
// either the whole verified member or no output at all. Buffers are on the heap
// with their exact sizes, so a read past one is caught by AddressSanitizer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>

#include "packages/package_fixtures.h"
#include "packages/zip_reader.h"
#include "packages/zip_writer.h"

namespace qm4200 {
namespace {

using testing::imageBytes;
using testing::PackageScratch;
using testing::readFile;

// A copy of `bytes` in a heap block of exactly their size.
struct ExactBytes {
    // The initializers run in the order the members are declared, and data is allocated from size,
    // so size has to stay declared above data.
    explicit ExactBytes(const ZipBytes& bytes)
        : size(bytes.size()),
          data(std::make_unique<std::uint8_t[]>(std::max<std::size_t>(size, 1))) {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    std::span<const std::uint8_t> span() const { return {data.get(), size}; }

    std::size_t size;
    std::unique_ptr<std::uint8_t[]> data;
};

// Each seed gives the walk another shape to meet: plain stored entries, a folder with a flagged
// entry behind it, a compressed entry in front, an extra field, and an entry whose sizes are left
// to a descriptor. Mutating these reaches deeper code than random bytes would.
std::vector<ZipBytes> seedPackages() {
    const std::string manifest = ">p,DEV-A,image.bin,B7\n";
    const std::string image = imageBytes(200);
    // The extra field is two bytes of id, a little-endian length of 5 and five bytes of content, 9
    // in all. The explicit 9 is needed because the text holds a zero byte, where a plain C string
    // would end.
    return {
        zipPackage({{"manifest.txt", manifest}, {"image.bin", image}}),
        zipPackage({{"images/", ""}, ZipMember("images/main.bin", image).withFlags(0x0800)}),
        zipPackage({ZipMember("notes.txt", std::string(300, 'n')).compressed(),
                    {"manifest.txt", manifest}}),
        zipPackage({ZipMember("image.bin", image)
                        .withExtra(std::string("UT\x05\x00\x03"
                                               "xyzw",
                                               9))}),
        zipPackage({ZipMember("manifest.txt", manifest).sizesInDescriptor(), {"image.bin", ""}}),
    };
}

// The names are those used in the seeds, so a lookup in a mutated package has a real chance of a
// match.
const char* const kMembers[] = {"manifest.txt", "image.bin", "images/main.bin", "notes.txt", ""};

// Writes the low byte first, as ZIP fields are stored: 70 with a count of 4 becomes 46 00 00 00 in
// hex. Bytes that would land past the end are dropped, so callers may pass any position and the
// buffer never grows.
void putField(ZipBytes& bytes, std::size_t at, std::uint32_t value, int count) {
    for (int i = 0; i < count && at + i < bytes.size(); ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Works on its own copy, so the seeds stay intact for later rounds. One to four changes are
// applied one after another, and the loop stops early once a cut has emptied the buffer, because
// the modulo below needs at least one byte.
ZipBytes mutate(ZipBytes bytes, std::mt19937& random) {
    const int mutations = 1 + static_cast<int>(random() % 4);
    for (int m = 0; m < mutations && !bytes.empty(); ++m) {
        const std::size_t at = random() % bytes.size();
        switch (random() % 6) {
            case 0:  // one bit
                bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
                break;
            case 1: {  // a size, length or flags field of the first or a later header
                // Offsets inside a local header: flags, method, compressed size, uncompressed
                // size, name length and extra length. Four bytes are written each time, so a
                // two-byte field takes its neighbour along: a write at 26 sets both lengths.
                static constexpr std::array<std::size_t, 6> kFields = {6, 8, 18, 22, 26, 28};
                // Zero aims at the first header. The other choice treats a random position as the
                // start of a header, which hits a later one only by chance and otherwise damages
                // names or data.
                const std::size_t header = random() % 2 ? 0 : at;
                // The values 70 and 71 lie on both sides of the longest name that can match; the
                // all-ones values try the arithmetic on sizes and lengths.
                const std::uint32_t values[] = {
                    0, 1, 8, 70, 71, 0xFFFF, 0xFFFFFFFF, static_cast<std::uint32_t>(random())};
                putField(bytes, header + kFields[random() % kFields.size()],
                         values[random() % std::size(values)], 4);
                break;
            }
            case 2:  // cut off
                // A cut at 0 leaves an empty package, which is a valid input for the tests.
                bytes.resize(at);
                break;
            case 3:  // a signature where there was none
                putField(bytes, at, kLocalHeaderSignature, 4);
                break;
            case 4: {  // the package's start repeated
                // The piece is copied out first because a vector must not be given iterators into
                // itself as the range to insert.
                const ZipBytes piece(
                    bytes.begin(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(at, 64)));
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(),
                             piece.end());
                break;
            }
            default:
                bytes[at] = static_cast<std::uint8_t>(random());
                break;
        }
    }
    return bytes;
}

// Gives 0 to 299 bytes. About half of the buffers with room for it start with a valid signature;
// without that nearly all would be turned away at the first four bytes.
ZipBytes randomBytes(std::mt19937& random) {
    ZipBytes bytes(random() % 300);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    if (bytes.size() >= 4 && random() % 2) putField(bytes, 0, kLocalHeaderSignature, 4);
    return bytes;
}

TEST(ZipFuzz, HeaderJudgeReadsOnlyWhatItIsGiven) {
    std::mt19937 random(7);
    const auto seeds = seedPackages();
    for (int round = 0; round < 5000; ++round) {
        ZipBytes bytes =
            round % 2 ? randomBytes(random) : mutate(seeds[round % seeds.size()], random);
        bytes.resize(std::min<std::size_t>(bytes.size(), random() % (kHeaderReadLength + 1)));
        const ExactBytes exact(bytes);
        const std::string member = kMembers[random() % std::size(kMembers)];
        const HeaderStep step = judgeLocalHeader(exact.span(), member);
        switch (step.kind) {
            case HeaderStep::kMember:
                ASSERT_GE(exact.size, kLocalHeaderLength + member.size());
                ASSERT_EQ(std::memcmp(exact.data.get() + kNameAt, member.data(), member.size()), 0);
                break;
            case HeaderStep::kOtherEntry:
                ASSERT_GE(step.next, kLocalHeaderLength);
                break;
            case HeaderStep::kEndsWalk:
                ASSERT_TRUE(step.result >= ExtractResult::PackageEnded &&
                            step.result <= ExtractResult::MemberSizesDisagree &&
                            step.result != ExtractResult::OutputNotCreated &&
                            step.result != ExtractResult::MemberTruncated)
                    << static_cast<int>(step.result);
                break;
        }
    }
}

TEST(ZipFuzz, EveryExtractionEndsInAResultCodeWithAWholeMemberOrNothing) {
    PackageScratch dir;
    const auto output = dir / "out.bin";
    std::mt19937 random(20240611);
    const auto seeds = seedPackages();
    std::array<int, 10> seen{};

    for (int round = 0; round < 4000; ++round) {
        const ZipBytes bytes =
            round % 4 == 0 ? randomBytes(random) : mutate(seeds[random() % seeds.size()], random);
        const ExactBytes exact(bytes);
        MemoryByteSource source(exact.span());
        const std::string member = kMembers[random() % std::size(kMembers)];

        const ExtractResult result = extractMember(source, member, output);
        ASSERT_TRUE(result >= ExtractResult::Extracted &&
                    result <= ExtractResult::MemberSizesDisagree)
            << "round " << round << " result " << static_cast<int>(result);
        ASSERT_NE(result, ExtractResult::PackageNotOpened);
        ++seen[static_cast<std::size_t>(result)];
        if (result == ExtractResult::Extracted) {
            // The output is one piece of the package, whole.
            const std::string text = readFile(output);
            const ZipBytes content(text.begin(), text.end());
            ASSERT_NE(std::search(bytes.begin(), bytes.end(), content.begin(), content.end()),
                      bytes.end())
                << "round " << round << " member " << member << " size " << content.size() << " of "
                << bytes.size();
            std::filesystem::remove(output);
        } else {
            ASSERT_FALSE(std::filesystem::exists(output)) << "round " << round;
        }
        // Nothing else is left in the folder: no temporary file.
        ASSERT_TRUE(std::filesystem::is_empty(dir.path())) << "round " << round;
    }
    // The mutations reach every way a walk or a copy can end.
    for (const ExtractResult result :
         {ExtractResult::Extracted, ExtractResult::PackageEnded, ExtractResult::NotLocalHeader,
          ExtractResult::EntryNotStored, ExtractResult::MemberTruncated,
          ExtractResult::MemberDamaged, ExtractResult::SizesInDescriptor,
          ExtractResult::MemberSizesDisagree}) {
        EXPECT_GT(seen[static_cast<std::size_t>(result)], 0)
            << "result " << static_cast<int>(result);
    }
}

// Every prefix of real packages: the walk through a file of each length.
TEST(ZipFuzz, EveryPrefixOfAPackageEndsInAResultCode) {
    PackageScratch dir;
    for (const ZipBytes& whole : seedPackages()) {
        for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
            const ZipBytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            testing::writeFile(dir / "package.zip", bytes);
            for (const char* member : kMembers) {
                const ExtractResult result =
                    extractMember(dir / "package.zip", member, dir / "out.bin");
                ASSERT_TRUE(result >= ExtractResult::Extracted &&
                            result <= ExtractResult::MemberSizesDisagree);
                ASSERT_EQ(std::filesystem::exists(dir / "out.bin"),
                          result == ExtractResult::Extracted);
                std::filesystem::remove(dir / "out.bin");
            }
        }
    }
}

}  // namespace
}  // namespace qm4200
