// The sample package: a stored ZIP with "manifest.txt" naming one image for
// each of the simulated manager's targets, 'p' and 's'.
#include "app/sample_package.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace qm4200 {
namespace {

constexpr std::size_t kSampleImageSize = 2048;

struct Member {
    std::string name;
    std::string data;
};

void putLe(std::string& out, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out += static_cast<char>(value >> (8 * k) & 0xFF);
}

std::uint32_t crcOf(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// A recognisable image: a text header, then a counting pattern.
std::string sampleImage(char target) {
    std::string image = "QM4200 demo image for target ";
    image += target;
    image += '\n';
    for (std::size_t k = image.size(); k < kSampleImageSize; ++k) {
        image += static_cast<char>(k * 31 + static_cast<unsigned char>(target));
    }
    return image;
}

// The members stored (method 0), each with its local header, then the central
// directory and its end record.
std::string storedZip(const std::vector<Member>& members) {
    std::string zip;
    std::string directory;
    for (const Member& member : members) {
        const auto offset = static_cast<std::uint32_t>(zip.size());
        const std::uint32_t crc = crcOf(member.data);
        const auto size = static_cast<std::uint32_t>(member.data.size());
        const auto nameLength = static_cast<std::uint32_t>(member.name.size());

        putLe(zip, 0x04034B50, 4);  // local header
        putLe(zip, 10, 2);          // version needed
        putLe(zip, 0, 2);           // flags
        putLe(zip, 0, 2);           // stored
        putLe(zip, 0, 4);           // time and date
        putLe(zip, crc, 4);
        putLe(zip, size, 4);
        putLe(zip, size, 4);
        putLe(zip, nameLength, 2);
        putLe(zip, 0, 2);  // extra field
        zip += member.name;
        zip += member.data;

        putLe(directory, 0x02014B50, 4);  // central directory entry
        putLe(directory, 10, 2);          // made by
        putLe(directory, 10, 2);          // version needed
        putLe(directory, 0, 2);
        putLe(directory, 0, 2);
        putLe(directory, 0, 4);
        putLe(directory, crc, 4);
        putLe(directory, size, 4);
        putLe(directory, size, 4);
        putLe(directory, nameLength, 2);
        putLe(directory, 0, 2);  // extra field
        putLe(directory, 0, 2);  // comment
        putLe(directory, 0, 2);  // disk
        putLe(directory, 0, 2);  // internal attributes
        putLe(directory, 0, 4);  // external attributes
        putLe(directory, offset, 4);
        directory += member.name;
    }
    const auto directoryOffset = static_cast<std::uint32_t>(zip.size());
    zip += directory;
    putLe(zip, 0x06054B50, 4);  // end of central directory
    putLe(zip, 0, 2);
    putLe(zip, 0, 2);
    putLe(zip, static_cast<std::uint32_t>(members.size()), 2);
    putLe(zip, static_cast<std::uint32_t>(members.size()), 2);
    putLe(zip, static_cast<std::uint32_t>(directory.size()), 4);
    putLe(zip, directoryOffset, 4);
    putLe(zip, 0, 2);
    return zip;
}

bool holdsPackage(const std::filesystem::path& directory) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().extension() == ".zip") return true;
    }
    return false;
}

}  // namespace

bool placeSamplePackage(const std::filesystem::path& directory) {
    if (holdsPackage(directory)) return true;
    const std::vector<Member> members = {
        {"manifest.txt",
         ">p,QM4200-demo,demo-p.bin,sample-primary\n>s,QM4200-demo,demo-s.bin,sample-secondary\n"},
        {"demo-p.bin", sampleImage('p')},
        {"demo-s.bin", sampleImage('s')},
    };
    const std::string zip = storedZip(members);
    std::ofstream out(directory / kSamplePackageName, std::ios::binary | std::ios::trunc);
    out.write(zip.data(), static_cast<std::streamsize>(zip.size()));
    return static_cast<bool>(out);
}

}  // namespace qm4200
