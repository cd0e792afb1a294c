// The reader of package members: a walk over the local file headers of a ZIP
// package, from its first byte, that copies one stored member into a file.
// Sizes come from the local headers only; the central directory is never read.
// Every byte of a package comes through one read-at-offset call (ByteSource),
// and every header field is read at its named offset from the bytes that call
// gave, so nothing is read outside what the package holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string_view>

namespace qm4200 {

// What extractMember came to. PackageNotOpened to EntryNotStored and
// SizesInDescriptor end the walk at an entry it cannot pass or take (the member
// itself when it is compressed or leaves its sizes to a descriptor);
// OutputNotCreated to MemberDamaged and MemberSizesDisagree are met once the
// member has been found.
enum class ExtractResult : std::uint8_t {
    Extracted,            // the member's data is in the output file
    PackageNotOpened,     // the package cannot be opened for reading
    PackageEnded,         // the package ended before the member was found
    NotLocalHeader,       // a record that is not a local file header (usually the
                          // central directory: the member is not there)
    EntryNotStored,       // a compressed entry was met before or at the member
    OutputNotCreated,     // the output file cannot be created or written
    MemberTruncated,      // the package ends inside the member's extra field or data
    MemberDamaged,        // the data's CRC-32 disagrees with the header's
    SizesInDescriptor,    // a stored entry leaves its sizes and CRC-32 to a data
                          // descriptor behind its data, so it cannot be walked
    MemberSizesDisagree,  // the stored member's two sizes differ
};

// The local file header: its signature and field offsets from the header's start.
constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::size_t kSignatureAt = 0;
constexpr std::size_t kFlagsAt = 6;
constexpr std::size_t kMethodAt = 8;
constexpr std::size_t kCrcAt = 14;
constexpr std::size_t kCompressedSizeAt = 18;
constexpr std::size_t kUncompressedSizeAt = 22;
constexpr std::size_t kNameLengthAt = 26;
constexpr std::size_t kExtraLengthAt = 28;
constexpr std::size_t kNameAt = 30;  // the name follows the fixed part, then the extra field
constexpr std::size_t kLocalHeaderLength = kNameAt;

constexpr std::uint16_t kMethodStored = 0;
// General-purpose flag: CRC-32 and sizes are zero here and follow the data.
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;

// How much of a header one read takes: the fixed part and up to 70 name bytes.
// A longer name does not fit and never matches a member name.
constexpr std::size_t kHeaderReadLength = 100;
constexpr std::size_t kLongestMemberName = kHeaderReadLength - kLocalHeaderLength;

// The value of `count` bytes (1 to 4) from `position`, least significant byte
// first. Bytes past the end of `bytes` are never touched and count as 0; a count
// below 1 gives 0 and one above 4 reads 4.
std::uint32_t readLe(std::span<const std::uint8_t> bytes, std::size_t position, int count);

// Where the bytes of a package come from.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // The number of bytes the package holds.
    virtual std::uint64_t size() const = 0;
    // Copies up to buffer.size() bytes from `offset` into `buffer` and gives how
    // many were copied: fewer at the end of the package, 0 past it or when the
    // read fails.
    virtual std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
};

// A package file, opened for reading raw bytes.
class FileByteSource final : public ByteSource {
  public:
    explicit FileByteSource(const std::filesystem::path& path);
    bool isOpen() const { return open_; }
    std::uint64_t size() const override { return size_; }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override;

  private:
    std::ifstream in_;
    bool open_ = false;
    std::uint64_t size_ = 0;
};

// A package held in memory.
class MemoryByteSource final : public ByteSource {
  public:
    explicit MemoryByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override;

  private:
    std::span<const std::uint8_t> bytes_;
};

// What one local header, judged from the bytes read at its start (at most
// kHeaderReadLength of them), means for the walk looking for `member`.
struct HeaderStep {
    enum Kind { kEndsWalk, kOtherEntry, kMember };
    Kind kind = kEndsWalk;
    ExtractResult result = ExtractResult::PackageEnded;  // kEndsWalk: the walk's result
    std::uint64_t dataStart = 0;  // kMember: from the header's start to the data
    std::uint64_t next = 0;       // kOtherEntry: from the header's start to the next header
    std::uint32_t size = 0;       // kMember: the data's length
    std::uint32_t crc = 0;        // kMember: the CRC-32 the data must have
};
HeaderStep judgeLocalHeader(std::span<const std::uint8_t> read, std::string_view member);

// Where the walk found a member's data, or why it ended without it (result not
// Extracted).
struct MemberLocation {
    ExtractResult result = ExtractResult::PackageEnded;
    std::uint64_t dataOffset = 0;
    std::uint32_t size = 0;
    std::uint32_t crc = 0;
};
// Walks the local headers from the package's first byte to the entry whose name
// equals `member` byte for byte (case counts; a name over 70 bytes never matches).
MemberLocation findMember(ByteSource& package, std::string_view member);

// Copies the member's data into `output`, created or replaced, and gives an
// ExtractResult. The data goes to a temporary file of its own beside the output
// (bus/replaced_file.h) and replaces the output only once all of it has been
// read and its CRC-32 matches; on any failure the temporary file is removed and
// the output is left as it was (where the system cannot rename over a file, the
// old output is removed just before the new one takes its name). An output that
// is a folder, a device or a FIFO is refused with ExtractResult::OutputNotCreated.
ExtractResult extractMember(ByteSource& package, std::string_view member,
                            const std::filesystem::path& output);
ExtractResult extractMember(const std::filesystem::path& package, std::string_view member,
                            const std::filesystem::path& output);

}  // namespace qm4200
