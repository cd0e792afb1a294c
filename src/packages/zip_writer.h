// Writes ZIP packages: the local entries in order (stored, or deflated on
// request), the central directory and its end record. The demo's sample
// package is written with it; the package tests and the fuzz seeds also use the
// faults a package may carry (a wrong CRC-32, sizes left to a data descriptor,
// odd flags, an extra field).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm4200 {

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

// The CRC-32 a ZIP entry carries for these bytes.
std::uint32_t crcOf(const std::string& data);

// The whole package, every member stamped with one fixed time and date.
ZipBytes zipPackage(const std::vector<ZipMember>& members);

}  // namespace qm4200
