// Fuzz target: extractMember on arbitrary package bytes.
//
// Input: byte 0 chooses the member looked for (bits 0 to 2), whether the
// package is read from a file or from memory (bit 3) and whether an output
// from an earlier extraction is already there (bit 4). The rest is the package.
//
// Checked against a walk of our own over the same bytes: the result, and on
// success the output holds exactly the member's data; on any failure the
// output is as it was before and no scratch file is left. The package in
// memory is a heap block of its exact size, so a read past it is caught.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "packages/zip_reader.h"
#include "scratch_directory.h"

namespace qm4200::fuzz {
namespace {

// The longest name that can match (70 bytes) and one byte more.
const std::string kLongestName(kLongestMemberName, 'n');
const std::string kTooLongName(kLongestMemberName + 1, 'n');
const std::array<std::string_view, 8> kMembers = {
    "manifest.txt", "image.bin", "images/main.bin", "", kLongestName,
    kTooLongName,   "a",         "notes.txt",
};
constexpr std::string_view kOldOutput = "an earlier output";

std::uint32_t le(std::span<const std::uint8_t> bytes, std::uint64_t at, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    return value;
}

struct Expected {
    ExtractResult result = ExtractResult::PackageEnded;
    std::span<const std::uint8_t> data;
};

// The walk over the local headers as a reader of this package must make it.
Expected expectedExtraction(std::span<const std::uint8_t> package, std::string_view member) {
    const std::uint64_t size = package.size();
    std::uint64_t header = 0;
    for (;;) {
        if (header >= size || size - header < 4) return {ExtractResult::PackageEnded, {}};
        if (le(package, header, 4) != kLocalHeaderSignature)
            return {ExtractResult::NotLocalHeader, {}};
        if (size - header < 30) return {ExtractResult::PackageEnded, {}};
        const std::uint32_t flags = le(package, header + 6, 2);
        const std::uint32_t method = le(package, header + 8, 2);
        const std::uint32_t crc = le(package, header + 14, 4);
        const std::uint32_t compressed = le(package, header + 18, 4);
        const std::uint32_t uncompressed = le(package, header + 22, 4);
        const std::uint32_t nameLength = le(package, header + 26, 2);
        const std::uint32_t extraLength = le(package, header + 28, 2);
        if (method != 0) return {ExtractResult::EntryNotStored, {}};
        if (flags & 0x0008) return {ExtractResult::SizesInDescriptor, {}};
        const std::uint64_t dataStart = header + 30 + nameLength + extraLength;
        if (nameLength <= 70) {
            if (size - header - 30 < nameLength) return {ExtractResult::PackageEnded, {}};
            const std::string_view name(reinterpret_cast<const char*>(package.data() + header + 30),
                                        nameLength);
            if (name == member) {
                if (compressed != uncompressed) return {ExtractResult::MemberSizesDisagree, {}};
                if (dataStart > size || size - dataStart < compressed)
                    return {ExtractResult::MemberTruncated, {}};
                const auto data = package.subspan(dataStart, compressed);
                const uLong actual =
                    crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size()));
                if (actual != crc) return {ExtractResult::MemberDamaged, {}};
                return {ExtractResult::Extracted, data};
            }
        }
        header = dataStart + compressed;
    }
}

}  // namespace
}  // namespace qm4200::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qm4200;
    using namespace qm4200::fuzz;
    if (size == 0) return 0;
    const std::string member(kMembers[data[0] & 0x07]);
    const bool fromFile = (data[0] & 0x08) != 0;
    const bool hadOutput = (data[0] & 0x10) != 0;
    const auto bytes = std::make_unique<std::uint8_t[]>(size - 1);
    std::copy(data + 1, data + size, bytes.get());
    const std::span<const std::uint8_t> package(bytes.get(), size - 1);

    const std::filesystem::path output = scratch().path() / "member.out";
    std::filesystem::remove(output);
    if (hadOutput) writeWhole(output, kOldOutput);

    ExtractResult result = ExtractResult::PackageEnded;
    if (fromFile) {
        const std::filesystem::path file = scratch().path() / "package.zip";
        writeWhole(file, package);
        result = extractMember(file, member, output);
    } else {
        MemoryByteSource source(package);
        result = extractMember(source, member, output);
    }

    const Expected expected = expectedExtraction(package, member);
    FUZZ_CHECK(result == expected.result);
    // No temporary file is left beside the output.
    for (const auto& entry : std::filesystem::directory_iterator(scratch().path())) {
        const std::string name = entry.path().filename().string();
        FUZZ_CHECK(name == "member.out" || name == "package.zip");
    }
    if (result == ExtractResult::Extracted) {
        const std::string written = readWhole(output);
        FUZZ_CHECK(
            std::equal(written.begin(), written.end(), expected.data.begin(), expected.data.end(),
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    } else if (hadOutput) {
        FUZZ_CHECK(readWhole(output) == kOldOutput);
    } else {
        FUZZ_CHECK(!std::filesystem::exists(output));
    }
    return 0;
}
