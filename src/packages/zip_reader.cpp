// The walk over a package's local file headers and the copy of one stored member.
#include "packages/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>

#include "bus/replaced_file.h"

namespace qm4200 {

namespace {

// The copy reads the member's data in pieces of this size.
constexpr std::size_t kCopyChunk = 4096;

}  // namespace

std::uint32_t readLe(std::span<const std::uint8_t> bytes, std::size_t position, int count) {
    const int wanted = std::clamp(count, 0, 4);
    std::uint32_t value = 0;
    for (int i = 0; i < wanted; ++i) {
        if (position >= bytes.size() || bytes.size() - position <= static_cast<std::size_t>(i)) {
            break;
        }
        value |= static_cast<std::uint32_t>(bytes[position + i]) << (8 * i);
    }
    return value;
}

FileByteSource::FileByteSource(const std::filesystem::path& path) {
    std::error_code error;
    // A folder opens as a stream on some systems but has no bytes to give.
    if (std::filesystem::is_directory(path, error)) return;
    in_.open(path, std::ios::binary);
    if (!in_.is_open()) return;
    in_.seekg(0, std::ios::end);
    const std::streamoff end = in_.tellg();
    if (end < 0) return;
    size_ = static_cast<std::uint64_t>(end);
    open_ = true;
}

std::size_t FileByteSource::readAt(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if (!open_ || offset >= size_ || buffer.empty()) return 0;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - offset));
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_) return 0;
    in_.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(wanted));
    const std::streamsize got = in_.gcount();
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

std::size_t MemoryByteSource::readAt(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if (offset >= bytes_.size()) return 0;
    const std::size_t from = static_cast<std::size_t>(offset);
    const std::size_t count = std::min(buffer.size(), bytes_.size() - from);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(from), count, buffer.begin());
    return count;
}

HeaderStep judgeLocalHeader(std::span<const std::uint8_t> read, std::string_view member) {
    HeaderStep step;
    // Fewer than four bytes cannot hold a signature: the package has ended.
    if (read.size() < 4) return step;
    if (readLe(read, kSignatureAt, 4) != kLocalHeaderSignature) {
        step.result = ExtractResult::NotLocalHeader;
        return step;
    }
    // A header cut off by the end of the package names no member.
    if (read.size() < kLocalHeaderLength) return step;

    const auto flags = static_cast<std::uint16_t>(readLe(read, kFlagsAt, 2));
    const auto method = static_cast<std::uint16_t>(readLe(read, kMethodAt, 2));
    const std::uint32_t crc = readLe(read, kCrcAt, 4);
    const std::uint32_t compressedSize = readLe(read, kCompressedSizeAt, 4);
    const std::uint32_t uncompressedSize = readLe(read, kUncompressedSizeAt, 4);
    const std::uint32_t nameLength = readLe(read, kNameLengthAt, 2);
    const std::uint32_t extraLength = readLe(read, kExtraLengthAt, 2);

    if (method != kMethodStored) {
        step.result = ExtractResult::EntryNotStored;
        return step;
    }
    // With its sizes behind the data, a stored entry's length is unknown here: the
    // member would come out empty and the next header could not be found.
    if ((flags & kFlagDataDescriptor) != 0) {
        step.result = ExtractResult::SizesInDescriptor;
        return step;
    }

    const std::uint64_t dataStart = std::uint64_t{kLocalHeaderLength} + nameLength + extraLength;
    if (nameLength <= kLongestMemberName) {
        // The name is not all there: the package ends inside this header.
        if (read.size() - kLocalHeaderLength < nameLength) return step;
        const std::string_view name(reinterpret_cast<const char*>(read.data() + kNameAt),
                                    nameLength);
        if (name == member) {
            // A stored entry's data is as long as the file it holds.
            if (compressedSize != uncompressedSize) {
                step.result = ExtractResult::MemberSizesDisagree;
                return step;
            }
            step.kind = HeaderStep::kMember;
            step.dataStart = dataStart;
            step.size = compressedSize;
            step.crc = crc;
            return step;
        }
    }
    step.kind = HeaderStep::kOtherEntry;
    step.next = dataStart + compressedSize;
    return step;
}

MemberLocation findMember(ByteSource& package, std::string_view member) {
    MemberLocation location;
    std::array<std::uint8_t, kHeaderReadLength> header{};
    std::uint64_t headerStart = 0;
    // Every entry moves the walk on by at least a header's fixed part, and a read
    // past the end gives nothing, so the walk always ends.
    for (;;) {
        const std::size_t got = package.readAt(headerStart, header);
        if (got == 0) {
            location.result = ExtractResult::PackageEnded;
            return location;
        }
        const HeaderStep step = judgeLocalHeader(std::span(header.data(), got), member);
        switch (step.kind) {
            case HeaderStep::kEndsWalk:
                location.result = step.result;
                return location;
            case HeaderStep::kMember:
                location.result = ExtractResult::Extracted;
                location.dataOffset = headerStart + step.dataStart;
                location.size = step.size;
                location.crc = step.crc;
                return location;
            case HeaderStep::kOtherEntry:
                headerStart += step.next;
                break;
        }
    }
}

ExtractResult extractMember(ByteSource& package, std::string_view member,
                            const std::filesystem::path& output) {
    const MemberLocation location = findMember(package, member);
    if (location.result != ExtractResult::Extracted) return location.result;
    // The whole of the data must lie inside the package before anything is written.
    const std::uint64_t packageSize = package.size();
    if (location.dataOffset > packageSize || packageSize - location.dataOffset < location.size) {
        return ExtractResult::MemberTruncated;
    }

    // An early return leaves the output as it was: the writer removes its own
    // temporary file.
    ReplacedFile out;
    if (!out.open(output).okay()) return ExtractResult::OutputNotCreated;

    std::array<std::uint8_t, kCopyChunk> chunk{};
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t copied = 0;
    while (copied < location.size) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), location.size - copied));
        const std::size_t got =
            package.readAt(location.dataOffset + copied, std::span(chunk.data(), wanted));
        if (got != wanted) return ExtractResult::MemberTruncated;
        crc = crc32(crc, chunk.data(), static_cast<uInt>(got));
        if (!out.write(std::span(chunk.data(), got)).okay()) return ExtractResult::OutputNotCreated;
        copied += got;
    }
    if (crc != location.crc) return ExtractResult::MemberDamaged;
    // Where a rename does not replace an existing file, the old output goes first.
    if (!out.commit(ReplaceFallback::RemoveTarget).okay()) return ExtractResult::OutputNotCreated;
    return ExtractResult::Extracted;
}

ExtractResult extractMember(const std::filesystem::path& package, std::string_view member,
                            const std::filesystem::path& output) {
    FileByteSource source(package);
    if (!source.isOpen()) return ExtractResult::PackageNotOpened;
    return extractMember(source, member, output);
}

}  // namespace qm4200
