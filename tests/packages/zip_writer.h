// A small ZIP writer for the package tests: local entries (stored or deflated),
// the central directory and the end record, with the faults a package can carry
// on request (a wrong CRC-32, sizes left to a data descriptor, odd flags).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm4200::testing {

using ZipBytes = std::vector<std::uint8_t>;

struct ZipMember {
    ZipMember(std::string memberName, std::string memberData)
        : name(std::move(memberName)), data(std::move(memberData)) {}

    // Compressed (method 8) instead of stored.
    ZipMember& compressed() { return deflated = true, *this; }
    // General-purpose flags, e.g. 0x0800 for UTF-8 names.
    ZipMember& withFlags(std::uint16_t value) { return flags = value, *this; }
    // Flag 0x0008: CRC-32 and sizes 0 in the local header, a descriptor after the data.
    ZipMember& sizesInDescriptor() { return dataDescriptor = true, *this; }
    // A CRC-32 or a length written instead of the data's own.
    ZipMember& withCrc(std::uint32_t value) { return crc = value, *this; }
    ZipMember& withUncompressedSize(std::uint32_t value) { return uncompressedSize = value, *this; }
    // The local header's extra field.
    ZipMember& withExtra(std::string value) { return extra = std::move(value), *this; }

    std::string name;
    std::string data;
    bool deflated = false;
    std::uint16_t flags = 0;
    bool dataDescriptor = false;
    std::optional<std::uint32_t> crc;
    std::optional<std::uint32_t> uncompressedSize;
    std::string extra;
};

inline void putLe(ZipBytes& out, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void putText(ZipBytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

inline std::uint32_t crcOf(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Raw deflate, as ZIP entries of method 8 hold it.
inline std::string deflateRaw(const std::string& data) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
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

// The local entries in order, then the central directory and the end record.
inline ZipBytes zipPackage(const std::vector<ZipMember>& members) {
    ZipBytes out;
    ZipBytes central;
    for (const ZipMember& member : members) {
        const std::string stored = member.deflated ? deflateRaw(member.data) : member.data;
        const std::uint32_t crc = member.crc.value_or(crcOf(member.data));
        const auto size = static_cast<std::uint32_t>(stored.size());
        const std::uint32_t length =
            member.uncompressedSize.value_or(static_cast<std::uint32_t>(member.data.size()));
        const std::uint16_t flags = member.flags | (member.dataDescriptor ? 0x0008 : 0);
        const std::uint16_t method = member.deflated ? 8 : 0;
        const auto offset = static_cast<std::uint32_t>(out.size());

        putLe(out, 0x04034B50, 4);
        putLe(out, member.deflated ? 20 : 10, 2);
        putLe(out, flags, 2);
        putLe(out, method, 2);
        putLe(out, 0x5A2E9F00, 4);  // a fixed time and date
        putLe(out, member.dataDescriptor ? 0 : crc, 4);
        putLe(out, member.dataDescriptor ? 0 : size, 4);
        putLe(out, member.dataDescriptor ? 0 : length, 4);
        putLe(out, static_cast<std::uint32_t>(member.name.size()), 2);
        putLe(out, static_cast<std::uint32_t>(member.extra.size()), 2);
        putText(out, member.name);
        putText(out, member.extra);
        putText(out, stored);
        if (member.dataDescriptor) {
            putLe(out, 0x08074B50, 4);
            putLe(out, crc, 4);
            putLe(out, size, 4);
            putLe(out, length, 4);
        }

        putLe(central, 0x02014B50, 4);
        putLe(central, 0x031E, 2);
        putLe(central, member.deflated ? 20 : 10, 2);
        putLe(central, flags, 2);
        putLe(central, method, 2);
        putLe(central, 0x5A2E9F00, 4);
        putLe(central, crc, 4);
        putLe(central, size, 4);
        putLe(central, length, 4);
        putLe(central, static_cast<std::uint32_t>(member.name.size()), 2);
        putLe(central, 0, 2);  // extra field
        putLe(central, 0, 2);  // comment
        putLe(central, 0, 2);  // disk
        putLe(central, 0, 2);  // internal attributes
        putLe(central, 0, 4);  // external attributes
        putLe(central, offset, 4);
        putText(central, member.name);
    }
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    putLe(out, 0x06054B50, 4);
    putLe(out, 0, 2);
    putLe(out, 0, 2);
    putLe(out, static_cast<std::uint32_t>(members.size()), 2);
    putLe(out, static_cast<std::uint32_t>(members.size()), 2);
    putLe(out, static_cast<std::uint32_t>(central.size()), 4);
    putLe(out, centralOffset, 4);
    putLe(out, 0, 2);
    return out;
}

}  // namespace qm4200::testing
