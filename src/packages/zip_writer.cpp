// The ZIP writer: every field little-endian at its place in the record.
#include "packages/zip_writer.h"

#include <zlib.h>

namespace qm4200 {
namespace {

// Builds a whole ZIP package in memory in one pass over the members. Each member's local header,
// name, extra field and data go straight to the output, while its directory entry collects in a
// second buffer. That buffer is appended after the last member, and the end record then tells
// where the directory starts and how long it is. An empty member list gives just the end record.
// Offsets are read from the output's current length, so the order of the writes decides whether
// they are right.
constexpr std::uint32_t kLocalHeader = 0x04034B50;
constexpr std::uint32_t kDataDescriptor = 0x08074B50;
constexpr std::uint32_t kCentralEntry = 0x02014B50;
constexpr std::uint32_t kEndRecord = 0x06054B50;
constexpr std::uint16_t kSizesInDescriptorFlag = 0x0008;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
// Version 1.0 reads stored members, 2.0 deflated ones; made by Unix, 3.0.
constexpr std::uint16_t kVersionStored = 10;
constexpr std::uint16_t kVersionDeflated = 20;
constexpr std::uint16_t kMadeBy = 0x031E;
// 2025-01-14 19:56:00 in the DOS form: a valid date every unzip tool shows.
constexpr std::uint32_t kTimeAndDate = 0x5A2E9F00;

// Gives the low `count` bytes, lowest first, and drops higher ones: 0x0008 with count 2 becomes 08
// 00. The count must not pass 4, the width of the value.
void putLe(ZipBytes& out, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putText(ZipBytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Raw deflate, as ZIP entries of method 8 hold it.
std::string deflateRaw(const std::string& data) {
    z_stream stream{};
    // The negative window size makes zlib leave out its own header and trailer, which a ZIP entry
    // must not contain.
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the settings above, so it is asked for after the init. With that much
    // room a single Z_FINISH call can take all the input.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

// Starts from 0, zlib's initial CRC value, so empty data gives 0.
std::uint32_t crcOf(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

ZipBytes zipPackage(const std::vector<ZipMember>& members) {
    ZipBytes out;
    ZipBytes central;
    for (const ZipMember& member : members) {
        const std::string stored = member.deflated ? deflateRaw(member.data) : member.data;
        // Taken over the data before compression, as ZIP requires, even when the deflated bytes
        // are what gets written.
        const std::uint32_t crc = member.crc.value_or(crcOf(member.data));
        const auto size = static_cast<std::uint32_t>(stored.size());
        const std::uint32_t length =
            member.uncompressedSize.value_or(static_cast<std::uint32_t>(member.data.size()));
        const std::uint16_t flags =
            member.flags | (member.dataDescriptor ? kSizesInDescriptorFlag : 0);
        const std::uint16_t method = member.deflated ? kDeflated : kStored;
        const std::uint16_t version = member.deflated ? kVersionDeflated : kVersionStored;
        // Must be read before the header is written, since the directory entry points at the
        // header's first byte. After a first stored member "a.txt" of 3 bytes without an extra
        // field, the second starts at 30 + 5 + 3 = 38.
        const auto offset = static_cast<std::uint32_t>(out.size());

        putLe(out, kLocalHeader, 4);
        putLe(out, version, 2);
        putLe(out, flags, 2);
        putLe(out, method, 2);
        putLe(out, kTimeAndDate, 4);
        putLe(out, member.dataDescriptor ? 0 : crc, 4);
        putLe(out, member.dataDescriptor ? 0 : size, 4);
        putLe(out, member.dataDescriptor ? 0 : length, 4);
        putLe(out, static_cast<std::uint32_t>(member.name.size()), 2);
        putLe(out, static_cast<std::uint32_t>(member.extra.size()), 2);
        putText(out, member.name);
        putText(out, member.extra);
        putText(out, stored);
        if (member.dataDescriptor) {
            // The order here is CRC-32, stored size, original size, as in the header fields left
            // at 0 above.
            putLe(out, kDataDescriptor, 4);
            putLe(out, crc, 4);
            putLe(out, size, 4);
            putLe(out, length, 4);
        }

        // The directory entry repeats the flags but carries the CRC-32 and sizes even when the
        // local header has zeros.
        putLe(central, kCentralEntry, 4);
        putLe(central, kMadeBy, 2);
        putLe(central, version, 2);
        putLe(central, flags, 2);
        putLe(central, method, 2);
        putLe(central, kTimeAndDate, 4);
        putLe(central, crc, 4);
        putLe(central, size, 4);
        putLe(central, length, 4);
        putLe(central, static_cast<std::uint32_t>(member.name.size()), 2);
        // The member's extra field goes into the local header only, so its length is 0 here.
        putLe(central, 0, 2);  // extra field
        putLe(central, 0, 2);  // comment
        putLe(central, 0, 2);  // disk
        putLe(central, 0, 2);  // internal attributes
        putLe(central, 0, 4);  // external attributes
        putLe(central, offset, 4);
        putText(central, member.name);
    }
    // Taken before the directory is appended; afterwards it would point at the end record.
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    putLe(out, kEndRecord, 4);
    putLe(out, 0, 2);  // this disk
    putLe(out, 0, 2);  // the directory's disk
    // Entries on this disk, then entries in total: equal, as the package is a single disk.
    putLe(out, static_cast<std::uint32_t>(members.size()), 2);
    putLe(out, static_cast<std::uint32_t>(members.size()), 2);
    putLe(out, static_cast<std::uint32_t>(central.size()), 4);
    putLe(out, centralOffset, 4);
    putLe(out, 0, 2);  // comment
    return out;
}

}  // namespace qm4200
