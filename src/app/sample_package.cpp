// The sample package: a stored ZIP with "manifest.txt" naming one image for
// each of the simulated manager's targets, 'p' and 's'.
#include "app/sample_package.h"

#include <fstream>
#include <string>
#include <vector>

#include "packages/zip_writer.h"

namespace qm4200 {
namespace {

constexpr std::size_t kSampleImageSize = 2048;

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
    const std::vector<ZipMember> members = {
        {"manifest.txt",
         ">p,QM4200-demo,demo-p.bin,sample-primary\n>s,QM4200-demo,demo-s.bin,sample-secondary\n"},
        {"demo-p.bin", sampleImage('p')},
        {"demo-s.bin", sampleImage('s')},
    };
    const ZipBytes zip = zipPackage(members);
    std::ofstream out(directory / kSamplePackageName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
    return static_cast<bool>(out);
}

}  // namespace qm4200
